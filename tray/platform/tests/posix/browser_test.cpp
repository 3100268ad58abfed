/*
 * Checks how a URL is handed to the user's browser, with a small shell script standing in for the
 * real program. Each test puts the script in a fresh temporary folder, points the environment at
 * it and opens the URL. The script runs as a process of its own and notes its arguments in a file,
 * so the test waits for that file before it compares.
 */
#include "tray/platform/browser.hpp"

#include "tests/support/eventually.hpp"
#include "tests/support/scoped_environment.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vellumar::tray::platform {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnvironment;

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() {
    // mkdtemp replaces the X's in place, so it needs a buffer it may write to.
    std::string pattern = (fs::temp_directory_path() / "vellumar-browser-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~BrowserTest() override { fs::remove_all(dir_); }

  // A program that writes each of its arguments on a line of its own into `record`.
  fs::path fake_browser(const std::string& name) {
    const fs::path program = dir_ / name;
    // The arguments go to record.tmp first and are renamed at the end, so a record that exists is
    // a complete one. Streaming a path adds double quotes, which the script's shell reads as
    // quoting.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                           << (dir_ / "record.tmp") << "\nmv " << (dir_ / "record.tmp") << " "
                           << record() << "\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  fs::path record() const { return dir_ / "record"; }

  // The recorded arguments, once the program has written them.
  std::vector<std::string> recorded_arguments() const {
    // The outcome of the wait is not looked at: with no record after five seconds the list stays
    // empty and the caller's comparison fails.
    test_support::eventually([this] { return fs::exists(record()); }, std::chrono::seconds(5));
    std::ifstream in(record());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
};

constexpr const char* kUrl = "http://127.0.0.1:8123/#token=ab $(touch pwned); echo 'x' *";

TEST_F(BrowserTest, BrowserVariableGetsTheUrlAsItsOneArgumentWithoutAShell) {
  ScopedEnvironment env({"BROWSER"}, {{"BROWSER", fake_browser("browser").string()}});
  ASSERT_TRUE(open_in_browser(kUrl));
  EXPECT_EQ(recorded_arguments(), std::vector<std::string>{kUrl});
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(BrowserTest, WithoutBrowserVariableXdgOpenIsFoundOnThePath) {
  fake_browser("xdg-open");
  // The script's folder comes first, so it wins over an installed xdg-open. The system folders
  // must stay because the script itself calls mv.
  ScopedEnvironment env({"BROWSER", "PATH"},
                        {{"BROWSER", ""}, {"PATH", dir_.string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(open_in_browser(kUrl));
  EXPECT_EQ(recorded_arguments(), std::vector<std::string>{kUrl});
}

TEST_F(BrowserTest, AProgramThatCannotStartIsAnError) {
  ScopedEnvironment env({"BROWSER"}, {{"BROWSER", (dir_ / "no-such-browser").string()}});
  EXPECT_FALSE(open_in_browser(kUrl));
}

}  // namespace
}  // namespace vellumar::tray::platform
