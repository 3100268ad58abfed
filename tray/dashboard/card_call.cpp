#include "tray/dashboard/card_call.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace vellumar::tray {

namespace {

namespace asio = boost::asio;
using Outcome = std::optional<nlohmann::json>;
using Completion = asio::any_completion_handler<void(boost::system::error_code, Outcome)>;

// The awaiting coroutine's handler, completed once: by the call's end or by cancellation,
// whichever comes first. Touched only on the handler's own executor.
struct Waiter {
  std::optional<Completion> handler;
  asio::any_io_executor executor;  // the handler's
  asio::cancellation_slot slot;

  void complete(boost::system::error_code error, Outcome outcome) {
    if (!handler) return;
    Completion done = std::move(*handler);
    handler.reset();
    asio::post(executor, [done = std::move(done), error, outcome = std::move(outcome)]() mutable {
      std::move(done)(error, std::move(outcome));
    });
  }
};

Outcome call_hook(const CardHook& hook, const nlohmann::json& request) {
  try {
    Result<nlohmann::json> result = hook(request);
    if (result) return std::move(result).value();
  } catch (...) {
    // A hook that throws failed like one that returned an error.
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<Outcome> run_card_call(BlockingPool& pool, std::shared_ptr<const CardHook> hook,
                                       nlohmann::json request, CardPermits::Running running) {
  // Shared: a pool job is copyable.
  auto held = std::make_shared<CardPermits::Running>(std::move(running));
  auto start = [&pool, hook = std::move(hook), request = std::move(request),
                held = std::move(held)](auto handler) mutable {
    auto waiter = std::make_shared<Waiter>();
    waiter->slot = asio::get_associated_cancellation_slot(handler);
    waiter->executor = asio::get_associated_executor(handler);
    waiter->handler.emplace(std::move(handler));
    if (waiter->slot.is_connected()) {
      // Weak: the slot lives with the connection, which must not keep the waiter (and with it
      // the coroutine) alive.
      waiter->slot.assign([weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
        if (auto alive = weak.lock()) alive->complete(asio::error::operation_aborted, {});
      });
    }
    const bool queued = pool.submit([waiter, hook = std::move(hook), request = std::move(request),
                                     held = std::move(held)]() mutable {
      Outcome outcome = call_hook(*hook, request);
      held.reset();  // the call has ended, whether or not anybody still waits for it
      // The executor is only read here; the waiter's other members wait for the post.
      asio::post(waiter->executor, [waiter, outcome = std::move(outcome)]() mutable {
        if (waiter->handler && waiter->slot.is_connected()) waiter->slot.clear();
        waiter->complete({}, std::move(outcome));
      });
    });
    if (!queued) {
      if (waiter->slot.is_connected()) waiter->slot.clear();
      waiter->complete({}, std::nullopt);
    }
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(boost::system::error_code, Outcome)>(
      std::move(start), asio::use_awaitable);
}

}  // namespace vellumar::tray
