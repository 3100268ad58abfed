#pragma once

#include "relay/oneshot.hpp"
#include "relay/outbound_queue.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellumar::relay {

// Lets a map keyed by owned text be searched with a string_view, without a temporary string.
struct RoomIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept {
    return std::hash<std::string_view>{}(key);
  }
};

// A map from room id to Value behind its own mutex. The lock is held only for map work and
// non-blocking try-sends, never across a wait, and never together with another map's lock.
template <class Value>
class SharedMap {
 public:
  using Map = std::unordered_map<std::string, Value, RoomIdHash, std::equal_to<>>;

  // Exclusive access to the map while it lives.
  class Locked {
   public:
    explicit Locked(SharedMap& owner) : lock_(owner.mutex_), map_(owner.map_) {}
    Map& operator*() const { return map_; }
    Map* operator->() const { return &map_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Map& map_;
  };

  Locked lock() { return Locked{*this}; }

 private:
  std::mutex mutex_;
  Map map_;
};

// A new, empty map behind its own mutex, reached through a shared handle.
template <class Value>
std::shared_ptr<SharedMap<Value>> new_shared_map() {
  return std::make_shared<SharedMap<Value>>();
}

// One of the two places of a Room. Occupied while it holds the sender of its connection's queue;
// `connection_id` means something only then.
struct Slot {
  std::uint64_t connection_id = 0;
  std::optional<OutboundSender> sender;

  bool occupied() const { return sender.has_value(); }
};

// Index 0 is slot "a", index 1 slot "b". Present in its map exactly while a Slot is occupied.
struct Room {
  std::array<Slot, 2> slots;

  bool empty() const { return !slots[0].occupied() && !slots[1].occupied(); }
};

using RoomMap = std::shared_ptr<SharedMap<Room>>;

// The reply of the rpc client in slot "a" to a waiting webhook call.
using ReplyBytes = std::vector<std::uint8_t>;
using ReplySender = OneShotSender<ReplyBytes>;
using ReplyReceiver = OneShotReceiver<ReplyBytes>;
inline std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  return make_oneshot<ReplyBytes>();
}

// Webhook calls waiting for a reply, by rpc room id; at most one per room.
using PendingHooks = std::shared_ptr<SharedMap<ReplySender>>;

class WebhookCalls;

// Everything the routes share. Copies share the three maps and the webhook calls.
struct RelayState {
  RoomMap channel_rooms;
  RoomMap rpc_rooms;
  PendingHooks pending_hooks;
  // Calls whose answers are not out yet (relay/webhook_calls.hpp).
  std::shared_ptr<WebhookCalls> webhook_calls;
};

// In this order: channel rooms, rpc rooms, pending hooks; then the webhook calls.
RelayState new_relay_state();

enum class RouteKind : std::uint8_t { channel = 0, rpc = 1 };

// 4 channel Rooms, 8 rpc Rooms.
constexpr std::size_t room_limit(RouteKind kind) {
  return 4 * (static_cast<std::size_t>(kind) + 1);
}

// Numbers admitted connections process-wide, from 1; one number per admission that passed
// validation, whether or not it is then refused.
extern std::atomic<std::uint64_t> next_connection_id;
std::uint64_t take_connection_id();

inline constexpr std::size_t kRoomIdLength = 43;

// Exactly 43 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_room_id(std::string_view room);

// "a" is 0, "b" is 1; anything else is not a slot.
std::optional<std::size_t> parse_slot(std::string_view slot);

}  // namespace vellumar::relay
