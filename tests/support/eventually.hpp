#pragma once

// Waiting, for a bounded time, for what another thread or process does.

#include <chrono>
#include <functional>
#include <thread>

namespace vellumar::test_support {

// Polls `done` every `step` until it holds or `limit` has passed; asks once more at the end, so
// that a check that comes true during the last step still counts. A check that needs what it saw
// afterwards keeps it in a variable it captures.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

}  // namespace vellumar::test_support
