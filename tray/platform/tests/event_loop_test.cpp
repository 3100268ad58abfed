// The event loop of every system's tray host: its own events and the clicks from other threads.

#include "tray/platform/tray_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace vellumar::tray::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(EventLoop, StartsThenWakesAtTheTimeAskedAndEndsOnExit) {
  EventLoop loop = EventLoop::create().value();
  std::vector<TrayEvent::Kind> kinds;
  const Clock::time_point start = Clock::now();
  Clock::time_point wake_at;
  Clock::time_point woken_at;
  ASSERT_TRUE(loop.run([&](const TrayEvent& event, LoopControl& control) {
    kinds.push_back(event.kind);
    if (event.kind == TrayEvent::Kind::started) {
      wake_at = Clock::now() + 150ms;
      control.wait_until(wake_at);
    } else if (kinds.size() == 2) {
      woken_at = Clock::now();
      // A wake-up already due comes at once.
      control.wait_until(Clock::now() - 1s);
    } else {
      control.exit();
      // Asked after the exit in the same call: the exit still wins.
      control.wait_until(Clock::now() + 1h);
    }
  }));
  EXPECT_EQ(kinds, (std::vector{TrayEvent::Kind::started, TrayEvent::Kind::woken,
                                TrayEvent::Kind::woken}));
  EXPECT_GE(woken_at, wake_at);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(EventLoop, ClicksFromAnotherThreadArriveInOrderAndAfterTheLoopAreDropped) {
  std::optional<EventLoopProxy> kept;
  {
    EventLoop loop = EventLoop::create().value();
    const EventLoopProxy proxy = loop.proxy();
    kept = proxy;
    std::vector<MenuItemId> clicked;
    std::thread sender;
    ASSERT_TRUE(loop.run([&](const TrayEvent& event, LoopControl& control) {
      if (event.kind == TrayEvent::Kind::started) {
        // No wake-up asked: only the clicks can bring the next call.
        sender = std::thread([proxy] {
          for (MenuItemId id : {7u, 8u, 9u}) EXPECT_TRUE(proxy.send_menu_click(id));
        });
        return;
      }
      ASSERT_EQ(event.kind, TrayEvent::Kind::menu_click);
      clicked.push_back(event.item);
      if (clicked.size() == 3) control.exit();
    }));
    sender.join();
    EXPECT_EQ(clicked, (std::vector<MenuItemId>{7, 8, 9}));
  }
  EXPECT_FALSE(kept->send_menu_click(1));
}

}  // namespace
}  // namespace vellumar::tray::platform
