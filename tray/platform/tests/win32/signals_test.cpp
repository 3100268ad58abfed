#include "tray/platform/signals.hpp"

#include "tests/support/eventually.hpp"
#include "tray/platform/tray_host.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vellumar::tray::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> requests_seen{0};

// Registered after the tray's handler, so it runs first and passes every request on.
BOOL WINAPI count_request(DWORD /*request*/) {
  ++requests_seen;
  return FALSE;
}

// Ctrl+C in the console ends the loop instead of the program, whether it came before the run or
// during it. (Wine generates no Ctrl+Break and no close; the tray treats them alike.)
TEST(CatchQuitSignals, CtrlCEndsTheLoopLikeQuit) {
  // A console of our own, so the requests reach no other program.
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole());
  ASSERT_TRUE(catch_quit_signals());
  ASSERT_TRUE(::SetConsoleCtrlHandler(count_request, TRUE));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int seen = requests_seen.load();
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    // The system hands the request over on a thread of its own.
    ASSERT_TRUE(test_support::eventually([seen] { return requests_seen.load() > seen; }, 5s))
        << "the request never came";
    std::this_thread::sleep_for(100ms);  // the tray's handler runs right after the counter

    EventLoop early = EventLoop::create().value();
    int calls = 0;
    ASSERT_TRUE(early.run([&](const TrayEvent&, LoopControl& control) {
      ++calls;
      control.wait_until(Clock::now() + 10ms);
      if (calls == 100) control.exit();
    }));
    EXPECT_EQ(calls, 1) << "a request made before the run ends it right after its start";

    EventLoop loop = EventLoop::create().value();
    std::thread sender;
    const Clock::time_point start = Clock::now();
    bool timed_out = false;
    ASSERT_TRUE(loop.run([&](const TrayEvent& event, LoopControl& control) {
      control.wait_until(Clock::now() + 20ms);
      if (event.kind == TrayEvent::Kind::started) {
        sender = std::thread([] {
          std::this_thread::sleep_for(100ms);
          EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        });
      } else if (Clock::now() - start > 10s) {
        timed_out = true;
        control.exit();
      }
    }));
    sender.join();
    EXPECT_FALSE(timed_out);
  }
}

}  // namespace
}  // namespace vellumar::tray::platform
