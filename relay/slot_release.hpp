#pragma once

#include "relay/relay_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumar::relay {

// Puts "peer-ready" into both Slots' queues when both are occupied. A full or closed queue only
// loses its own notice. The try-sends happen under the map's lock; they never wait.
void notify_peer_ready(const RoomMap& rooms, std::string_view room);

// Clears the Slot if it still belongs to `connection_id` (dropping its sender, which closes the
// queue once no producer holds a clone) and removes the Room when both Slots are empty.
void release_slot(const RoomMap& rooms, std::string_view room, std::size_t slot,
                  std::uint64_t connection_id);

// Body of the task that frees the Slot of a connection whose upgrade failed.
boost::asio::awaitable<void> release_task(std::string room, RoomMap rooms, std::size_t slot,
                                          std::uint64_t connection_id);

// Starts release_task detached on `executor`; nobody waits for it.
void spawn_release(const boost::asio::any_io_executor& executor, std::string room, RoomMap rooms,
                   std::size_t slot, std::uint64_t connection_id);

}  // namespace vellumar::relay
