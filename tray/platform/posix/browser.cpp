#include "tray/platform/browser.hpp"

#include "tray/platform/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace vellumar::tray::platform {

namespace {

std::string browser_program() {
  const char* browser = std::getenv("BROWSER");
  if (browser != nullptr && *browser != '\0') return browser;
  return "xdg-open";
}

// A name without a slash is looked up in PATH, as a shell would, without one.
std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const std::size_t end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    const std::filesystem::path candidate =
        std::filesystem::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

}  // namespace

SystemResult<void> open_in_browser(std::string_view url) {
  const auto program = find_program(browser_program());
  if (!program) return std::make_error_code(std::errc::no_such_file_or_directory);
  auto started = start_hidden(Command{.program = *program, .arguments = {std::string(url)}});
  if (!started) return started.error();
  // Waited for in the background so it leaves no zombie; a browser may run for as long as it
  // likes, in a session of its own that outlives the tray.
  try {
    std::thread([child = std::move(started).value()]() mutable { (void)child.wait(); }).detach();
  } catch (const std::system_error& error) {
    return error.code();  // the opener was ended with the thread that could not start
  }
  return boost::outcome_v2::success();
}

}  // namespace vellumar::tray::platform
