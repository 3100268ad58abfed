#include "tray/app/runner.hpp"

#include "tests/standin/standin_home.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tray/app/tests/dashboard_client.hpp"
#include "tray/platform/headless_tray.hpp"
#include "tray/platform/signals.hpp"

#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <thread>

namespace vellumar::tray::app {
namespace {

using namespace std::chrono_literals;
using test_support::ScopedEnvironment;
using testing::StandinTest;

// Waits, for a bounded time, until `done` holds.
bool eventually(const std::function<bool()>& done) {
  return test_support::eventually(done, 10s, 10ms);
}

std::string status_line() {
  auto tray = platform::headless::shown_tray();
  return tray ? tray->menu.front().text : std::string();
}

bool item_enabled(std::string_view text) {
  auto tray = platform::headless::shown_tray();
  if (!tray) return false;
  for (const auto& entry : tray->menu) {
    if (entry.text == text) return entry.enabled;
  }
  return false;
}

bool some_thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (testing::read_text(task.path() / "comm") == name + "\n") return true;
  }
  return false;
}

// The runner on the test's main thread, with the stand-in as the store's program; a second
// thread plays the user.
class RunnerTest : public StandinTest {
 protected:
  RunnerTest() {
    // A user thread that fails ends the run this way instead of leaving it waiting.
    EXPECT_TRUE(platform::catch_quit_signals());
    const std::filesystem::path browser = home() / "browser";
    testing::write_text(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                     (home() / "browser-record").string() + "'\n");
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    env_.emplace(std::vector<std::string>{"BROWSER"},
                 test_support::Variables{{"BROWSER", browser.string()}});
  }

  core::Result<void> run(bool open_browser) {
    return run_desktop_with(
        testing::kStandin, home(),
        settings::DashboardOptions{.port = 0, .open_browser = open_browser},
        settings::LoadedSettings{.settings = {}, .path = {}, .from_file = false});
  }

  std::vector<std::string> opened_urls() const {
    return testing::read_lines(home() / "browser-record");
  }

  // Plays the user on a thread of its own; a failure there ends the run.
  static std::thread user(std::function<void()> play) {
    return std::thread([play = std::move(play)] {
      play();
      if (::testing::Test::HasFailure()) ::kill(::getpid(), SIGTERM);
    });
  }

  std::optional<int> daemon_pid() const {
    for (const auto& call : calls()) {
      if (call["args"].back() == "daemon") return call["pid"].get<int>();
    }
    return std::nullopt;
  }

 private:
  std::optional<ScopedEnvironment> env_;
};

TEST_F(RunnerTest, QuitEndsTheRunAndTheDaemonStartedFromTheMenuRunsOn) {
  testing::write_text(home() / "desktop-status.json", R"({"exit_status": 1})");
  std::thread player = user([] {
    ASSERT_TRUE(eventually([] { return status_line() == "Daemon offline"; })) << status_line();
    ASSERT_TRUE(platform::headless::click("Start daemon"));
    ASSERT_TRUE(eventually([] { return !item_enabled("Start daemon"); }));
    ASSERT_TRUE(platform::headless::click("Quit tray"));
  });
  auto ran = run(/*open_browser=*/true);
  player.join();
  ASSERT_TRUE(ran) << ran.error().text();

  EXPECT_FALSE(platform::headless::shown_tray()) << "the icon is removed";
  // The browser was started at the start; it notes the URL on its own time.
  ASSERT_TRUE(eventually([this] { return !opened_urls().empty(); }));
  EXPECT_EQ(opened_urls().size(), 1u);
  const auto url = LaunchUrl::parse(opened_urls()[0]);
  EXPECT_EQ(url.token.size(), 64u);
  // The dashboard has shut down with the runner.
  EXPECT_THROW(dashboard_request(url, "GET", "/api/status"), std::runtime_error);

  // The daemon notes its start on its own time.
  ASSERT_TRUE(eventually([this] { return daemon_pid().has_value(); }));
  const auto pid = daemon_pid();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(testing::process_gone(*pid)) << "the daemon outlives the tray";
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  // The reaper left behind waits for it, so it does not stay a zombie.
  EXPECT_TRUE(eventually([&] { return testing::process_gone(*pid); }));
}

// Status from the stand-in reaches the menu and the dashboard; cards go through the runner's
// hook to the stand-in with the data home; a quit signal ends the run as Quit does.
TEST_F(RunnerTest, ServesStatusAndCardsUntilAQuitSignal) {
  std::thread player = user([this] {
    ASSERT_TRUE(eventually([] { return status_line() == "Vault unlocked"; })) << status_line();
    EXPECT_FALSE(item_enabled("Start daemon"));
    EXPECT_EQ(platform::headless::shown_tray()->tooltip, "Vellumar - Vault unlocked");
    EXPECT_TRUE(some_thread_named("desktop-status"));
    EXPECT_TRUE(opened_urls().empty());
    ASSERT_TRUE(platform::headless::click("Open status dashboard"));
    ASSERT_TRUE(eventually([this] { return opened_urls().size() == 1; }));
    const auto url = LaunchUrl::parse(opened_urls()[0]);

    const auto status = dashboard_request(url, "GET", "/api/status");
    EXPECT_EQ(status.status, 200u);
    const auto body = nlohmann::json::parse(status.body);
    EXPECT_EQ(body["connected"], true);
    EXPECT_EQ(body["service"]["unlocked"], true);

    const auto cards =
        dashboard_request(url, "POST", "/api/cards", R"({"vault":"v1","op":"type_list"})");
    EXPECT_EQ(cards.status, 200u);
    EXPECT_EQ(testing::read_lines(home() / "card-requests.jsonl"),
              std::vector<std::string>{R"({"op":"type_list","vault":"v1"})"});
    ::kill(::getpid(), SIGTERM);
  });
  auto ran = run(/*open_browser=*/false);
  player.join();
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_FALSE(platform::headless::shown_tray());
  EXPECT_EQ(opened_urls().size(), 1u);
}

TEST_F(RunnerTest, DashboardThatCannotBindIsTheError) {
  // A port held by someone else.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

  auto ran = run_desktop_with(
      testing::kStandin, home(),
      settings::DashboardOptions{.port = ntohs(address.sin_port), .open_browser = true},
      settings::LoadedSettings{.settings = {}, .path = {}, .from_file = false});
  ::close(holder);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), std::error_code(EADDRINUSE, std::system_category()).message());
  EXPECT_FALSE(platform::headless::shown_tray());
  EXPECT_TRUE(calls().empty()) << "no probe was started";
  EXPECT_TRUE(opened_urls().empty());
}

}  // namespace
}  // namespace vellumar::tray::app
