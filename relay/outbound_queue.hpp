#pragma once

#include "relay/doorbell.hpp"
#include "relay/result.hpp"
#include "relay/shared_bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace vellumar::relay {

inline constexpr std::size_t kOutboundQueueCapacity = 8;
inline constexpr std::string_view kPeerReadyText = "peer-ready";

// One WebSocket message waiting to be written to a client.
struct OutboundMessage {
  enum class Kind : std::uint8_t { text, binary };

  Kind kind = Kind::binary;
  SharedBytes payload;

  // Every notice shares one immutable buffer.
  static OutboundMessage peer_ready();
  static OutboundMessage binary(SharedBytes bytes) { return {Kind::binary, std::move(bytes)}; }
};

namespace detail {
// Not an asio concurrent_channel: in Boost 1.81 a receive cancelled at its deadline leaves a
// buffered channel refusing every later try_send, and the session's wait ends at deadlines.
struct OutboundQueueState {
  std::mutex mutex;
  std::array<OutboundMessage, kOutboundQueueCapacity> ring;
  std::size_t head = 0;
  std::size_t count = 0;
  bool closed = false;
  std::shared_ptr<Doorbell> doorbell;

  void close(bool discard_items);
};

// The last copy of a sender closes the queue when it goes.
struct OutboundSenderLink {
  explicit OutboundSenderLink(std::shared_ptr<OutboundQueueState> s) : state(std::move(s)) {}
  ~OutboundSenderLink();
  OutboundSenderLink(const OutboundSenderLink&) = delete;
  OutboundSenderLink& operator=(const OutboundSenderLink&) = delete;
  std::shared_ptr<OutboundQueueState> state;
};
}  // namespace detail

class OutboundReceiver;

// Sending end of a connection's outbound queue. Copies are clones of one sending end; the queue
// closes when the last copy is dropped. Safe to use from any thread.
class OutboundSender {
 public:
  // Never waits: false at once when the queue holds kOutboundQueueCapacity messages or is closed.
  bool try_send(OutboundMessage message) const;

 private:
  friend std::pair<OutboundSender, OutboundReceiver> make_outbound_queue();
  explicit OutboundSender(std::shared_ptr<detail::OutboundSenderLink> link)
      : link_(std::move(link)) {}
  std::shared_ptr<detail::OutboundSenderLink> link_;
};

// Receiving end, owned by one session. Dropping it closes the queue and discards what is queued.
class OutboundReceiver {
 public:
  // Why try_receive() handed out nothing.
  enum class Poll : std::uint8_t { empty, closed };

  OutboundReceiver(OutboundReceiver&&) noexcept = default;
  OutboundReceiver& operator=(OutboundReceiver&& other) noexcept;
  ~OutboundReceiver();

  // Never waits. Items queued before the last sender went are still handed out before `closed`.
  // The message is moved out of the ring into the result: nothing is copied.
  Result<OutboundMessage, Poll> try_receive();

  // Rung on every push and on closure, so a task that waits on several sources can share one bell.
  void set_doorbell(std::shared_ptr<Doorbell> doorbell);

 private:
  friend std::pair<OutboundSender, OutboundReceiver> make_outbound_queue();
  explicit OutboundReceiver(std::shared_ptr<detail::OutboundQueueState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::OutboundQueueState> state_;
};

// A new open queue with capacity kOutboundQueueCapacity.
std::pair<OutboundSender, OutboundReceiver> make_outbound_queue();

}  // namespace vellumar::relay
