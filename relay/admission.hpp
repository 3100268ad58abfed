#pragma once

#include "net/request.hpp"
#include "net/response.hpp"
#include "relay/relay_state.hpp"
#include "relay/session_limits.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>

namespace vellumar::relay {

// Both size limits of every admitted WebSocket connection.
inline constexpr std::size_t kMaxWebSocketMessage = 32U * 1024U * 1024U;

// Admits one WebSocket upgrade request into a Slot of a Room: 400 for a bad room id or slot,
// 503 when a new Room would pass the route's room limit, 409 when the Slot is taken; otherwise
// claims the Slot and answers with the upgrade. The upgraded connection runs its session; a
// failed upgrade frees the Slot. `pending_hooks` is given on the rpc route only.
boost::asio::awaitable<net::Response> admit_socket(net::Request& request, std::string room,
                                                   std::string slot, RoomMap rooms,
                                                   PendingHooks pending_hooks, RouteKind kind,
                                                   SessionLimits limits);

}  // namespace vellumar::relay
