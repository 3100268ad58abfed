// The tray's command line and start-up: options and their usage errors, start-up errors, paths
// beyond ASCII in options and variables; on Windows the streams of a graphical program.
#include "tray/app/tests/tray_main_fixture.hpp"
#include "tray/platform/canonical_path.hpp"
#include "tray/settings/loader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vellumar::tray::app {
namespace {

// Each run() starts with both capture files empty, so out() and err() hold the text of the latest
// run only and have to be checked before the next one.
TEST_F(TrayMainTest, HelpAndVersionGoToStandardOutput) {
  EXPECT_EQ(run({"--help"}), 0);
  // Fragments are searched one by one, so their order and the layout between them stay open, but a
  // line break inside one of the sentences would fail the test.
  for (const char* text :
       {"Vellumar desktop status tray", "--lang LANG", "--home HOME", "--config CONFIG",
        "--port PORT", "Local dashboard port; zero selects an available port.", "--no-open",
        "Start without opening a browser window.", "--open",
        "Open a browser window even when configuration disables it.", "-V,--version"}) {
    EXPECT_NE(out().find(text), std::string::npos) << text;
  }
  EXPECT_EQ(err(), "");
  for (const char* flag : {"--version", "-V"}) {
    EXPECT_EQ(run({flag}), 0);
    EXPECT_EQ(out(), "vellumar 0.1.7\n");
  }
}

TEST_F(TrayMainTest, UsageErrorsEndWithStatus2BeforeAnythingElse) {
  // The pair that excludes each other is tried in both orders. 65536 is one above the highest
  // port, -1 lies below the lowest, and "EN" shows that language codes are matched by case.
  const std::vector<std::vector<std::string>> cases = {
      {"--open", "--no-open"}, {"--no-open", "--open"},
      {"--lang", "xx"},        {"--lang=EN"},
      {"--port", "65536"},     {"--port=-1"},
      {"--port", "0x10"},      {"--port"},
      {"desktop-status"},      {"-p", "80"},
  };
  for (std::vector<std::string> arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    // Goes in front because "--port" stands alone as a last word in one case: with "--home" after
    // it, that case would no longer be an option whose value is missing.
    arguments.insert(arguments.begin(), {"--home", text(data_)});
    EXPECT_EQ(run(arguments), 2);
    EXPECT_NE(err(), "");
    // Start-up errors carry this prefix and end with status 1, so its absence shows that the
    // command line itself was refused.
    EXPECT_EQ(err().find("Vellumar tray: "), std::string::npos);
    // The fixture names this folder without creating it; if it exists, the tray made it.
    EXPECT_FALSE(fs::exists(data_)) << "nothing happens after a usage error";
  }
}

TEST_F(TrayMainTest, UsageErrorsNameTheExtraWordsInTheOrderGiven) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
  // The wording changes between one word and several, and a recognised option between the words is
  // left out: "a --no-open b c" is reported as "a b c". The line end in each expected text makes
  // sure that no further word follows.
  const std::vector<Case> cases = {
      {.arguments = {"foo"}, .named = "argument was not expected: foo\n"},
      {.arguments = {"foo", "bar"}, .named = "arguments were not expected: foo bar\n"},
      {.arguments = {"a", "--no-open", "b", "c"}, .named = "arguments were not expected: a b c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(run(c.arguments), 2);
    EXPECT_NE(unix_lines(err()).find(c.named), std::string::npos) << err();
  }
}

TEST_F(TrayMainTest, ValidValuesOfPortAndLangAreTaken) {
  // The element type of the list is deduced from the first entry, which therefore spells it out;
  // the second converts to it. "+00" shows that a plus sign and leading zeros are accepted.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--port", "0", "--lang", "de"}, {"--port=+00", "--lang=fr"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    // A settings file that is not there shows that parsing got past the options.
    arguments.insert(arguments.end(), {"--config", text(user_ / "missing.toml")});
    EXPECT_EQ(run(arguments), 1);
    EXPECT_EQ(err().find("Vellumar tray: "), 0u) << err();
  }
}

TEST_F(TrayMainTest, StartUpErrorsPrintOneLineAndEndWithStatus1) {
  const fs::path missing = user_ / "missing.toml";
  // The expected text comes from the loader itself, asked for the same missing path, so a change
  // of its wording needs no change here.
  const std::string settings_error = settings::load_settings(missing, true).error().text();
  testing::write_text(home_.path() / "a-file", "not a folder");
  struct Case {
    const char* name{};
    std::vector<std::string> arguments{};
    std::map<std::string, std::string> environment{};
    std::function<void()> setup{};
    std::string line{};
  };
  const std::vector<Case> cases = {
      {.name = "--config missing",
       .arguments = {"--config", text(missing)},
       .line = settings_error},
      {.name = "VELLUMAR_CONFIG missing",
       .environment = {{"VELLUMAR_CONFIG", text(missing)}},
       .line = settings_error},
      {.name = "data home is a file",
       .arguments = {"--home", text(home_.path() / "a-file")},
       .line = "storage operation failed"},
      {.name = "data home below a file",
       .environment = {{"VELLUMAR_HOME", text(home_.path() / "a-file" / "home")}},
       .line = "storage operation failed"},
      {.name = "bad VELLUMAR_WEBUI_PORT",
       .environment = {{"VELLUMAR_WEBUI_PORT", "8080 "}},
       .line = "VELLUMAR_WEBUI_PORT must be a port from 0 to 65535"},
      {.name = "bad VELLUMAR_OPEN_BROWSER",
       .environment = {{"VELLUMAR_OPEN_BROWSER", "yes"}},
       .line = "VELLUMAR_OPEN_BROWSER must be true, false, 1 or 0"},
      {.name = "no program beside",
       .setup = [this] { remove_cli(); },
       .line = "Keep the Vellumar CLI beside the tray executable"},
      {.name = "a folder beside",
       .setup = [this] { fs::create_directory(cli()); },
       .line = "Keep the Vellumar CLI beside the tray executable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    std::vector<std::string> arguments = c.arguments;
    // Cases with arguments of their own get no home added, nor does the one that sets
    // VELLUMAR_HOME, where an option would compete with the variable under test. The bad port
    // case, for example, runs with --home.
    if (arguments.empty() && !c.environment.contains("VELLUMAR_HOME")) {
      arguments = {"--home", text(data_)};
    }
    EXPECT_EQ(run(arguments, c.environment), 1);
    // Comparing the whole text also rules out a second line.
    EXPECT_EQ(err(), "Vellumar tray: " + c.line + "\n");
    // start() does not empty this record, so an address noted in one case would fail the later
    // ones too.
    EXPECT_TRUE(testing::read_lines(browser_record()).empty());
  }
}

// Paths beyond ASCII, from the options and from the variables, reach the tray unchanged (on
// Windows through the wide command line and environment, not the ANSI code page): the stand-in
// beside it is handed the settings file it names and the canonical form of the home it names.
TEST_F(TrayMainTest, PathsBeyondAsciiArriveIntact) {
  // Spaces test the quoting of arguments, the accented and Japanese letters do not share one
  // Western code page, and the last character lies beyond U+FFFF, so it takes two UTF-16 units or
  // four UTF-8 bytes.
  const std::string name = "Vellumar \u00e9t\u00e9 \u30c7\u30fc\u30bf \U0001F5C4";
  const fs::path config = home_.path() / platform::path_from_utf8(name + ".toml");
  testing::write_text(config, "[desktop]\nopen_browser = false\n");
  // Each case has its own home, so the marker and call record left by the first cannot satisfy the
  // checks of the second.
  const fs::path option_home = home_.path() / platform::path_from_utf8("option " + name);
  const fs::path variable_home = home_.path() / platform::path_from_utf8("variable " + name);
  struct Case {
    const char* name{};
    std::vector<std::string> arguments{};
    std::map<std::string, std::string> environment{};
    fs::path home{};
  };
  const std::vector<Case> cases = {
      {.name = "options",
       .arguments = {"--no-open", "--config", text(config), "--home", text(option_home)},
       .home = option_home},
      {.name = "variables",
       .arguments = {"--no-open"},
       .environment = {{"VELLUMAR_CONFIG", text(config)}, {"VELLUMAR_HOME", text(variable_home)}},
       .home = variable_home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Started without waiting for its end, since a tray with valid paths keeps running until
    // stop().
    ChildProcess& tray = start(c.arguments, c.environment);
    // The marker has to be there before calls() is read, because front() needs at least one
    // recorded call.
    ASSERT_TRUE(eventually([&] { return fs::exists(c.home / "desktop-status.done"); }));
    const auto canonical = platform::canonical_path(c.home);
    ASSERT_TRUE(canonical);
    EXPECT_EQ(calls(c.home).front()["args"],
              nlohmann::json(
                  {"--config", text(config), "--home", text(canonical.value()), "desktop-status"}));
    // Ended before err() is read, so that text written on the way out counts too.
    stop(tray);
    EXPECT_EQ(err(), "");
  }
}

#if defined(_WIN32)
// A graphical program has only the streams its caller redirected. With one of them missing, the
// text for the other still goes there whole (the tray then looks for a console for the missing
// one only).
TEST_F(TrayMainTest, OneRedirectedStreamKeepsItsText) {
  // start() reads these flags at every launch and passes an empty path for a stream that is
  // switched off.
  redirect_error_ = false;
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(out(), "vellumar 0.1.7\n");
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out().find("--home HOME"), std::string::npos) << out();

  // Switched back on before the other goes off, so that exactly one stream is missing in each
  // half. Both kinds of failure follow: a usage error with status 2 and a start-up error with
  // status 1.
  redirect_error_ = true;
  redirect_output_ = false;
  EXPECT_EQ(run({"--lang", "xx"}), 2);
  EXPECT_NE(err().find("--lang"), std::string::npos) << err();
  const fs::path missing = user_ / "missing.toml";
  EXPECT_EQ(run({"--config", text(missing), "--home", text(data_)}), 1);
  EXPECT_EQ(err(),
            "Vellumar tray: " + settings::load_settings(missing, true).error().text() + "\n");
}
#endif

}  // namespace
}  // namespace vellumar::tray::app
