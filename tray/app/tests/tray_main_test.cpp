// The tray program as a whole, run as a process: command line, start-up errors, the stem rule,
// paths beyond ASCII in options and variables; on Windows the streams of a graphical program; on
// POSIX systems the browser at start and the way it ends on SIGTERM.
#include "tests/standin/standin_home.hpp"
#include "tests/support/eventually.hpp"
#include "tray/app/tests/dashboard_client.hpp"
#include "tray/app/tests/tray_process.hpp"
#include "tray/desktop/locate_cli.hpp"
#include "tray/platform/canonical_path.hpp"
#include "tray/platform/native_text.hpp"
#include "tray/settings/loader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace vellumar::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_lines;
using testing::read_text;
using testing::TrayProcess;
using testing::write_text;

const fs::path kTray = VELLUMAR_TRAY_PATH;

// Paths as the tray's options and the stand-in's record hold them.
std::string text(const fs::path& path) {
  return platform::path_to_utf8(path);
}

// Lines as written: a Windows program's streams are in text mode and end lines with CR LF.
std::string unix_lines(std::string written) {
#if defined(_WIN32)
  for (std::size_t at = written.find("\r\n"); at != std::string::npos;
       at = written.find("\r\n", at)) {
    written.erase(at, 1);
  }
#endif
  return written;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return test_support::eventually(done, limit, 20ms);
}

#if !defined(_WIN32)
void make_executable(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_all);
}
#endif

// A linked or copied executable: the tray learns its own name from the file it was started as.
void place(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_hard_link(from, to, error);
  if (error) fs::copy_file(from, to);
}

// A folder with the tray and, unless a test takes it away, the stand-in beside it (as vellumar-tray
// and vellumar, with the system's suffix for programs); a user home without settings; on POSIX
// systems a browser that notes each URL it is given.
class TrayMainTest : public ::testing::Test {
 protected:
  TrayMainTest() {
    bin_ = home_.path() / "bin";
    user_ = home_.path() / "user";
    data_ = home_.path() / "data";
    fs::create_directories(bin_);
    fs::create_directories(user_);
    tray_ = bin_ / ("vellumar-tray" + kTray.extension().string());
    place(kTray, tray_);
    place(testing::kStandin, cli());
#if !defined(_WIN32)
    write_text(home_.path() / "browser",
               "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + browser_record().string() + "'\n");
    make_executable(home_.path() / "browser");
#endif
  }
  ~TrayMainTest() override {
#if !defined(_WIN32)
    for (auto& process : processes_) {
      if (!process->running()) {
        // What the tray left behind is reaped by others once the tray has gone.
        EXPECT_TRUE(eventually([&process] { return process->group_empty(); }, 5s))
            << "something is left in the tray's process group";
      }
    }
#endif
    processes_.clear();
    // Stand-ins started with the data home as --home.
    if (fs::exists(data_ / "standin-calls.jsonl")) {
      for (const std::string& line : read_lines(data_ / "standin-calls.jsonl")) {
        const int pid = nlohmann::json::parse(line).at("pid").get<int>();
        EXPECT_TRUE(eventually([pid] { return testing::process_gone(pid); }, 5s))
            << "stand-in " << pid << " is still there";
      }
    }
  }

  fs::path browser_record() const {
    return home_.path() / "browser-record";
  }

  // Where the tray looks for the store's program.
  fs::path cli() const {
    return bin_ / std::string(kCliFileName);
  }

  // Windows keeps a program's file locked for a moment after the program has ended.
  void remove_cli() const {
    EXPECT_TRUE(eventually([this] {
      std::error_code error;
      fs::remove(cli(), error);
      return !error;
    }));
  }

  TrayProcess& start(std::vector<std::string> arguments,
                     std::map<std::string, std::string> environment = {},
                     bool ignore_sigchld = false) {
#if !defined(_WIN32)
    environment.try_emplace("HOME", user_.string());
    environment.try_emplace("BROWSER", (home_.path() / "browser").string());
#endif
    // Empty files, so a stream left without a handle reads as empty.
    write_text(home_.path() / "stdout", "");
    write_text(home_.path() / "stderr", "");
    testing::TrayLaunch launch{.program = tray_,
                               .arguments = std::move(arguments),
                               .environment = std::move(environment),
                               .directory = home_.path(),
                               .output = redirect_output_ ? home_.path() / "stdout" : fs::path(),
                               .error = redirect_error_ ? home_.path() / "stderr" : fs::path(),
                               .ignore_sigchld = ignore_sigchld,
                               .descriptor_limit = descriptor_limit_};
    processes_.push_back(std::make_unique<TrayProcess>(launch));
    return *processes_.back();
  }

  // Runs to the end; the exit status.
  int run(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
    TrayProcess& process = start(std::move(arguments), std::move(environment));
    const auto status = process.wait_exit(30s);
    EXPECT_TRUE(status) << "the tray did not end";
    return status.value_or(-1);
  }

  // Ends a running tray: SIGTERM on POSIX systems, which it answers with 0 like its own Quit. A
  // Windows tray without a console is ended from outside.
  void stop(TrayProcess& tray) {
#if defined(_WIN32)
    tray.kill();
#else
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait_exit(10s), 0);
#endif
  }

  std::string out() const {
    return unix_lines(read_text(home_.path() / "stdout"));
  }
  std::string err() const {
    return unix_lines(read_text(home_.path() / "stderr"));
  }

  std::vector<nlohmann::json> calls(const fs::path& data_home) const {
    std::vector<nlohmann::json> calls;
    for (const std::string& line : read_lines(data_home / "standin-calls.jsonl")) {
      calls.push_back(nlohmann::json::parse(line));
    }
    return calls;
  }

  // The launch URL, once the tray has handed it to the browser.
  testing::LaunchUrl launch_url() const {
    EXPECT_TRUE(eventually([this] { return !read_lines(browser_record()).empty(); }));
    const auto urls = read_lines(browser_record());
    if (urls.empty()) throw std::runtime_error("the browser was not opened");
    return testing::LaunchUrl::parse(urls.front());
  }

#if !defined(_WIN32)
  // Replaces the stand-in by a shell script playing the store's program.
  void fake_cli(const std::string& body) {
    remove_cli();
    write_text(cli(), "#!/bin/sh\nhome=\"$2\"\ncase \"$3\" in\n" + body + "\nesac\n");
    make_executable(cli());
  }
#endif

  testing::StandinHome home_;
  fs::path bin_;
  fs::path user_;
  fs::path data_;
  fs::path tray_;
  bool redirect_output_ = true;
  bool redirect_error_ = true;
  std::optional<testing::DescriptorLimit> descriptor_limit_;

 private:
  std::vector<std::unique_ptr<TrayProcess>> processes_;
};

TEST_F(TrayMainTest, HelpAndVersionGoToStandardOutput) {
  EXPECT_EQ(run({"--help"}), 0);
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
  const std::vector<std::vector<std::string>> cases = {
      {"--open", "--no-open"}, {"--no-open", "--open"},
      {"--lang", "xx"},        {"--lang=EN"},
      {"--port", "65536"},     {"--port=-1"},
      {"--port", "0x10"},      {"--port"},
      {"desktop-status"},      {"-p", "80"},
  };
  for (std::vector<std::string> arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    arguments.insert(arguments.begin(), {"--home", text(data_)});
    EXPECT_EQ(run(arguments), 2);
    EXPECT_NE(err(), "");
    EXPECT_EQ(err().find("Vellumar tray: "), std::string::npos);
    EXPECT_FALSE(fs::exists(data_)) << "nothing happens after a usage error";
  }
}

TEST_F(TrayMainTest, UsageErrorsNameTheExtraWordsInTheOrderGiven) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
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
  const std::string settings_error = load_settings(missing, true).error().text();
  write_text(home_.path() / "a-file", "not a folder");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::function<void()> setup;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"--config missing", {"--config", text(missing)}, {}, {}, settings_error},
      {"VELLUMAR_CONFIG missing", {}, {{"VELLUMAR_CONFIG", text(missing)}}, {}, settings_error},
      {"data home is a file",
       {"--home", text(home_.path() / "a-file")},
       {},
       {},
       "storage operation failed"},
      {"data home below a file",
       {},
       {{"VELLUMAR_HOME", text(home_.path() / "a-file" / "home")}},
       {},
       "storage operation failed"},
      {"bad VELLUMAR_WEBUI_PORT",
       {},
       {{"VELLUMAR_WEBUI_PORT", "8080 "}},
       {},
       "VELLUMAR_WEBUI_PORT must be a port from 0 to 65535"},
      {"bad VELLUMAR_OPEN_BROWSER",
       {},
       {{"VELLUMAR_OPEN_BROWSER", "yes"}},
       {},
       "VELLUMAR_OPEN_BROWSER must be true, false, 1 or 0"},
      {"no program beside",
       {},
       {},
       [this] { remove_cli(); },
       "Keep the Vellumar CLI beside the tray executable"},
      {"a folder beside",
       {},
       {},
       [this] { fs::create_directory(cli()); },
       "Keep the Vellumar CLI beside the tray executable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    std::vector<std::string> arguments = c.arguments;
    if (arguments.empty() && !c.environment.contains("VELLUMAR_HOME")) {
      arguments = {"--home", text(data_)};
    }
    EXPECT_EQ(run(arguments, c.environment), 1);
    EXPECT_EQ(err(), "Vellumar tray: " + c.line + "\n");
    EXPECT_TRUE(read_lines(browser_record()).empty());
  }
}

// Paths beyond ASCII, from the options and from the variables, reach the tray unchanged (on
// Windows through the wide command line and environment, not the ANSI code page): the stand-in
// beside it is handed the settings file it names and the canonical form of the home it names.
TEST_F(TrayMainTest, PathsBeyondAsciiArriveIntact) {
  const std::string name = "Vellumar \u00e9t\u00e9 \u30c7\u30fc\u30bf \U0001F5C4";
  const fs::path config = home_.path() / platform::path_from_utf8(name + ".toml");
  write_text(config, "[desktop]\nopen_browser = false\n");
  const fs::path option_home = home_.path() / platform::path_from_utf8("option " + name);
  const fs::path variable_home = home_.path() / platform::path_from_utf8("variable " + name);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    fs::path home;
  };
  const std::vector<Case> cases = {
      {"options",
       {"--no-open", "--config", text(config), "--home", text(option_home)},
       {},
       option_home},
      {"variables",
       {"--no-open"},
       {{"VELLUMAR_CONFIG", text(config)}, {"VELLUMAR_HOME", text(variable_home)}},
       variable_home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrayProcess& tray = start(c.arguments, c.environment);
    ASSERT_TRUE(eventually([&] { return fs::exists(c.home / "desktop-status.done"); }));
    const auto canonical = platform::canonical_path(c.home);
    ASSERT_TRUE(canonical);
    EXPECT_EQ(calls(c.home).front()["args"],
              nlohmann::json(
                  {"--config", text(config), "--home", text(canonical.value()), "desktop-status"}));
    stop(tray);
    EXPECT_EQ(err(), "");
  }
}

#if defined(_WIN32)
// A graphical program has only the streams its caller redirected. With one of them missing, the
// text for the other still goes there whole (the tray then looks for a console for the missing
// one only).
TEST_F(TrayMainTest, OneRedirectedStreamKeepsItsText) {
  redirect_error_ = false;
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(out(), "vellumar 0.1.7\n");
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out().find("--home HOME"), std::string::npos) << out();

  redirect_error_ = true;
  redirect_output_ = false;
  EXPECT_EQ(run({"--lang", "xx"}), 2);
  EXPECT_NE(err().find("--lang"), std::string::npos) << err();
  const fs::path missing = user_ / "missing.toml";
  EXPECT_EQ(run({"--config", text(missing), "--home", text(data_)}), 1);
  EXPECT_EQ(err(), "Vellumar tray: " + load_settings(missing, true).error().text() + "\n");
}
#else
// Without options, variables or a settings file the defaults hold: the data home in the user's
// data folder, no --config for the children, and the browser opened at start. A settings file
// at the default place is passed on to every child.
TEST_F(TrayMainTest, StartsWithDefaultsAndPassesADefaultSettingsFileOn) {
  const fs::path default_data = user_ / ".local" / "share" / "vellumar";
  const fs::path default_config = user_ / ".config" / "vellumar" / "config.toml";
  for (const bool with_file : {false, true}) {
    SCOPED_TRACE(with_file ? "settings file" : "no settings file");
    if (with_file) {
      fs::create_directories(default_config.parent_path());
      write_text(default_config, "[desktop]\nopen_browser = false\n");
      fs::remove(browser_record());
    }
    TrayProcess& tray = start({});
    ASSERT_TRUE(eventually([&] { return fs::exists(default_data / "desktop-status.done"); }));
    const auto first = calls(default_data).back()["args"];
    if (with_file) {
      EXPECT_EQ(first, nlohmann::json({"--config", default_config.string(), "--home",
                                       fs::canonical(default_data).string(), "desktop-status"}));
    } else {
      EXPECT_EQ(first,
                nlohmann::json({"--home", fs::canonical(default_data).string(), "desktop-status"}));
    }
    const std::size_t opened = with_file ? 0u : 1u;
    EXPECT_TRUE(eventually([&] { return read_lines(browser_record()).size() >= opened; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_lines(browser_record()).size(), opened);
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait_exit(10s), 0);
    EXPECT_EQ(err(), "");
    fs::remove(default_data / "desktop-status.done");
  }
}

TEST_F(TrayMainTest, ChildrenGetTheCanonicalDataHome) {
  fs::create_directories(home_.path() / "real");
  fs::create_directory_symlink(home_.path() / "real", home_.path() / "link");
  // Relative to the working directory, through a link, with a dot and a folder still to make.
  TrayProcess& tray = start({"--no-open", "--home", "link/./data"});
  const fs::path made = home_.path() / "real" / "data";
  ASSERT_TRUE(eventually([&] { return fs::exists(made / "desktop-status.done"); }));
  EXPECT_EQ(calls(made).front()["args"],
            nlohmann::json({"--home", fs::canonical(made).string(), "desktop-status"}));
  tray.signal(SIGTERM);
  EXPECT_EQ(tray.wait_exit(10s), 0);
}

// Under any other name the tray is its own store program: it starts without one beside it (and
// the probes of itself fail).
TEST_F(TrayMainTest, AnotherStemRunsTheTrayItselfAsTheStoreProgram) {
  remove_cli();
  for (const char* stem : {"Vellumar-Tray", "vellumar-tray-2"}) {
    SCOPED_TRACE(stem);
    fs::remove(browser_record());
    tray_ = bin_ / stem;
    place(kTray, tray_);
    TrayProcess& tray = start({"--open", "--home", data_.string()});
    const auto url = launch_url();
    std::this_thread::sleep_for(3s);  // probes of itself have come and gone
    const auto status = testing::dashboard_request(url, "GET", "/api/status");
    EXPECT_EQ(status.status, 200u);
    EXPECT_EQ(nlohmann::json::parse(status.body)["connected"], false);
    EXPECT_TRUE(tray.running());
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait_exit(10s), 0);
  }
}

TEST_F(TrayMainTest, BrowserOpensOnceWithOpenAndNeverWithNoOpen) {
  write_text(user_ / "config.toml", "[desktop]\nopen_browser = false\n");
  {
    TrayProcess& tray =
        start({"--open", "--config", (user_ / "config.toml").string(), "--home", data_.string()},
              {{"VELLUMAR_OPEN_BROWSER", "false"}});
    const auto url = launch_url();
    EXPECT_TRUE(eventually([&] {
      return nlohmann::json::parse(testing::dashboard_request(url, "GET", "/api/status").body)
          .at("connected");
    }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(read_lines(browser_record()).size(), 1u);
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait_exit(10s), 0);
  }
  fs::remove(browser_record());
  {
    write_text(user_ / "config.toml", "[desktop]\nopen_browser = true\n");
    TrayProcess& tray =
        start({"--no-open", "--config", (user_ / "config.toml").string(), "--home", data_.string()},
              {{"VELLUMAR_OPEN_BROWSER", "true"}});
    // Two probes: the loop has long been running.
    ASSERT_TRUE(eventually([&] { return read_lines(data_ / "desktop-status.done").size() >= 2; }));
    EXPECT_TRUE(read_lines(browser_record()).empty());
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait_exit(10s), 0);
  }
}

// A card call that is running when SIGTERM comes is waited for; the tray then ends with 0.
TEST_F(TrayMainTest, SigtermDuringACardCallWaitsForItsChild) {
  fake_cli(R"(desktop-status) echo '{"result":["1",true,true,null]}' ;;
desktop-card-rpc) cat > /dev/null; touch "$home/card-started"; sleep 2; touch "$home/card-done"; echo '{"result":1}' ;;)");
  TrayProcess& tray = start({"--open", "--home", data_.string()});
  const auto url = launch_url();
  std::thread browser([&url] {
    try {
      (void)testing::dashboard_request(url, "POST", "/api/cards", R"({"op":"list"})");
    } catch (const std::exception&) {
      // The connection may close unanswered when the dashboard shuts down.
    }
  });
  ASSERT_TRUE(eventually([&] { return fs::exists(data_ / "card-started"); }));
  tray.signal(SIGTERM);
  const auto status = tray.wait_exit(20s);
  const bool child_done = fs::exists(data_ / "card-done");
  browser.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(child_done) << "the tray ended before its card call";
}

// A probe that hangs is cut short: the tray ends with 0 within 3 seconds and the child is gone.
TEST_F(TrayMainTest, SigtermDuringALongProbeEndsQuicklyAndEndsTheProbe) {
  fake_cli(R"(desktop-status) echo $$ > "$home/probe-pid"; exec sleep 60 ;;)");
  TrayProcess& tray = start({"--no-open", "--home", data_.string()});
  ASSERT_TRUE(eventually([&] { return !read_text(data_ / "probe-pid").empty(); }));
  const int probe = std::stoi(read_text(data_ / "probe-pid"));
  tray.signal(SIGTERM);
  EXPECT_EQ(tray.wait_exit(3s), 0);
  EXPECT_TRUE(eventually([probe] { return testing::process_gone(probe); }, 2s));
}

// Every dashboard connection is a descriptor: a soft limit far below the hard one is raised,
// so connections past it are still answered.
TEST_F(TrayMainTest, ALowSoftDescriptorLimitIsRaisedForConnections) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  constexpr std::size_t kConnections = 64;
  if (own.rlim_max < 4 * kConnections) GTEST_SKIP() << "hard descriptor limit too low";
  descriptor_limit_ = testing::DescriptorLimit{.soft = 32, .hard = own.rlim_max};
  TrayProcess& tray = start({"--open", "--home", data_.string()});
  const auto url = launch_url();
  // All kept open (keep-alive) at once.
  std::vector<std::unique_ptr<net::testing::Http1Client>> clients;
  std::size_t answered = 0;
  for (std::size_t i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<net::testing::Http1Client>(
        boost::asio::ip::tcp::endpoint{boost::asio::ip::address_v4::loopback(), url.port}, 5s));
    try {
      const auto response =
          clients.back()->request({"GET",
                                   "/api/status",
                                   {{"host", url.host()}, {"authorization", "Bearer " + url.token}},
                                   {}});
      if (response.status == 200) ++answered;
    } catch (const std::exception&) {
      break;  // not accepted in time; the rest would wait behind it
    }
  }
  EXPECT_EQ(answered, kConnections);
  clients.clear();
  tray.signal(SIGTERM);
  EXPECT_EQ(tray.wait_exit(10s), 0);
}

// Out of descriptors for the dashboard's event loop: one start-up error line, no crash. The
// limit leaves the standard streams and little else.
TEST_F(TrayMainTest, ARuntimeThatCannotBeBuiltIsAStartUpError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
  descriptor_limit_ = testing::DescriptorLimit{.soft = 6, .hard = 6};
  EXPECT_EQ(run({"--no-open", "--home", data_.string()}), 1);
  EXPECT_EQ(err(), "Vellumar tray: Too many open files\n");
}

// A parent that ignores SIGCHLD hands that on; the tray must still read its probes' exits.
TEST_F(TrayMainTest, ProbesWorkWhenTheParentIgnoresSigchld) {
  TrayProcess& tray = start({"--open", "--home", data_.string()}, {}, /*ignore_sigchld=*/true);
  const auto url = launch_url();
  EXPECT_TRUE(eventually([&] {
    return nlohmann::json::parse(testing::dashboard_request(url, "GET", "/api/status").body)
        .at("connected");
  }));
  tray.signal(SIGTERM);
  EXPECT_EQ(tray.wait_exit(10s), 0);
}

#endif

}  // namespace
}  // namespace vellumar::tray
