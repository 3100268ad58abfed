#include "relay/doorbell.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace vellumar::relay {

Doorbell::Doorbell(boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {}

Doorbell::~Doorbell() {
  // A pending wait holds the state; cancelling lets it finish so the state can go.
  const std::lock_guard lock(state_->mutex);
  if (state_->waiting) state_->timer.cancel();
}

void Doorbell::ring() {
  const std::lock_guard lock(state_->mutex);
  if (state_->waiting) {
    // The waiter wakes and looks at its sources, which covers this ring.
    state_->waiting = false;
    state_->timer.cancel();
  } else {
    state_->rung = true;
  }
}

bool Doorbell::take_ring() {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->rung, false);
}

// A named type rather than a lambda: GCC 12 destroys lambda temporaries of a co_await
// expression twice.
struct Doorbell::Initiation {
  std::shared_ptr<State> state;
  Clock::time_point deadline;

  template <class Handler>
  void operator()(Handler handler) const {
    std::unique_lock lock(state->mutex);
    if (state->rung || deadline <= Clock::now()) {
      // Posted, not dispatched, so the waiter never resumes inside this lock.
      state->rung = false;
      lock.unlock();
      auto executor = boost::asio::get_associated_executor(handler, state->timer.get_executor());
      boost::asio::post(executor, std::move(handler));
      return;
    }
    state->waiting = true;
    state->timer.expires_at(deadline);
    state->timer.async_wait(Completion<Handler>{state, std::move(handler)});
  }

  template <class Handler>
  struct Completion {
    std::shared_ptr<State> state;
    Handler handler;

    void operator()(boost::system::error_code) {
      {
        const std::lock_guard done(state->mutex);
        state->waiting = false;
      }
      auto executor = boost::asio::get_associated_executor(handler, state->timer.get_executor());
      boost::asio::dispatch(executor, std::move(handler));
    }
  };
};

boost::asio::awaitable<void> Doorbell::wait_until(Clock::time_point deadline) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      Initiation{state_, deadline}, boost::asio::use_awaitable);
}

}  // namespace vellumar::relay
