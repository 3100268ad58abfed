/*
 * Tells both Slots of a Room that they are paired, and gives back the Slot one connection holds.
 * Each call looks the Room up by name under the map's lock, so a Room that is already gone is
 * skipped in silence. The spawned task goes through the same release as a direct call.
 */
#include "relay/slot_release.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <optional>
#include <utility>

namespace vellumar::relay {

void notify_peer_ready(const RoomMap& rooms, std::string_view room) {
  auto map = rooms->lock();
  const auto found = map->find(room);
  if (found == map->end()) return;
  auto& slots = found->second.slots;
  if (!slots[0].occupied() || !slots[1].occupied()) return;
  for (auto& slot : slots) {
    // A full or closed queue drops this notice; the other Slot is still served.
    (void)slot.sender->try_send(OutboundMessage::peer_ready());
  }
}

void release_slot(const RoomMap& rooms, std::string_view room, std::size_t slot,
                  std::uint64_t connection_id) {
  // The sender is dropped after the lock, so closing its queue never runs under it.
  std::optional<OutboundSender> released;
  {
    auto map = rooms->lock();
    const auto found = map->find(room);
    if (found == map->end()) return;
    Slot& place = found->second.slots.at(slot);
    // A release may come late: if connection 5 has left and 9 now holds the Slot, a release for 5
    // finds another number and leaves 9's sender alone.
    if (place.occupied() && place.connection_id == connection_id) {
      released.swap(place.sender);
    }
    if (found->second.empty()) map->erase(found);
  }
}

// Taken by value, so the coroutine owns the name and the map handle after spawn_release has
// returned.
boost::asio::awaitable<void> release_task(std::string room, RoomMap rooms, std::size_t slot,
                                          std::uint64_t connection_id) {
  release_slot(rooms, room, slot, connection_id);
  co_return;
}

void spawn_release(const boost::asio::any_io_executor& executor, std::string room, RoomMap rooms,
                   std::size_t slot, std::uint64_t connection_id) {
  boost::asio::co_spawn(executor,
                        release_task(std::move(room), std::move(rooms), slot, connection_id),
                        boost::asio::detached);
}

}  // namespace vellumar::relay
