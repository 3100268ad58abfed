#include "tray/app/args.hpp"

#include "tray/platform/native_text.hpp"
#include "tray/settings/dashboard_options.hpp"

#include <CLI/CLI.hpp>

#include <string_view>

namespace vellumar::tray::app {

std::unique_ptr<CLI::App> args_command(Args& args) {
  auto app = std::make_unique<CLI::App>("Vellumar desktop status tray", "vellumar");
  app->set_version_flag("-V,--version", "vellumar " VELLUMAR_TRAY_APP_VERSION);
  // A usage error shows the usage too, not only the message.
  app->failure_message(CLI::FailureMessage::help);

  app->add_option_function<std::string>("--lang",
                                        [&args](const std::string& value) { args.lang = value; })
      ->type_name("LANG")
      ->check(CLI::IsMember({"en", "zh", "ja", "de", "fr"}));
  // Values are UTF-8. VELLUMAR_HOME and VELLUMAR_CONFIG are not the parser's business: it would
  // read them in the ANSI code page on Windows; the settings path and the data home read them
  // through the platform layer when the option is absent, as the parser would have.
  app->add_option_function<std::string>(
         "--home",
         [&args](const std::string& value) { args.home = platform::path_from_utf8(value); })
      ->type_name("HOME");
  app->add_option_function<std::string>(
         "--config",
         [&args](const std::string& value) { args.config = platform::path_from_utf8(value); })
      ->type_name("CONFIG");

  // The parser's own integer reading would take "010" as octal and "0x1f" as hexadecimal.
  app->add_option_function<std::string>(
         "--port",
         [&args](const std::string& value) { args.desktop.port = settings::parse_port(value); },
         "Local dashboard port; zero selects an available port.")
      ->type_name("PORT")
      ->check(CLI::Validator(
          [](std::string& value) {
            return settings::parse_port(value) ? std::string()
                                               : "a port from 0 to 65535 is expected";
          },
          "0..65535"));
  CLI::Option* no_open =
      app->add_flag("--no-open", args.desktop.no_open, "Start without opening a browser window.");
  CLI::Option* open = app->add_flag("--open", args.desktop.open,
                                    "Open a browser window even when configuration disables it.");
  no_open->excludes(open);
  open->excludes(no_open);
  return app;
}

}  // namespace vellumar::tray::app
