#pragma once

// The webhook trigger: POST "/v1/persona/{room}/{vault}/{persona}/automation/trigger" hands a
// persona automation request to the rpc client in slot "a" of the room and answers with its
// reply. The route table registers it as
//
//   router->route("POST", "/v1/persona/{room}/{vault}/{persona}/automation/trigger",
//                 [state, limits](net::Request& request, const net::PathParams& path) {
//                   return trigger_call(request, path, state, limits.reply_timeout);
//                 });

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/fields.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "relay/relay_state.hpp"
#include "relay/session_limits.hpp"

namespace vellumar::relay {

// Route handler: takes the three path segments, the headers and the body out of the request.
boost::asio::awaitable<net::Response> trigger_call(
    net::Request& request, const net::PathParams& path, RelayState state,
    std::chrono::steady_clock::duration reply_timeout = kTriggerReplyTimeout);

// Validates the call, queues the request envelope to slot "a" of the rpc room, waits up to
// `reply_timeout` for the reply and turns it into the webhook's answer. If the caller goes away
// while the call waits, the call's entry in `PendingHooks` is removed all the same, so the room
// takes new calls. The call keeps its room's place in `state.webhook_calls` until its answer is
// out: until then the room's next call is answered 409 as if this one still waited.
boost::asio::awaitable<net::Response> trigger_automation(
    std::string room, std::string vault, std::string persona, RelayState state, net::Fields headers,
    std::string body, std::chrono::steady_clock::duration reply_timeout = kTriggerReplyTimeout);

}  // namespace vellumar::relay
