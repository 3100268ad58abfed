// The Windows tray program from start to quit, driven from outside its process as a user and the
// shell would: its icon's window and menu, the dashboard behind its token, the status and card
// calls that reach the stand-in of the store's program beside it, and a daemon that outlives it.
// A screenshot of the open menu is left in the build folder.

#include "tests/standin/standin_home.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/app/tests/dashboard_client.hpp"
#include "tray/app/tests/smoke/desktop_driver.hpp"
#include "tray/platform/process.hpp"
#include "tray/platform/win32/tray_window.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vellumar::tray::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_lines;
using testing::write_text;

const fs::path kTray = VELLUMAR_TRAY_PATH;
const fs::path kUrlRecorder = VELLUMAR_URL_RECORD_PATH;
const fs::path kScreenshot = VELLUMAR_SCREENSHOT_PATH;

// The tray's items are numbered from 1 in the order the tray appends them: the status line,
// "Open status dashboard", "Start daemon", "Quit tray".
constexpr WPARAM kOpenDashboard = 2;
constexpr WPARAM kStartDaemon = 3;
constexpr WPARAM kQuitTray = 4;

// Starting a program under Wine takes about a second, and a probe comes every two or three: the
// limits leave room for a busy machine running other tests.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s,
                std::chrono::milliseconds step = 50ms) {
  return test_support::eventually(done, limit, step);
}

// Whether a child has ended, and with what status; a failed check counts as still running.
std::optional<int> exit_status(platform::ChildProcess& child) {
  auto ended = child.try_wait();
  return ended ? ended.value() : std::nullopt;
}

json status(const LaunchUrl& url) {
  const auto answer = dashboard_request(url, "GET", "/api/status");
  if (answer.status != 200) return json::object();
  return json::parse(answer.body);
}

// What the stand-in answers to the tray's status probes from now on.
json status_answer(bool unlocked, json details) {
  return {{"stdout", json{{"result",
                           {{"version", "smoke-1"},
                            {"initialized", true},
                            {"unlocked", unlocked},
                            {"details", std::move(details)}}}}
                             .dump() +
                         "\n"}};
}

// The tray program copied beside the stand-in of the store's program, a data home and a
// settings file of its own, and a browser that notes the addresses it is given.
class TraySmoke : public ::testing::Test {
 protected:
  TraySmoke()
      : bin_(folder_.path() / "bin"),
        data_(folder_.path() / "data"),
        config_(folder_.path() / "config.toml"),
        urls_(folder_.path() / "urls.txt") {
    fs::create_directories(bin_);
    fs::copy_file(kTray, bin_ / "vellumar-tray.exe");
    fs::copy_file(testing::kStandin, bin_ / "vellumar.exe");
    fs::create_directories(data_);
    // Says to open the browser at start, which --no-open overrides.
    write_text(config_, "[desktop]\nopen_browser = true\n");
  }

  ~TraySmoke() override {
    if (tray_ && !exit_status(*tray_)) {
      (void)tray_->terminate();
      (void)tray_->wait();
    }
    for (const platform::ProcessId daemon : daemons()) {
      if (!testing::process_gone(daemon)) testing::end_process(daemon);
    }
  }

  void answer_status(const json& answer) {
    write_text(data_ / "desktop-status.json", answer.dump());
  }

  // Starts of the stand-in. Children that start at the same moment may mix their lines, which
  // are then skipped.
  std::vector<json> calls() const {
    std::vector<json> calls;
    for (const std::string& line : read_lines(data_ / "standin-calls.jsonl")) {
      json call = json::parse(line, nullptr, false);
      if (call.is_object() && call.contains("pid") && call.contains("args")) {
        calls.push_back(std::move(call));
      }
    }
    return calls;
  }

  std::vector<platform::ProcessId> daemons() const {
    std::vector<platform::ProcessId> pids;
    for (const json& call : calls()) {
      if (call.at("args").back() == "daemon") pids.push_back(call.at("pid"));
    }
    return pids;
  }

  void start_tray() {
    tray_.emplace(platform::start_hidden(
                      platform::Command{
                          .program = bin_ / "vellumar-tray.exe",
                          .arguments = {"--no-open", "--lang", "en", "--port", "0", "--home",
                                        data_.string(), "--config", config_.string()},
                          .input = platform::StdStream::null_device,
                          .output = platform::StdStream::null_device,
                          .error = platform::StdStream::pipe,
                      })
                      .value());
  }

  DWORD tray_pid() const { return static_cast<DWORD>(tray_->id()); }

  // The tray's hidden window once the shell holds its icon, or null.
  HWND window_with_icon() const {
    HWND window = nullptr;
    if (!eventually([&] {
          const auto windows =
              smoke::process_windows(tray_pid(), platform::win32::kTrayWindowClass);
          if (windows.size() == 1) window = windows.front();
          return window != nullptr;
        })) {
      ADD_FAILURE() << "no tray window";
      return nullptr;
    }
    if (!eventually([&] {
          return smoke::shell_has_icon(window, 1, platform::win32::kTrayNotifyMessage);
        })) {
      ADD_FAILURE() << "the shell has no icon of the tray";
      return nullptr;
    }
    return window;
  }

  void post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) const {
    ASSERT_TRUE(::PostMessageW(window, message, wparam, lparam)) << ::GetLastError();
  }

  // Asks the tray to end, then checks that it ended as a quit does: status 0, nothing on
  // standard error, its window and its icon gone.
  void expect_quit_after(HWND window, const std::function<void()>& ask) {
    std::optional<platform::Pipe> error = tray_->take_error();
    ask();
    std::optional<int> ended;
    // Its standard error stays open while it runs on.
    ASSERT_TRUE(eventually([&] {
      ended = exit_status(*tray_);
      return ended.has_value();
    })) << "the tray did not end";
    EXPECT_EQ(ended, 0);
    const auto stderr_text = platform::read_to_end(*error);
    ASSERT_TRUE(stderr_text);
    EXPECT_EQ(stderr_text.value(), "");
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(smoke::shell_has_icon(window, 1, platform::win32::kTrayNotifyMessage))
        << "the icon stays in the notification area";
  }

  test_support::TempFolder folder_{"vellumar-smoke"};
  fs::path bin_;
  fs::path data_;
  fs::path config_;
  fs::path urls_;
  std::optional<platform::ChildProcess> tray_;
};

TEST_F(TraySmoke, RunsFromStartToQuitAndLeavesItsDaemonRunning) {
  // The tray and its children see no settings of the machine's, and the browser's record.
  const test_support::ScopedEnvironment environment(
      {"VELLUMAR_HOME", "VELLUMAR_CONFIG", "VELLUMAR_WEBUI_PORT", "VELLUMAR_OPEN_BROWSER",
       "VELLUMAR_URL_RECORD"},
      {{"VELLUMAR_URL_RECORD", urls_.string()}});
  const smoke::HttpOpener browser(kUrlRecorder);
  answer_status(status_answer(false, nullptr));
  start_tray();

  // The icon: the tray's hidden window exists and the shell holds its icon.
  const HWND window = window_with_icon();
  ASSERT_NE(window, nullptr);

  // The dashboard's address, from the browser that "Open status dashboard" starts.
  post(window, WM_COMMAND, kOpenDashboard, 0);
  ASSERT_TRUE(eventually([&] { return !read_lines(urls_).empty(); })) << "no browser opened";
  const std::string launch = read_lines(urls_).front();
  const LaunchUrl url = LaunchUrl::parse(launch);
  ASSERT_EQ(url.token.size(), 64u) << launch;
  EXPECT_EQ(url.token.find_first_not_of("0123456789abcdef"), std::string::npos) << launch;

  {
    SCOPED_TRACE("the guard");
    EXPECT_EQ(browser_request(url.port, url.host(), "", "GET", "/").status, 200u)
        << "the page needs no token";
    EXPECT_EQ(browser_request(url.port, url.host(), "", "GET", "/api/status").status, 401u);
    std::string other_token = url.token;
    other_token.back() = other_token.back() == '0' ? '1' : '0';
    EXPECT_EQ(browser_request(url.port, url.host(), other_token, "GET", "/api/status").status,
              401u);
    EXPECT_EQ(browser_request(url.port, "localhost:" + std::to_string(url.port), url.token, "GET",
                              "/api/status")
                  .status,
              403u);
    EXPECT_EQ(browser_request(url.port, url.host(), url.token, "GET", "/api/status").status, 200u);
  }

  {
    SCOPED_TRACE("the status follows the store's answers");
    json seen;
    EXPECT_TRUE(eventually([&] {
      seen = status(url);
      return seen.value("connected", false) && seen["service"]["unlocked"] == false;
    })) << seen;
    EXPECT_EQ(seen["platform"], "windows");
    EXPECT_EQ(seen["app_version"], "0.1.7");
    EXPECT_EQ(seen["service"]["version"], "smoke-1");
    EXPECT_EQ(seen["service"]["details"], nullptr);

    const json details = {{"vaults", 3},
                          {"proxies", 1},
                          {"remote_sessions", 0},
                          {"providers", {"onedrive"}},
                          {"syncing", json::array()},
                          {"outbox_pending", 4},
                          {"inbox_pending", 0},
                          {"applied", 12},
                          {"rejected", 1},
                          {"dirty_vaults", 2}};
    answer_status(status_answer(true, details));
    EXPECT_TRUE(eventually([&] {
      seen = status(url);
      return seen.value("connected", false) && seen["service"]["unlocked"] == true;
    })) << seen;
    EXPECT_EQ(seen["service"]["details"], details);
  }
  // Seconds have passed: a browser opened at start, despite --no-open, would have noted it too.
  EXPECT_EQ(read_lines(urls_), std::vector<std::string>{launch});
  // The menu shows a change of the status within a second of the dashboard.
  const auto menu_up_to_date = std::chrono::steady_clock::now() + 2s;

  {
    SCOPED_TRACE("a card call");
    const auto created = dashboard_request(
        url, "POST", "/api/cards",
        R"({"op":"card_create","vault":"v1","title":"Smoke","body":"from the tray","card_type":"note","fields":[]})");
    EXPECT_EQ(created.status, 200u) << created.body;
    EXPECT_EQ(created.body, R"({"id":"card-1"})");
    const auto listed =
        dashboard_request(url, "POST", "/api/cards", R"({"op":"list","vault":"v1"})");
    EXPECT_EQ(listed.status, 200u);
    EXPECT_EQ(json::parse(listed.body),
              json::parse(R"([{"conflict":null,"id":"card-1","kind":"card","private":false,
                              "title":"Smoke"}])"));
    EXPECT_EQ(read_lines(data_ / "card-requests.jsonl").size(), 2u);
  }

  {
    SCOPED_TRACE("the menu on screen");
    std::this_thread::sleep_until(menu_up_to_date);
    // Other tests open menus on the same display, which may close ours: then it is opened again.
    const smoke::Screenshot before = smoke::capture_screen();
    const int x = before.width / 2;
    const int y = before.height / 2;
    std::optional<smoke::Screenshot> shown;
    RECT area{};
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
      post(window, platform::win32::kTrayNotifyMessage, MAKEWPARAM(x, y),
           MAKELPARAM(WM_CONTEXTMENU, 1));
      std::optional<HWND> menu;
      if (!eventually([&] { return (menu = smoke::open_menu(tray_pid())).has_value(); }, 10s)) {
        continue;
      }
      ASSERT_TRUE(::GetWindowRect(*menu, &area));
      // Drawn once it differs from the screen before over most of its area.
      eventually(
          [&] {
            smoke::Screenshot now = smoke::capture_screen();
            if (smoke::changed_share(before, now, area) < 0.5) return false;
            if (smoke::open_menu(tray_pid()) != menu) return true;  // gone: try again
            shown = std::move(now);
            return true;
          },
          5s, 100ms);
      // The dashboard has its own thread, which the open menu does not hold.
      if (shown) {
        EXPECT_EQ(status(url).value("connected", false), true);
      }
      if (smoke::open_menu(tray_pid()) == menu) post(*menu, WM_KEYDOWN, VK_ESCAPE, 0);
      EXPECT_TRUE(eventually([&] { return !smoke::open_menu(tray_pid()); }, 10s))
          << "the menu stays open";
    }
    ASSERT_TRUE(shown) << "the menu was not seen on screen";
    // Above the point it was opened at, and right of it or left of it.
    EXPECT_EQ(area.bottom, y);
    EXPECT_TRUE(area.left == x || area.right == x) << area.left << ".." << area.right;
    smoke::write_bmp(kScreenshot, *shown);
  }

  {
    SCOPED_TRACE("a daemon from the menu");
    answer_status(json{{"stdout", ""}, {"exit_status", 1}});
    json seen;
    EXPECT_TRUE(eventually([&] {
      seen = status(url);
      return seen.value("connected", true) == false;
    })) << seen;
    EXPECT_EQ(seen["service"], nullptr);
    // The item is enabled at the first refresh after the status went offline; clicks on it
    // before that are dropped, and clicks after the start find it disabled again.
    EXPECT_TRUE(eventually(
        [&] {
          post(window, WM_COMMAND, kStartDaemon, 0);
          return eventually([&] { return !daemons().empty(); }, 2s);
        },
        30s, 0ms));
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(daemons().size(), 1u) << "a second daemon was started";
  }

  {
    SCOPED_TRACE("quit");
    const platform::ProcessId daemon = daemons().front();
    expect_quit_after(window, [&] { post(window, WM_COMMAND, kQuitTray, 0); });
    // Every probe and card child has ended; the daemon runs on.
    for (const json& call : calls()) {
      const auto pid = call.at("pid").get<platform::ProcessId>();
      if (pid != daemon) {
        EXPECT_TRUE(eventually([&] { return testing::process_gone(pid); }, 10s)) << pid;
      }
    }
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(testing::process_gone(daemon)) << "the daemon ended with the tray";
    testing::end_process(daemon);
    EXPECT_TRUE(eventually([&] { return testing::process_gone(daemon); }, 10s));
  }
}

// Installers, updaters and taskkill without /F ask the tray's window to close; at the end of the
// session the system tells it once and waits for its answer. Either way the tray quits as from
// its menu, instead of running on without a window to quit it from.
struct EndRequest {
  const char* name;
  UINT message;
  WPARAM wparam;
  bool sent;  // and its answer waited for, as the system does
};

class TrayEnd : public TraySmoke, public ::testing::WithParamInterface<EndRequest> {};

TEST_P(TrayEnd, QuitsAsFromItsMenu) {
  const test_support::ScopedEnvironment environment(
      {"VELLUMAR_HOME", "VELLUMAR_CONFIG", "VELLUMAR_WEBUI_PORT", "VELLUMAR_OPEN_BROWSER"}, {});
  answer_status(status_answer(false, nullptr));
  start_tray();
  const HWND window = window_with_icon();
  ASSERT_NE(window, nullptr);
  expect_quit_after(window, [&] {
    if (!GetParam().sent) {
      post(window, GetParam().message, GetParam().wparam, 0);
      return;
    }
    DWORD_PTR answer = 0;
    ASSERT_NE(::SendMessageTimeoutW(window, GetParam().message, GetParam().wparam, 0, SMTO_NORMAL,
                                    30000, &answer),
              0)
        << "no answer";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TrayEnd,
    ::testing::Values(
        EndRequest{.name = "WindowClose", .message = WM_CLOSE, .wparam = 0, .sent = false},
        EndRequest{.name = "SessionEnd", .message = WM_ENDSESSION, .wparam = TRUE, .sent = true}),
    test_support::case_name);

}  // namespace
}  // namespace vellumar::tray::app
