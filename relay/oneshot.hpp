#pragma once

#include "relay/doorbell.hpp"
#include "relay/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vellumar::relay {

namespace detail {
// Not an asio concurrent_channel: in Boost 1.81 a receive cancelled at its deadline leaves a
// buffered channel refusing every later send, and a receiver may wait again after a deadline.
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped without sending
  bool receiver_gone = false;
  std::shared_ptr<Doorbell> doorbell;
};
}  // namespace detail

template <class T>
class OneShotReceiver;

// Why a receive ended without the value.
enum class OneShotEnd : std::uint8_t {
  sender_gone,  // the sender was dropped without sending
  timed_out,    // the deadline came first
};

// Sends one value to its receiver. Dropping it without sending wakes the receiver with nothing.
// Move-only; safe to use from any thread.
template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      finish(std::nullopt);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { finish(std::nullopt); }

  // False when the receiver is gone (the value is then dropped) or a value was already sent.
  bool send(T value) {
    if (!state_) return false;
    return finish(std::optional<T>{std::move(value)});
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}

  bool finish(std::optional<T> value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::shared_ptr<Doorbell> bell;
    bool delivered = false;
    {
      const std::lock_guard lock(state->mutex);
      if (state->sender_done) return false;
      state->sender_done = true;
      if (value && !state->receiver_gone) {
        state->value = std::move(value);
        delivered = true;
      }
      bell = state->doorbell;
    }
    if (bell) bell->ring();
    return delivered;
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// Receives the one value, or learns that the sender went without sending.
template <class T>
class OneShotReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (!state_) return;
    const std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->value.reset();
  }

  // The value, or why there is none. A value that came is handed out even past `deadline`.
  boost::asio::awaitable<Result<T, OneShotEnd>> receive_until(Clock::time_point deadline) {
    const std::shared_ptr<Doorbell> bell =
        co_await receiver_doorbell(state_->mutex, state_->doorbell);
    for (;;) {
      {
        const std::lock_guard lock(state_->mutex);
        if (state_->value) {
          Result<T, OneShotEnd> value{std::in_place_type<T>, std::move(*state_->value)};
          state_->value.reset();
          co_return value;
        }
        if (state_->sender_done) co_return OneShotEnd::sender_gone;
      }
      if (Clock::now() >= deadline) co_return OneShotEnd::timed_out;
      co_await bell->wait_until(deadline);
    }
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>{state}, OneShotReceiver<T>{state}};
}

}  // namespace vellumar::relay
