#include "relay/doorbell.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace vellumar::relay {

using boost::system::error_code;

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

// Named types rather than lambdas: GCC 12 destroys lambda temporaries of a co_await expression
// twice.
struct Doorbell::Initiation {
  std::shared_ptr<State> state;
  Clock::time_point deadline;

  // Runs where the cancellation is emitted; the lock orders it against a ring and the completion.
  // Weak: the slot may outlive the wait and the timer's context, which the state must not.
  struct Cancel {
    std::weak_ptr<State> weak;

    void operator()(boost::asio::cancellation_type type) const {
      const std::shared_ptr<State> alive = weak.lock();
      if (!alive || type == boost::asio::cancellation_type::none) return;
      const std::lock_guard lock(alive->mutex);
      if (!alive->waiting) return;
      alive->waiting = false;
      alive->cancelled = true;
      alive->timer.cancel();
    }
  };

  template <class Handler>
  void operator()(Handler handler) const {
    std::unique_lock lock(state->mutex);
    if (state->rung || deadline <= Clock::now()) {
      // Posted, not dispatched, so the waiter never resumes inside this lock.
      state->rung = false;
      lock.unlock();
      auto executor = boost::asio::get_associated_executor(handler, state->timer.get_executor());
      boost::asio::post(executor, boost::asio::append(std::move(handler), error_code{}));
      return;
    }
    state->waiting = true;
    state->cancelled = false;
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.template emplace<Cancel>(Cancel{state});
    state->timer.expires_at(deadline);
    state->timer.async_wait(Completion<Handler>{state, std::move(handler)});
  }

  template <class Handler>
  struct Completion {
    std::shared_ptr<State> state;
    Handler handler;

    void operator()(error_code) {
      bool cancelled = false;
      {
        const std::lock_guard done(state->mutex);
        state->waiting = false;
        cancelled = std::exchange(state->cancelled, false);
      }
      // The slot's handler refers to this wait only.
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) slot.clear();
      const error_code result =
          cancelled ? error_code(boost::asio::error::operation_aborted) : error_code();
      auto executor = boost::asio::get_associated_executor(handler, state->timer.get_executor());
      boost::asio::dispatch(executor, boost::asio::append(std::move(handler), result));
    }
  };
};

boost::asio::awaitable<void> Doorbell::wait_until(Clock::time_point deadline) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(error_code)>(
      Initiation{state_, deadline}, boost::asio::use_awaitable);
}

boost::asio::awaitable<std::shared_ptr<Doorbell>> receiver_doorbell(
    std::mutex& mutex, std::shared_ptr<Doorbell>& slot) {
  {
    const std::lock_guard lock(mutex);
    if (slot) co_return slot;
  }
  // Kept apart: a co_await inside the call's arguments is miscompiled by GCC 12.
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  auto bell = std::make_shared<Doorbell>(executor);
  const std::lock_guard lock(mutex);
  slot = bell;
  co_return bell;
}

}  // namespace vellumar::relay
