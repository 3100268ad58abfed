#include "tray/app/tray_main.hpp"

#include "console/write.hpp"
#include "tray/app/args.hpp"
#include "tray/app/data_dir.hpp"
#include "tray/app/runner.hpp"
#include "tray/i18n/choose_language.hpp"
#include "tray/i18n/native_text.hpp"
#include "tray/platform/allocator.hpp"
#include "tray/platform/console.hpp"
#include "tray/platform/descriptor_limit.hpp"
#include "tray/platform/native_text.hpp"
#include "tray/platform/signals.hpp"
#include "tray/settings/loader.hpp"
#include "tray/settings/paths.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace vellumar::tray::app {

namespace {

// The settings path and whether the user named it.
std::pair<std::filesystem::path, bool> settings_path(const Args& args) {
  if (args.config) return {*args.config, true};
  // The parser passes over a variable that is set but empty; it still names a file.
  if (auto variable = platform::environment_variable("VELLUMAR_CONFIG")) return {*variable, true};
  return {settings::default_config_path(), false};
}

// The one line of a start-up error, on standard error. Its own words are English; a system
// message after them is in the display language.
void report(const std::string& text) {
  platform::attach_parent_console();
  console::write(console::Stream::error, "Vellumar tray: " + text + "\n");
}

core::Result<void> run_tray(const Args& args) {
  const auto [path, explicit_path] = settings_path(args);
  auto loaded = settings::load_settings(path, explicit_path);
  if (!loaded) return loaded.error();
  auto home = desktop_data_dir(settings::resolve_home(loaded.value().settings, args.home));
  if (!home) return home.error();
  return run_desktop(home.value(), args.desktop, loaded.value());
}

}  // namespace

int tray_main(int argc, char** argv) {
  // Before any thread or child exists, so every thread and child sees these settings.
  platform::give_large_blocks_back_when_freed();
  platform::raise_descriptor_limit();
  platform::restore_default_child_signal();
  if (auto caught = platform::catch_quit_signals(); !caught) {
    report(caught.error().message());
    return 1;
  }

  i18n::choose_language(platform::process_arguments(argc, argv));

  Args args;
  const std::unique_ptr<CLI::App> command = args_command(args);
  const auto usage_exit = [&command](const CLI::Error& error) {
    // Help and version end with 0, every usage error with 2. A usage error may quote an
    // argument beyond ASCII.
    platform::attach_parent_console();
    std::ostringstream output;
    std::ostringstream errors;
    const int status = command->exit(error, output, errors);
    console::write(console::Stream::output, output.str());
    console::write(console::Stream::error, errors.str());
    return status == 0 ? 0 : 2;
  };
  try {
    // The parser takes the arguments last first.
    std::vector<std::string> arguments = platform::text_arguments(argc, argv);
    std::reverse(arguments.begin(), arguments.end());
    command->parse(arguments);
  } catch (const CLI::ExtrasError&) {
    // The library's message lists the extra words last first; it gets them the other way round.
    std::vector<std::string> extras = command->remaining();
    std::reverse(extras.begin(), extras.end());
    return usage_exit(CLI::ExtrasError(command->get_name(), extras));
  } catch (const CLI::ParseError& error) {
    return usage_exit(error);
  }

  if (auto ran = run_tray(args); !ran) {
    report(ran.error().text());
    return 1;
  }
  return 0;
}

}  // namespace vellumar::tray::app
