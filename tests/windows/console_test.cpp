// The programs typed at a prompt. A graphical tray has no stream of its own, so --version and
// --help reach the console of the program that started it, while streams its caller redirected
// keep theirs (see the entry tests). Lines of either program reach the console with every
// character beyond ASCII as it was sent: the console would read their UTF-8 bytes in its OEM code
// page.
#include "tests/standin/standin_home.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vellumar {
namespace {

using namespace std::chrono_literals;

struct Screen {
  std::optional<int> status;
  std::string text;  // what the console shows, as UTF-8
};

// Runs the prompt program in a console of its own with these arguments (the program to start and
// its arguments, after "--console-streams" for a console program) and reads its console.
Screen at_prompt(const std::vector<std::string>& arguments) {
  const test_support::TempFolder folder("vellumar-console");
  test_support::ChildProcess prompt({.program = VELLUMAR_CONSOLE_PARENT_PATH,
                                     .arguments = arguments,
                                     .directory = folder.path(),
                                     .output = folder.path() / "screen",
                                     .error = folder.path() / "error",
                                     .new_console = true});
  Screen screen;
  screen.status = prompt.wait_exit(60s);
  screen.text = tray::testing::read_text(folder.path() / "screen");
  return screen;
}

TEST(TrayConsole, HelpAndVersionReachTheConsoleOfThePrompt) {
  struct Case {
    const char* argument;
    std::string shown;
  };
  for (const Case& c : {Case{.argument = "--version", .shown = "vellumar 0.1.7"},
                        Case{.argument = "--help", .shown = "Vellumar desktop status tray"}}) {
    SCOPED_TRACE(c.argument);
    const Screen screen = at_prompt({VELLUMAR_TRAY_PATH, c.argument});
    EXPECT_EQ(screen.status, 0);
    EXPECT_NE(screen.text.find(c.shown), std::string::npos) << screen.text;
  }
}

TEST(ConsoleLines, TextBeyondAsciiReachesTheConsoleIntact) {
  const std::string value = "\u00fcnic\u00f6de-\u30c7\u30fc\u30bf";
  struct Case {
    const char* name;
    std::vector<std::string> prompt;
    std::string shown;
  };
  const std::vector<Case> cases = {
      // A graphical program has no stream of its own and writes to the prompt's console.
      {.name = "tray usage error", .prompt = {VELLUMAR_TRAY_PATH, "--lang", value}, .shown = value},
      // A console program is handed the console's streams.
      {.name = "relay usage error",
       .prompt = {"--console-streams", VELLUMAR_RELAY_PATH, "--listen", value + ":1"},
       .shown = value + ":1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Screen screen = at_prompt(c.prompt);
    // A usage error, whichever program.
    ASSERT_TRUE(screen.status.has_value());
    EXPECT_NE(*screen.status, 0);
    EXPECT_NE(screen.text.find(c.shown), std::string::npos) << screen.text;
  }
}

}  // namespace
}  // namespace vellumar
