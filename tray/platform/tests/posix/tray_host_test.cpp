/*
 * Exercises the tray icon, its menu and the event loop without a desktop: the headless functions
 * tell what would be on screen and play the user's clicks. Tests build a menu, keep handles to its
 * items, move the menu into an icon and compare what is shown after each change. The last test
 * sends real signals to the process to see that they end the loop.
 */
#include "tray/platform/tray_host.hpp"
#include "tray/platform/headless_tray.hpp"
#include "tray/platform/signals.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vellumar::tray::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two by two pixels of four bytes make 16 bytes. Each pixel gets the red value in its first byte
// and full opacity in its fourth, for example bytes 4 and 7 for pixel 1. Different red values tell
// the pictures apart.
TrayPicture solid_picture(std::uint8_t red) {
  TrayPicture picture{.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(16, 0)};
  for (std::size_t pixel = 0; pixel < 4; ++pixel) {
    picture.rgba[pixel * 4] = red;
    picture.rgba[pixel * 4 + 3] = 255;
  }
  return picture;
}

// The same picture at every size asked for.
TrayPictureSource fixed(TrayPicture picture) {
  return [picture = std::move(picture)](std::uint32_t) { return picture; };
}

// The menu handler is process-wide; every test leaves it unregistered.
class TrayHostTest : public ::testing::Test {
 protected:
  void TearDown() override { set_menu_event_handler({}); }
};

TEST_F(TrayHostTest, IconShowsItsMenuAndFollowsChangesThroughItemHandles) {
  TrayMenu menu = TrayMenu::create().value();
  MenuItem status = menu.append_item("Waiting", false).value();
  ASSERT_TRUE(menu.append_separator());
  MenuItem start = menu.append_item("Start", true).value();
  EXPECT_NE(status.id(), start.id());
  {
    TrayIcon icon = TrayIcon::create("Tip", std::move(menu), fixed(solid_picture(1))).value();
    // The handles still reach the menu that moved into the icon.
    ASSERT_TRUE(status.set_text("Ready"));
    ASSERT_TRUE(start.set_enabled(false));
    ASSERT_TRUE(icon.set_tooltip("Tip - Ready"));
    ASSERT_TRUE(icon.set_picture(fixed(solid_picture(2))));

    const auto view = headless::shown_tray();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->tooltip, "Tip - Ready");
    EXPECT_EQ(view->picture, solid_picture(2));
    // The separator counts as an entry, which puts "Start" at index 2.
    ASSERT_EQ(view->menu.size(), 3u);
    EXPECT_EQ(view->menu[0].text, "Ready");
    EXPECT_FALSE(view->menu[0].enabled);
    EXPECT_TRUE(view->menu[1].separator);
    EXPECT_EQ(view->menu[2].text, "Start");
    EXPECT_FALSE(view->menu[2].enabled);

    // A picture whose bytes do not match its size is refused and the old one stays.
    TrayPicture broken = solid_picture(3);
    // Leaves 15 bytes where a picture of this size needs 16.
    broken.rgba.pop_back();
    EXPECT_FALSE(icon.set_picture(fixed(broken)));
    EXPECT_EQ(headless::shown_tray()->picture, solid_picture(2));
  }
  EXPECT_FALSE(headless::shown_tray()) << "destroying the icon removes it";
}

TEST_F(TrayHostTest, ClicksReachTheRegisteredHandlerOnlyForEnabledItems) {
  TrayMenu menu = TrayMenu::create().value();
  MenuItem open = menu.append_item("Open", true).value();
  MenuItem status = menu.append_item("Status", false).value();
  TrayIcon icon = TrayIcon::create("Tip", std::move(menu), fixed(solid_picture(1))).value();

  std::vector<MenuItemId> received;
  // The handler refers to the local vector, so it must not stay registered beyond this test.
  set_menu_event_handler([&](MenuItemId id) { received.push_back(id); });
  EXPECT_TRUE(headless::click("Open"));
  EXPECT_FALSE(headless::click("Status"));
  EXPECT_FALSE(headless::click("Missing"));
  ASSERT_TRUE(status.set_enabled(true));
  EXPECT_TRUE(headless::click("Status"));
  // Two ids from four clicks: those on the disabled and the missing item left no trace.
  EXPECT_EQ(received, (std::vector<MenuItemId>{open.id(), status.id()}));

  set_menu_event_handler({});
  // The click itself still succeeds, since the item is enabled; only nobody is told of it.
  EXPECT_TRUE(headless::click("Open"));
  EXPECT_EQ(received.size(), 2u) << "an unregistered handler hears nothing";
}

TEST_F(TrayHostTest, IconNeedsAPictureOfItsSize) {
  TrayPicture empty;
  EXPECT_FALSE(TrayIcon::create("Tip", TrayMenu::create().value(), fixed(empty)));
  EXPECT_FALSE(headless::shown_tray());
}

// A quit signal ends the loop instead of the process, whether it came before the run or during
// it, and from whichever thread.
TEST_F(TrayHostTest, QuitSignalsEndTheLoopLikeQuit) {
  // Has to come before the first raise, as both signals end the process by default.
  ASSERT_TRUE(catch_quit_signals());
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // No loop exists yet, so the request has to be kept until one runs.
    ASSERT_EQ(::raise(signal), 0);
    EventLoop early = EventLoop::create().value();
    int calls = 0;
    ASSERT_TRUE(early.run([&](const TrayEvent&, LoopControl& control) {
      ++calls;
      // Asks to be called again in 10 ms, so a loop that missed the request would push the count
      // past one.
      control.wait_until(Clock::now() + 10ms);
    }));
    EXPECT_EQ(calls, 1) << "a request made before the run ends it right after its start";

    EventLoop loop = EventLoop::create().value();
    std::thread sender;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(loop.run([&](const TrayEvent& event, LoopControl& control) {
      control.wait_until(Clock::now() + 20ms);
      // Starting the sender from this event makes sure that the loop is running when the signal
      // arrives, about 100 ms later.
      if (event.kind == TrayEvent::Kind::started) {
        sender = std::thread([signal] {
          std::this_thread::sleep_for(100ms);
          ::kill(::getpid(), signal);
        });
      }
    }));
    sender.join();
    // Far more than the 100 ms needed, to leave room for a slow machine.
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

}  // namespace
}  // namespace vellumar::tray::platform
