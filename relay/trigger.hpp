#pragma once

// The webhook trigger: POST "/v1/persona/{room}/{vault}/{persona}/automation/trigger" hands a
// persona automation request to the rpc client in slot "a" of the room and answers with its
// reply. The route table registers it as
//
//   router->route("POST", "/v1/persona/{room}/{vault}/{persona}/automation/trigger",
//                 [state](net::Request& request, const net::PathParams& path) {
//                   return trigger_call(request, path, state);
//                 });

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/fields.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "relay/relay_state.hpp"

namespace vellumar::relay {

// How long a call waits for the client's reply.
inline constexpr std::chrono::seconds kTriggerReplyTimeout{15};

// Route handler: takes the three path segments, the headers and the body out of the request.
boost::asio::awaitable<net::Response> trigger_call(net::Request& request,
                                                   const net::PathParams& path, RelayState state);

// Validates the call, queues the request envelope to slot "a" of the rpc room, waits for the
// reply and turns it into the webhook's answer. If the caller goes away while the call waits,
// the call's entry in `PendingHooks` is removed all the same, so the room takes new calls.
boost::asio::awaitable<net::Response> trigger_automation(std::string room, std::string vault,
                                                         std::string persona, RelayState state,
                                                         net::Fields headers, std::string body);

}  // namespace vellumar::relay
