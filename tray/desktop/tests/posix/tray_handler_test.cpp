#include "tray/desktop/tray_handler.hpp"

#include "tests/standin/standin_home.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tray/desktop/tray_icon.hpp"
#include "tray/platform/headless_tray.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace vellumar::tray::desktop {
namespace {

using namespace std::chrono_literals;
using platform::TrayEvent;
using test_support::ScopedEnvironment;
using testing::StandinTest;

// Compared whole with what the fake browser receives, so a lost "#token" fragment would fail the
// browser test.
constexpr std::string_view kLaunchUrl = "http://127.0.0.1:4567/#token=0123abcd";

DesktopStatus service(bool initialized, bool unlocked) {
  return DesktopStatus{
      .version = "1.0", .initialized = initialized, .unlocked = unlocked, .details = {}};
}

// Samples one pixel of a row-by-row picture with four bytes per pixel. For a width of 32 the
// offset is (2 * 32 + 16) * 4 = 320, and bytes 320 to 323 are the colour. The picture needs at
// least 3 rows and 17 columns, since nothing checks the index.
std::array<std::uint8_t, 4> disc_colour(const platform::TrayPicture& picture) {
  const std::size_t offset = (std::size_t{2} * picture.width + 16) * 4;  // row 2, column 16
  return {picture.rgba[offset], picture.rgba[offset + 1], picture.rgba[offset + 2],
          picture.rgba[offset + 3]};
}

constexpr std::array<std::uint8_t, 4> kGrey = {107, 115, 112, 255};
constexpr std::array<std::uint8_t, 4> kAmber = {171, 104, 39, 255};
constexpr std::array<std::uint8_t, 4> kGreen = {23, 61, 53, 255};

// The handler on the main thread with the headless host, as the runner sets it up, fed events
// one by one. The status worker is not running: the tests publish its records themselves.
class TrayHandlerTest : public StandinTest {
 protected:
  TrayHandlerTest() : browser_record_(home() / "browser-record") {
    const std::filesystem::path browser = home() / "browser";
    // The script appends its arguments one per line. As a start passes the URL alone, the number
    // of lines equals the number of starts.
    testing::write_text(browser,
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + browser_record_.string() + "'\n");
    // write_text produces a plain file; without the execute permission the script could not be
    // started as a program.
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    browser_env_.emplace(std::vector<std::string>{"BROWSER"},
                         test_support::Variables{{"BROWSER", browser.string()}});
  }
  // The handler is global to the process, and the forwarder test installs one that keeps a proxy
  // of its own local loop. Clearing it here keeps later tests from calling into a loop that is
  // gone.
  ~TrayHandlerTest() override { platform::set_menu_event_handler({}); }

  // Replaces an existing state, which is destroyed before the new one is built. The shared record
  // is left alone, so a status published earlier is what the new handler finds at its start.
  void make_state(bool open_browser = false, std::filesystem::path program = testing::kStandin) {
    state_.emplace(
        build_tray_menu().value(), open_browser,
        TrayServices{.launch_url = std::string(kLaunchUrl),
                     .paths = {.program = std::move(program), .home = home(), .config = {}},
                     .shared = shared_});
  }

  // Publishing sends no event. Tests follow it with start() or wake() to give the handler a reason
  // to look at the record.
  void publish(TrayStatus status) { shared_->publish(std::move(status)); }

  // A fresh control for each event means that a wake time or exit request found in it was set by
  // this one call.
  platform::LoopControl dispatch(TrayEvent event) {
    platform::LoopControl control;
    tray_event_handler(*state_, event, control);
    return control;
  }
  platform::LoopControl start() { return dispatch({.kind = TrayEvent::Kind::started}); }
  platform::LoopControl wake() { return dispatch({.kind = TrayEvent::Kind::woken}); }
  // The id goes straight to the handler, past the enabled flag of the menu entry, so tests can
  // also click a disabled item.
  platform::LoopControl click(const platform::MenuItem& item) {
    return dispatch({.kind = TrayEvent::Kind::menu_click, .item = item.id()});
  }

  // Returns a copy, so a change made by a later event shows only after another call. With no icon
  // it throws, which gtest reports as a failure of the test.
  static platform::headless::TrayView view() {
    auto shown = platform::headless::shown_tray();
    if (!shown) throw std::runtime_error("no tray icon is shown");
    return *shown;
  }
  // The reference points into the given view, which must outlive it. Passing view() directly works
  // as long as the entry is read within the same expression.
  static const platform::headless::MenuEntry& entry(const platform::headless::TrayView& tray,
                                                    std::string_view text) {
    for (const auto& e : tray.menu) {
      if (e.text == text) return e;
    }
    throw std::runtime_error("no menu entry " + std::string(text));
  }
  // Found by position, because the text of this entry changes with the status.
  static std::string status_line(const platform::headless::TrayView& tray) {
    return tray.menu.front().text;
  }

  // The URLs the fake browser was given, one per start of it, once `expected` are there (it runs
  // on its own time); a little later still, so a start too many would show as well.
  std::vector<std::string> opened_urls(std::size_t expected) const {
    // A timeout is not reported here; the caller's comparison of the returned list fails instead.
    // With 0 expected the wait ends at once and the pause below does the checking.
    test_support::eventually(
        [&] { return testing::read_lines(browser_record_).size() >= expected; }, 5s);
    std::this_thread::sleep_for(200ms);
    return testing::read_lines(browser_record_);
  }

  std::shared_ptr<DesktopShared> shared_ = std::make_shared<DesktopShared>();
  // Empty until make_state() runs; the helpers dereference it without a check.
  std::optional<TrayHandlerState> state_;

 private:
  std::filesystem::path browser_record_;
  std::optional<ScopedEnvironment> browser_env_;
};

TEST_F(TrayHandlerTest, MenuIsBuiltInOrderWithTheStatusLineDisabled) {
  make_state();
  EXPECT_FALSE(platform::headless::shown_tray()) << "no icon before the loop starts";
  start();
  const auto tray = view();
  ASSERT_EQ(tray.menu.size(), 6u);
  // Index 0 is the status line, whose text depends on the status, so the loop starts at 1 and
  // never reads the null pointer. Empty texts stand for separators.
  const char* texts[] = {nullptr, "", "Open status dashboard", "Start daemon", "", "Quit tray"};
  for (std::size_t i = 1; i < tray.menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tray.menu[i].separator, std::string_view(texts[i]).empty());
    if (!tray.menu[i].separator) {
      EXPECT_EQ(tray.menu[i].text, texts[i]);
    }
  }
  EXPECT_FALSE(tray.menu[0].enabled);
  EXPECT_TRUE(entry(tray, "Open status dashboard").enabled);
  EXPECT_TRUE(entry(tray, "Quit tray").enabled);
}

TEST_F(TrayHandlerTest, StatusLineTooltipDiscAndStartDaemonFollowTheStatus) {
  struct Case {
    const char* name;
    TrayStatus status;
    std::string text;
    std::array<std::uint8_t, 4> disc;
    bool start_enabled;
  };
  // The text and the disc follow different rules: missing setup decides the text before the lock
  // does, while the disc looks at the lock alone. Hence "Setup required" appears once with amber
  // and once with green.
  const Case cases[] = {
      {.name = "offline",
       .status = offline_tray_status(),
       .text = "Daemon offline",
       .disc = kGrey,
       .start_enabled = true},
      {.name = "locked",
       .status = connected_tray_status(service(true, false)),
       .text = "Vault locked",
       .disc = kAmber,
       .start_enabled = false},
      {.name = "setup, locked",
       .status = connected_tray_status(service(false, false)),
       .text = "Setup required",
       .disc = kAmber,
       .start_enabled = false},
      {.name = "setup, unlocked",
       .status = connected_tray_status(service(false, true)),
       .text = "Setup required",
       .disc = kGreen,
       .start_enabled = false},
      {.name = "unlocked",
       .status = connected_tray_status(service(true, true)),
       .text = "Vault unlocked",
       .disc = kGreen,
       .start_enabled = false},
  };
  // From a fresh start each, and one after the other in the same run.
  for (const bool fresh : {true, false}) {
    // The second pass keeps one state for all cases, so each picture must come from an update. In
    // the first pass the record is published before the state exists, and the start alone must
    // show it.
    if (!fresh) make_state();
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (fresh ? ", fresh" : ", changed"));
      publish(c.status);
      if (fresh) {
        make_state();
        start();
      } else {
        // True for the first case only; from then on the icon is there and a wake has to be
        // enough.
        if (!state_->has_icon()) start();
        wake();
      }
      const auto tray = view();
      EXPECT_EQ(status_line(tray), c.text);
      EXPECT_EQ(tray.tooltip, "Vellumar - " + c.text);
      EXPECT_EQ(disc_colour(tray.picture), c.disc);
      EXPECT_EQ(entry(tray, "Start daemon").enabled, c.start_enabled);
    }
  }
}

TEST_F(TrayHandlerTest, EveryCallAsksToBeWokenWithinASecond) {
  make_state();
  // The braces evaluate start() before wake(). The lower bound of 500 ms rules out a loop that
  // spins, and leaves room for the time that passes between the call and the check.
  for (const auto& control : {start(), wake()}) {
    ASSERT_TRUE(control.wake_at());
    EXPECT_LE(*control.wake_at(), std::chrono::steady_clock::now() + 1s);
    EXPECT_GT(*control.wake_at(), std::chrono::steady_clock::now() + 500ms);
    EXPECT_FALSE(control.exit_requested());
  }
}

TEST_F(TrayHandlerTest, StartDaemonStaysDisabledWhileItsDaemonRunsAndReturnsWhenItExits) {
  make_state();
  start();
  click(state_->items().start_daemon);
  // The daemon notes its start on its own time.
  test_support::eventually([this] { return !calls().empty(); }, 5s);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0]["args"].back(), "daemon");
  const int pid = calls()[0]["pid"].get<int>();
  // Still offline, but a daemon is held.
  wake();
  EXPECT_FALSE(entry(view(), "Start daemon").enabled);
  click(state_->items().start_daemon);
  EXPECT_EQ(calls().size(), 1u) << "a second click starts nothing while the daemon runs";

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(test_support::eventually(
      [this] {
        // No loop runs in this test to deliver wake-ups, so each try sends one before looking at
        // the menu.
        wake();
        return entry(view(), "Start daemon").enabled;
      },
      2s));
  EXPECT_FALSE(state_->holds_daemon());
  EXPECT_EQ(status_line(view()), "Daemon offline");
}

TEST_F(TrayHandlerTest, FailedDaemonStartShowsItsTextUntilTheStatusChanges) {
  // The program path does not exist, so the start itself fails. The entry must stay enabled for
  // another try.
  make_state(/*open_browser=*/false, home() / "no-such-program");
  start();
  click(state_->items().start_daemon);
  EXPECT_EQ(status_line(view()), "Could not start daemon");
  EXPECT_TRUE(entry(view(), "Start daemon").enabled);
  EXPECT_FALSE(state_->holds_daemon());
  wake();
  EXPECT_EQ(status_line(view()), "Could not start daemon") << "unchanged status: no redraw";
  publish(connected_tray_status(service(true, true)));
  wake();
  EXPECT_EQ(status_line(view()), "Vault unlocked");
}

TEST_F(TrayHandlerTest, BrowserOpensOnceAtStartOnlyWithTheFlagAndOnEachMenuChoice) {
  make_state(/*open_browser=*/false);
  start();
  wake();
  EXPECT_TRUE(opened_urls(0).empty());
  click(state_->items().open_dashboard);
  EXPECT_EQ(opened_urls(1), std::vector<std::string>{std::string(kLaunchUrl)});

  state_.reset();
  // The record file still holds the URL from the click above, so the single opening at this start
  // brings the count to two.
  make_state(/*open_browser=*/true);
  start();
  wake();
  wake();
  EXPECT_EQ(opened_urls(2).size(), 2u) << "one more, at start only";
}

TEST_F(TrayHandlerTest, BrowserFailureShowsItsTextUntilTheStatusChanges) {
  // Points BROWSER at a missing file for this test, in place of the fixture's script.
  ScopedEnvironment no_browser({"BROWSER"}, {{"BROWSER", (home() / "no-browser").string()}});
  make_state(/*open_browser=*/true);
  start();
  EXPECT_EQ(status_line(view()), "Could not open browser; try Open status dashboard");
  wake();
  EXPECT_EQ(status_line(view()), "Could not open browser; try Open status dashboard");
  publish(connected_tray_status(service(true, false)));
  wake();
  EXPECT_EQ(status_line(view()), "Vault locked");
  // The same failure must also replace a status text that is already drawn, not just the one at
  // start.
  click(state_->items().open_dashboard);
  EXPECT_EQ(status_line(view()), "Could not open browser; try Open status dashboard");
}

TEST_F(TrayHandlerTest, QuitAsksTheLoopToExit) {
  make_state();
  EXPECT_FALSE(start().exit_requested());
  EXPECT_FALSE(click(state_->items().open_dashboard).exit_requested());
  EXPECT_TRUE(click(state_->items().quit).exit_requested());
  EXPECT_FALSE(state_->error());
}

// The forwarder and a real loop: a user's click reaches the handler through the loop.
TEST_F(TrayHandlerTest, ClicksTravelThroughTheForwarderIntoTheLoop) {
  make_state();
  auto loop = platform::EventLoop::create().value();
  // Installed before the loop runs, so that the first click already has a way into it.
  platform::set_menu_event_handler(
      [proxy = loop.proxy()](platform::MenuItemId id) { forward_tray_event(proxy, id); });
  // run() occupies the main thread until the exit request, so the click needs a thread of its own.
  // It is retried because the icon appears only once the loop has delivered its "started" event.
  std::thread user([] {
    EXPECT_TRUE(
        test_support::eventually([] { return platform::headless::click("Quit tray"); }, 5s));
  });
  ASSERT_TRUE(loop.run([this](const TrayEvent& event, platform::LoopControl& control) {
    tray_event_handler(*state_, event, control);
  }));
  user.join();
  EXPECT_TRUE(state_->has_icon());
}

}  // namespace
}  // namespace vellumar::tray::desktop
