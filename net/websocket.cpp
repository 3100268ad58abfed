#include "net/websocket.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/websocket_impl.hpp"

namespace vellumar::net {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

Payload make_payload(std::string_view bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

Payload make_payload(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

namespace detail {

namespace {
MessageKind control_kind(websocket::frame_type kind) {
  switch (kind) {
    case websocket::frame_type::ping:
      return MessageKind::ping;
    case websocket::frame_type::pong:
      return MessageKind::pong;
    case websocket::frame_type::close:
      break;
  }
  return MessageKind::close;
}
}  // namespace

WebSocketImpl::WebSocketImpl(asio::ip::tcp::socket socket, std::size_t max_message_size_)
    : ws(std::move(socket), kMaxFragmentsPerMessage),
      wake(ws.get_executor()),
      max_message_size(max_message_size_) {
  ws.read_message_max(max_message_size);
  // One frame per message, as most peers expect.
  ws.auto_fragment(false);
  ws.control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
    ready.push_back({{}, {control_kind(kind), make_payload({payload.data(), payload.size()})}});
    if (++waiting_controls >= control_backlog) ws.next_layer().shut();
    wake.cancel();
  });
}

void WebSocketImpl::start_data_read() {
  reading = true;
  buffer.emplace(max_message_size);
  ws.async_read(*buffer, [self = shared_from_this()](error_code ec, std::size_t) {
    self->reading = false;
    if (ec) {
      self->ready.push_back({ec, {}});
      self->final_error = ec;
      if (self->ws.next_layer().too_many_fragments()) self->close_for_policy();
    } else {
      const MessageKind kind = self->ws.got_text() ? MessageKind::text : MessageKind::binary;
      // The vector moves into the shared payload: the bytes are not copied.
      Payload payload(std::make_shared<const MessageBytes>(self->buffer->take()));
      self->ready.push_back({{}, {kind, std::move(payload)}});
    }
    self->buffer.reset();
    self->wake.cancel();
  });
}

void WebSocketImpl::close_tcp_now() {
  error_code ignored;
  // Cancel before closing: on Windows a close does not always end a write that waits for a
  // peer that reads nothing (under Wine it waits on), and the cut is what ends that write.
  boost::beast::get_lowest_layer(ws).cancel(ignored);
  boost::beast::get_lowest_layer(ws).shutdown(asio::socket_base::shutdown_both, ignored);
  boost::beast::get_lowest_layer(ws).close(ignored);
  ws.next_layer().open();
  wake.cancel();
}

// The protocol library writes nothing once a read has failed, so the Close frame for a client
// past the fragment limit (1008, policy violation) is written here, straight to the socket: only
// between two frames of ours, and only if the socket takes its four bytes at once. No more is
// sent after it; the session then ends the connection.
void WebSocketImpl::close_for_policy() {
  if (writes_in_flight > 0) return;
  static constexpr std::array<std::uint8_t, 4> kPolicyClose{0x88, 0x02, 0x03, 0xf0};
  auto& socket = boost::beast::get_lowest_layer(ws);
  error_code ignored;
  socket.non_blocking(true, ignored);
  if (socket.write_some(asio::buffer(kPolicyClose), ignored) == kPolicyClose.size()) {
    socket.shutdown(asio::socket_base::shutdown_send, ignored);
  }
}

WebSocketOwner::~WebSocketOwner() {
  const auto executor = impl->ws.get_executor();
  asio::dispatch(executor, [connection = std::move(impl)] { connection->close_tcp_now(); });
}

}  // namespace detail

asio::awaitable<WsReadResult> WebSocket::read() {
  detail::WebSocketImpl& c = *owner_->impl;
  auto keep = owner_->impl;
  for (;;) {
    if (!c.ready.empty()) {
      WsReadResult result = std::move(c.ready.front());
      c.ready.pop_front();
      if (!result.error && result.message.kind != MessageKind::text &&
          result.message.kind != MessageKind::binary &&
          c.waiting_controls-- == detail::WebSocketImpl::control_backlog) {
        c.ws.next_layer().open();
      }
      co_return result;
    }
    if (c.final_error) co_return WsReadResult{*c.final_error, {}};
    if (!c.reading) c.start_data_read();
    c.wake.expires_at(asio::steady_timer::time_point::max());
    co_await c.wake.async_wait(asio::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      co_return WsReadResult{asio::error::operation_aborted, {}};
    }
  }
}

asio::awaitable<error_code> WebSocket::write(MessageKind kind, Payload payload) {
  auto connection = owner_->impl;
  detail::WebSocketImpl& c = *connection;
  if (!payload) payload = make_payload(std::string_view());
  // A write that is given up leaves a partial frame behind: the connection cannot go on.
  auto state = co_await asio::this_coro::cancellation_state;
  auto slot = state.slot();
  if (slot.is_connected()) {
    slot.assign([connection](asio::cancellation_type) { connection->close_tcp_now(); });
  }
  // Beast is not given the slot: cancellation is the close above.
  auto token = [] {
    return asio::bind_cancellation_slot(asio::cancellation_slot(),
                                        asio::as_tuple(asio::use_awaitable));
  };
  const std::string_view bytes(reinterpret_cast<const char*>(payload->data()), payload->size());
  error_code ec;
  ++c.writes_in_flight;
  switch (kind) {
    case MessageKind::text:
    case MessageKind::binary: {
      c.ws.binary(kind == MessageKind::binary);
      auto [error, written] =
          co_await c.ws.async_write(asio::buffer(payload->data(), payload->size()), token());
      ec = error;
      break;
    }
    case MessageKind::ping:
    case MessageKind::pong: {
      if (bytes.size() > websocket::ping_data::static_capacity) {
        ec = websocket::error::message_too_big;
        break;
      }
      const websocket::ping_data data(bytes.data(), bytes.size());
      auto [error] = kind == MessageKind::ping ? co_await c.ws.async_ping(data, token())
                                               : co_await c.ws.async_pong(data, token());
      ec = error;
      break;
    }
    case MessageKind::close: {
      if (bytes.size() > websocket::reason_string::static_capacity) {
        ec = websocket::error::message_too_big;
        break;
      }
      websocket::close_reason reason(websocket::close_code::normal);
      reason.reason.assign(bytes.data(), bytes.size());
      auto [error] = co_await c.ws.async_close(reason, token());
      ec = error;
      break;
    }
  }
  --c.writes_in_flight;
  if (slot.is_connected()) slot.clear();
  co_return ec;
}

void WebSocket::close_tcp() {
  asio::dispatch(owner_->impl->ws.get_executor(),
                 [connection = owner_->impl] { connection->close_tcp_now(); });
}

asio::any_io_executor WebSocket::get_executor() const {
  return owner_->impl->ws.get_executor();
}

}  // namespace vellumar::net
