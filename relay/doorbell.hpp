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
// wake only costs one look. Its timer belongs to the executor's context, which must outlive it.
// Not an asio concurrent_channel: in Boost 1.81 a receive cancelled at its deadline leaves a
// buffered channel refusing every later send, so every ring after the first time-out would be lost.
class Doorbell {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Doorbell(boost::asio::any_io_executor executor);
  ~Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // Thread-safe; never blocks beyond a short lock.
  void ring();

  // Takes a ring that came while nobody waited, without suspending. A waiter that looks at its
  // sources, finds nothing and then takes a ring should look again instead of waiting.
  bool take_ring();

  // One waiter at a time. Completes when rung (also by a ring kept from before) or at `deadline`.
  // Honours per-operation cancellation: a cancelled wait ends at once with operation_aborted
  // (thrown by the awaitable), so a waiter whose caller went away does not sleep on.
  boost::asio::awaitable<void> wait_until(Clock::time_point deadline);
  boost::asio::awaitable<void> wait() { return wait_until(Clock::time_point::max()); }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
    std::mutex mutex;
    bool rung = false;
    bool waiting = false;
    bool cancelled = false;  // the current wait was cancelled, not rung
    // Touched only under `mutex`, which makes it safe to cancel from any thread.
    boost::asio::steady_timer timer;
  };
  struct Initiation;
  std::shared_ptr<State> state_;
};

// The receiver's doorbell kept in `slot` (guarded by `mutex`, where senders find it), made on the
// calling task's executor the first time the receiver waits.
boost::asio::awaitable<std::shared_ptr<Doorbell>> receiver_doorbell(
    std::mutex& mutex, std::shared_ptr<Doorbell>& slot);

}  // namespace vellumar::relay
