#pragma once

#include "net/websocket.hpp"
#include "relay/outbound_queue.hpp"
#include "relay/relay_state.hpp"
#include "relay/session_limits.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vellumar::relay {

// What admission hands to the session of an admitted connection.
struct SessionParams {
  std::string room;
  RoomMap rooms;
  OutboundReceiver queue;
  std::size_t slot = 0;
  std::uint64_t connection_id = 0;
  PendingHooks pending_hooks;  // null on the channel route
  RouteKind kind = RouteKind::channel;
  SessionLimits limits = SessionLimits::for_route(RouteKind::channel);
};

// The life of one upgraded connection: announces the pairing, relays until the first ending
// (lifetime, idle time-out, closed queue, client gone or closing, failed write, rate limit, or a
// failed forward on the channel route), then frees its Slot, announces again and drops the
// connection without a Close frame. Reports nothing.
boost::asio::awaitable<void> run_session(net::WebSocket socket, SessionParams params);

}  // namespace vellumar::relay
