/*
 * Builds the state the routes share, numbers connections and checks room ids and slot names.
 */
#include "relay/relay_state.hpp"

#include "relay/webhook_calls.hpp"

#include <algorithm>

namespace vellumar::relay {

std::atomic<std::uint64_t> next_connection_id{1};

std::uint64_t take_connection_id() {
  // Yields the number before the increment, so the first caller gets 1 and concurrent callers get
  // different numbers.
  return next_connection_id.fetch_add(1);
}

RelayState new_relay_state() {
  RelayState state;
  state.channel_rooms = new_shared_map<Room>();
  state.rpc_rooms = new_shared_map<Room>();
  state.pending_hooks = new_shared_map<ReplySender>();
  // As many as the rpc route has rooms.
  state.webhook_calls = std::make_shared<WebhookCalls>(room_limit(RouteKind::rpc));
  return state;
}

bool is_valid_room_id(std::string_view room) {
  return room.size() == kRoomIdLength && std::ranges::all_of(room, [](char c) {
           // Explicit ranges keep the test independent of the locale; bytes above 127 match none
           // of them, whether char is signed or not.
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

std::optional<std::size_t> parse_slot(std::string_view slot) {
  if (slot == "a") return 0;
  if (slot == "b") return 1;
  return std::nullopt;
}

}  // namespace vellumar::relay
