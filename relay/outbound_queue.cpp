/*
 * Passes messages from any number of sender copies to one receiver through a fixed ring, with one
 * mutex guarding the ring, its head and count and the closed flag. Pushing and closing change that
 * state under the lock, then ring the receiver's doorbell after releasing it. The queue closes
 * when either end goes: the last sender leaves queued messages to be drained, while the receiver
 * discards them.
 */
#include "relay/outbound_queue.hpp"

namespace vellumar::relay {

OutboundMessage OutboundMessage::peer_ready() {
  static const SharedBytes text = SharedBytes::from_string(kPeerReadyText);
  return {Kind::text, text};
}

namespace detail {

void OutboundQueueState::close(bool discard_items) {
  std::shared_ptr<Doorbell> bell;
  std::array<OutboundMessage, kOutboundQueueCapacity> discarded;
  {
    const std::lock_guard lock(mutex);
    closed = true;
    if (discard_items) {
      // Payloads are released outside the lock.
      discarded.swap(ring);
      head = 0;
      count = 0;
    }
    bell = doorbell;
  }
  if (bell) bell->ring();
}

OutboundSenderLink::~OutboundSenderLink() {
  state->close(false);
}

}  // namespace detail

bool OutboundSender::try_send(OutboundMessage message) const {
  auto& state = *link_->state;
  std::shared_ptr<Doorbell> bell;
  {
    const std::lock_guard lock(state.mutex);
    if (state.closed || state.count == kOutboundQueueCapacity) return false;
    // The next free entry lies count places after head and wraps: with head 6 and count 3, (6 + 3)
    // % 8 gives entry 1.
    state.ring[(state.head + state.count) % kOutboundQueueCapacity] = std::move(message);
    ++state.count;
    // Copied under the lock because set_doorbell() may replace it meanwhile; the copy keeps this
    // bell alive until it has rung.
    bell = state.doorbell;
  }
  if (bell) bell->ring();
  return true;
}

OutboundReceiver& OutboundReceiver::operator=(OutboundReceiver&& other) noexcept {
  if (this != &other) {
    // Without this, senders of the old queue would go on filling a ring that nobody drains.
    if (state_) state_->close(true);
    state_ = std::move(other.state_);
  }
  return *this;
}

OutboundReceiver::~OutboundReceiver() {
  if (state_) state_->close(true);
}

Result<OutboundMessage, OutboundReceiver::Poll> OutboundReceiver::try_receive() {
  const std::lock_guard lock(state_->mutex);
  if (state_->count == 0) return state_->closed ? Poll::closed : Poll::empty;
  // Moving leaves the ring's entry without a payload, so nothing stays referenced there.
  Result<OutboundMessage, Poll> taken{std::in_place_type<OutboundMessage>,
                                      std::move(state_->ring[state_->head])};
  state_->head = (state_->head + 1) % kOutboundQueueCapacity;
  --state_->count;
  return taken;
}

void OutboundReceiver::set_doorbell(std::shared_ptr<Doorbell> doorbell) {
  const std::lock_guard lock(state_->mutex);
  state_->doorbell = std::move(doorbell);
}

std::pair<OutboundSender, OutboundReceiver> make_outbound_queue() {
  auto state = std::make_shared<detail::OutboundQueueState>();
  auto link = std::make_shared<detail::OutboundSenderLink>(state);
  return {OutboundSender{std::move(link)}, OutboundReceiver{std::move(state)}};
}

}  // namespace vellumar::relay
