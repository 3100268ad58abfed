#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>

namespace vellumar::relay {

// Wakes one waiting task from any thread. A waiter sleeps until it is rung or its deadline comes;
// a ring while nobody waits is kept for the next wait. A wake carries no data: the waiter looks at
// its sources afterwards, so nothing is ever lost when a wake and a deadline meet, and a spurious
// wake only costs one look.
class Doorbell {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Doorbell(boost::asio::any_io_executor executor);
  ~Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // Thread-safe; never blocks beyond a short lock.
  void ring();

  // One waiter at a time. Returns at once when rung since the last wait.
  boost::asio::awaitable<void> wait_until(Clock::time_point deadline);
  boost::asio::awaitable<void> wait() { return wait_until(Clock::time_point::max()); }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
    std::mutex mutex;
    bool rung = false;
    bool waiting = false;
    // Touched only under `mutex`, which makes it safe to cancel from any thread.
    boost::asio::steady_timer timer;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vellumar::relay
