#pragma once

#include "tray/dashboard/blocking_pool.hpp"
#include "tray/dashboard/card_permits.hpp"
#include "tray/desktop/shared.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace vellumar::tray::dashboard {

// Runs the hook with the request on the pool and waits for it without holding up the event
// loop. The result, or nothing when the hook failed, threw or could not be run. Cancelling the
// awaiting coroutine ends the wait at once (operation_aborted); the call itself goes on to its
// end on the pool and its result is dropped; `running` is held until that end.
boost::asio::awaitable<std::optional<nlohmann::json>> run_card_call(
    BlockingPool& pool, std::shared_ptr<const desktop::CardHook> hook, nlohmann::json request,
    CardPermits::Running running);

}  // namespace vellumar::tray::dashboard
