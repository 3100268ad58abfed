// A graphical tray typed at a prompt: it has no stream of its own, so --version and --help reach
// the console of the program that started it, while streams its caller redirected keep theirs
// (see the entry tests).
#include "tests/support/temp_folder.hpp"
#include "tray/app/tests/tray_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vellumar::tray {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TrayConsole, HelpAndVersionReachTheConsoleOfThePrompt) {
  const test_support::TempFolder folder("vellumar-console");
  struct Case {
    const char* argument;
    std::string shown;
  };
  for (const Case& c :
       {Case{"--version", "vellumar 0.1.7"}, Case{"--help", "Vellumar desktop status tray"}}) {
    SCOPED_TRACE(c.argument);
    testing::TrayProcess prompt({.program = VELLUMAR_CONSOLE_PARENT_PATH,
                                 .arguments = {VELLUMAR_TRAY_PATH, c.argument},
                                 .environment = {},
                                 .directory = folder.path(),
                                 .output = folder.path() / "screen",
                                 .error = folder.path() / "error",
                                 .ignore_sigchld = false,
                                 .new_console = true,
                                 .descriptor_limit = std::nullopt});
    EXPECT_EQ(prompt.wait_exit(60s), 0);
    EXPECT_NE(read_text(folder.path() / "screen").find(c.shown), std::string::npos)
        << read_text(folder.path() / "screen");
  }
}

}  // namespace
}  // namespace vellumar::tray
