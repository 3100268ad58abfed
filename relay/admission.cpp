/*
 * Turns an upgrade request into a claimed Slot and two callbacks, one for each way the upgrade can
 * end. The claim comes before the answer, so of two requests racing for one Slot the later gets
 * 409 instead of an upgrade. The room, slot number and connection id then travel with both
 * callbacks, which lets either the session or the release task refer to this claim.
 */
#include "relay/admission.hpp"

#include "relay/result.hpp"
#include "relay/session.hpp"
#include "relay/slot_release.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

namespace vellumar::relay {
namespace {

// Why a Slot cannot be claimed.
enum class ClaimRefusal : std::uint8_t { rooms_full, slot_taken };

Result<void, ClaimRefusal> claim_slot(const RoomMap& rooms, const std::string& room,
                                      std::size_t slot, std::uint64_t connection_id,
                                      const OutboundSender& sender, RouteKind kind) {
  // Held until the function returns: the room count, the occupancy check and the write must be one
  // step, or two requests could both find the Slot free.
  auto map = rooms->lock();
  auto found = map->find(room);
  if (found == map->end()) {
    // Only a new Room counts against the limit. With 100 rooms and a limit of 100, a request for
    // an existing Room still goes on to the Slot check.
    if (map->size() >= room_limit(kind)) return ClaimRefusal::rooms_full;
    found = map->emplace(room, Room{}).first;
  }
  Slot& place = found->second.slots.at(slot);
  if (place.occupied()) return ClaimRefusal::slot_taken;
  place.connection_id = connection_id;
  // The other end of this queue goes to the session through SessionParams.
  place.sender = sender;
  return outcome::success();
}

// The failed-upgrade callback's task: hands the Slot to a release task of its own.
boost::asio::awaitable<void> start_release(std::string room, RoomMap rooms, std::size_t slot,
                                           std::uint64_t connection_id) {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  spawn_release(executor, std::move(room), std::move(rooms), slot, connection_id);
}

}  // namespace

boost::asio::awaitable<net::Response> admit_socket(net::Request& /*request*/, std::string room,
                                                   std::string slot_text, RoomMap rooms,
                                                   PendingHooks pending_hooks, RouteKind kind,
                                                   SessionLimits limits) {
  // Checked before the claim, so a malformed request neither creates a Room nor uses up a
  // connection id.
  const std::optional<std::size_t> slot = parse_slot(slot_text);
  if (!is_valid_room_id(room) || !slot) co_return net::empty_response(400);

  const std::uint64_t connection_id = take_connection_id();
  auto [sender, receiver] = make_outbound_queue();
  // On a refusal both ends of the queue go unused.
  if (const auto claimed = claim_slot(rooms, room, *slot, connection_id, sender, kind); !claimed) {
    switch (claimed.error()) {
      case ClaimRefusal::rooms_full:
        co_return net::empty_response(503);
      case ClaimRefusal::slot_taken:
        co_return net::empty_response(409);
    }
  }

  // room and rooms are copied because on_failed below still needs them; the receiver is moved, as
  // only the session reads from it.
  SessionParams params{
      .room = room,
      .rooms = rooms,
      .queue = std::move(receiver),
      .slot = *slot,
      .connection_id = connection_id,
      .pending_hooks = kind == RouteKind::rpc ? std::move(pending_hooks) : nullptr,
      .kind = kind,
      .limits = limits,
  };

  net::WebSocketOptions options;
  options.max_message_size = kMaxWebSocketMessage;
  options.max_frame_size = kMaxWebSocketMessage;

  net::OnUpgrade on_upgrade =
      [params = std::move(params)](net::WebSocket socket) mutable -> boost::asio::awaitable<void> {
    return run_session(std::move(socket), std::move(params));
  };
  net::OnUpgradeFailed on_failed =
      [room = std::move(room), rooms = std::move(rooms), slot = *slot,
       connection_id](boost::system::error_code) mutable -> boost::asio::awaitable<void> {
    // start_release takes its arguments by value into its own coroutine frame, so the task does
    // not depend on this lambda staying alive. Moving the captures out makes the callback good for
    // one call.
    return start_release(std::move(room), std::move(rooms), slot, connection_id);
  };
  co_return net::websocket_upgrade(options, std::move(on_upgrade), std::move(on_failed));
}

}  // namespace vellumar::relay
