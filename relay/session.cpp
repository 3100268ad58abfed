#include "relay/session.hpp"

#include "relay/doorbell.hpp"
#include "relay/slot_release.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <utility>

namespace vellumar::relay {
namespace {

using Clock = std::chrono::steady_clock;

// What the session and its helpers share. Everything here is used on the connection's strand
// only, so it needs no lock; the shared handle keeps it alive for late timer handlers.
struct SessionShared {
  SessionShared(net::WebSocket socket, const boost::asio::any_io_executor& executor)
      : control(std::move(socket)),
        session_bell(std::make_shared<Doorbell>(executor)),
        message_taken(executor) {}

  net::WebSocket control;  // for ending the connection; the halves do the reading and writing
  std::shared_ptr<Doorbell> session_bell;
  // One client message at a time, from the reader task to the session.
  std::optional<net::WsReadResult> client_message;
  Doorbell message_taken;
  bool stopped = false;
  bool write_pending = false;
};

// Reads client messages on its own, so that the session can wait for its queue, its deadlines
// and its client at once without cancelling a read.
boost::asio::awaitable<void> read_client(net::WebSocketReader reader,
                                         std::shared_ptr<SessionShared> shared) {
  for (;;) {
    net::WsReadResult result = co_await reader.read();
    if (shared->stopped) co_return;
    const bool ended = static_cast<bool>(result.error);
    shared->client_message = std::move(result);
    shared->session_bell->ring();
    if (ended) co_return;
    while (shared->client_message && !shared->stopped) co_await shared->message_taken.wait();
    if (shared->stopped) co_return;
  }
}

std::minstd_rand& rotation_source() {
  thread_local std::minstd_rand source{std::random_device{}()};
  return source;
}

class Session {
 public:
  Session(net::WebSocket socket, SessionParams params)
      : executor_(socket.get_executor()),
        params_(std::move(params)),
        limits_(params_.limits),
        shared_(std::make_shared<SessionShared>(socket, executor_)),
        halves_(std::move(socket).split()),
        write_timer_(executor_) {}

  boost::asio::awaitable<void> run() {
    notify_peer_ready(params_.rooms, params_.room);
    params_.queue.set_doorbell(shared_->session_bell);
    boost::asio::co_spawn(executor_, read_client(std::move(halves_.first), shared_),
                          boost::asio::detached);

    const Clock::time_point started = Clock::now();
    lifetime_end_ = started + limits_.lifetime;
    idle_end_ = started + limits_.idle_timeout;
    window_start_ = started;
    window_count_ = 0;

    while (co_await next_step()) {
    }

    release_slot(params_.rooms, params_.room, params_.slot, params_.connection_id);
    notify_peer_ready(params_.rooms, params_.room);
    shared_->stopped = true;
    shared_->message_taken.ring();
    shared_->control.close_tcp();
  }

 private:
  enum class Event : std::uint8_t { none, lifetime, idle, queue, queue_closed, client };

  // Waits for the first of the four events, tried in rotation from a random one, and handles
  // it. False when the session ends. Not an asio parallel_group over channels: it cancels the
  // losing receives, and in Boost 1.81 that leaves a channel refusing later sends (see Doorbell).
  boost::asio::awaitable<bool> next_step() {
    for (;;) {
      OutboundMessage item;
      const Event event = poll(item);
      switch (event) {
        case Event::lifetime:
        case Event::idle:
        case Event::queue_closed:
          co_return false;
        case Event::queue:
          co_return co_await deliver(std::move(item));
        case Event::client:
          co_return co_await on_client();
        case Event::none:
          break;
      }
      if (shared_->session_bell->take_ring()) continue;
      co_await shared_->session_bell->wait_until(std::min(lifetime_end_, idle_end_));
    }
  }

  // `item` receives the queue's message on Event::queue.
  Event poll(OutboundMessage& item) {
    const Clock::time_point now = Clock::now();
    const auto first = static_cast<unsigned>(rotation_source()() % 4U);
    for (unsigned i = 0; i < 4; ++i) {
      switch ((first + i) % 4U) {
        case 0:
          if (now >= lifetime_end_) return Event::lifetime;
          break;
        case 1:
          if (now >= idle_end_) return Event::idle;
          break;
        case 2: {
          Result<OutboundMessage, OutboundReceiver::Poll> received = params_.queue.try_receive();
          if (received) {
            item = std::move(received).value();
            return Event::queue;
          }
          if (received.error() == OutboundReceiver::Poll::closed) return Event::queue_closed;
          break;
        }
        default:
          if (shared_->client_message) return Event::client;
          break;
      }
    }
    return Event::none;
  }

  boost::asio::awaitable<bool> deliver(OutboundMessage item) {
    idle_end_ = Clock::now() + limits_.idle_timeout;
    const net::MessageKind kind = item.kind == OutboundMessage::Kind::text
                                      ? net::MessageKind::text
                                      : net::MessageKind::binary;
    net::Payload payload = item.payload.payload();
    co_return co_await write(kind, std::move(payload));
  }

  // One write to the client within the write time-out; a write that takes longer has its
  // connection cut, which ends the write with an error.
  boost::asio::awaitable<bool> write(net::MessageKind kind, net::Payload payload) {
    shared_->write_pending = true;
    write_timer_.expires_after(limits_.write_timeout);
    write_timer_.async_wait([shared = shared_](boost::system::error_code error) {
      if (!error && shared->write_pending) shared->control.close_tcp();
    });
    const boost::system::error_code error = co_await halves_.second.write(kind, std::move(payload));
    shared_->write_pending = false;
    write_timer_.cancel();
    co_return !error;
  }

  boost::asio::awaitable<bool> on_client() {
    net::WsReadResult result = std::move(*shared_->client_message);
    shared_->client_message.reset();
    shared_->message_taken.ring();
    if (result.error) co_return false;

    const Clock::time_point now = Clock::now();
    idle_end_ = now + limits_.idle_timeout;
    if (now - window_start_ >= limits_.rate_window) {
      window_start_ = Clock::now();
      window_count_ = 1;
    } else if (++window_count_ > limits_.messages_per_window) {
      co_return false;
    }

    net::WsMessage& message = result.message;
    switch (message.kind) {
      case net::MessageKind::text:
      case net::MessageKind::pong:
        co_return true;
      case net::MessageKind::close:
        co_return false;
      case net::MessageKind::ping:
        co_return co_await write(net::MessageKind::pong, std::move(message.payload));
      case net::MessageKind::binary:
        co_return route(SharedBytes::from_payload(std::move(message.payload)));
    }
    co_return false;
  }

  bool route(const SharedBytes& payload) {
    if (params_.kind == RouteKind::rpc && params_.pending_hooks) {
      if (params_.slot == 0) {
        if (hand_to_waiting_call(payload)) return true;
      } else if (call_waiting()) {
        return true;  // dropped: the room's slot "a" owes a webhook reply
      }
    }
    if (forward(payload)) return true;
    return !limits_.failed_forward_ends_session;
  }

  // The reply to a waiting webhook call is the one copy of a payload.
  bool hand_to_waiting_call(const SharedBytes& payload) {
    auto hooks = params_.pending_hooks->lock();
    const auto found = hooks->find(params_.room);
    if (found == hooks->end()) return false;
    ReplySender reply = std::move(found->second);
    hooks->erase(found);
    (void)reply.send(payload.to_vector());  // a call that stopped waiting discards it
    return true;
  }

  bool call_waiting() {
    auto hooks = params_.pending_hooks->lock();
    return hooks->contains(params_.room);
  }

  bool forward(const SharedBytes& payload) {
    std::optional<OutboundSender> peer;
    {
      auto rooms = params_.rooms->lock();
      const auto found = rooms->find(params_.room);
      if (found != rooms->end()) peer = found->second.slots.at(1 - params_.slot).sender;
    }
    return peer && peer->try_send(OutboundMessage::binary(payload));
  }

  boost::asio::any_io_executor executor_;
  SessionParams params_;
  SessionLimits limits_;
  std::shared_ptr<SessionShared> shared_;
  std::pair<net::WebSocketReader, net::WebSocketWriter> halves_;
  boost::asio::steady_timer write_timer_;
  Clock::time_point lifetime_end_;
  Clock::time_point idle_end_;
  Clock::time_point window_start_;
  std::uint32_t window_count_ = 0;
};

}  // namespace

boost::asio::awaitable<void> run_session(net::WebSocket socket, SessionParams params) {
  Session session(std::move(socket), std::move(params));
  co_await session.run();
}

}  // namespace vellumar::relay
