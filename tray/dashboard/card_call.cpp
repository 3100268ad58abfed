#include "tray/dashboard/card_call.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace vellumar::tray::dashboard {

namespace {

namespace asio = boost::asio;
using Outcome = std::optional<nlohmann::json>;
using OneShot = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

Outcome call_hook(const desktop::CardHook& hook, const nlohmann::json& request) {
  try {
    core::Result<nlohmann::json> result = hook(request);
    if (result) return std::move(result).value();
  } catch (...) {
    // A hook that throws failed like one that returned an error.
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<Outcome> run_card_call(BlockingPool& pool,
                                       std::shared_ptr<const desktop::CardHook> hook,
                                       nlohmann::json request, CardPermits::Running running) {
  // Room for the one result, so the pool thread never waits for a caller that has gone.
  auto result = std::make_shared<OneShot>(co_await asio::this_coro::executor, 1);
  // Shared: a pool job is copyable.
  auto held = std::make_shared<CardPermits::Running>(std::move(running));
  const bool queued = pool.submit([result, hook = std::move(hook), request = std::move(request),
                                   held = std::move(held)]() mutable {
    Outcome outcome = call_hook(*hook, request);
    held.reset();  // the call has ended, whether or not anybody still waits for it
    (void)result->try_send(boost::system::error_code{}, std::move(outcome));
  });
  if (!queued) co_return std::nullopt;
  // A cancelled wait ends at once with operation_aborted; the call runs on and its result is
  // dropped with the channel.
  co_return co_await result->async_receive(asio::use_awaitable);
}

}  // namespace vellumar::tray::dashboard
