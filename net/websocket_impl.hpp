#pragma once

// The connection behind WebSocket handles; used by the server to build one after an upgrade.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/gated_socket.hpp"
#include "net/message_buffer.hpp"
#include "net/websocket.hpp"

namespace vellumar::net::detail {

// Lives while a handle or an operation needs it. Control frames arrive through Beast's control
// callback during a data read that may still be waiting for a data frame, so a data read runs
// in the background and read() takes whichever comes first from `ready`. Once a few control
// frames wait there, the socket stops reading until read() takes them: a peer that sends pongs
// while nobody reads otherwise grew the queue by gigabytes in seconds.
struct WebSocketImpl : std::enable_shared_from_this<WebSocketImpl> {
  using Stream = boost::beast::websocket::stream<GatedSocket>;
  // Beast still hands over what its read buffer (1,536 bytes) holds after the gate shuts.
  static constexpr std::size_t control_backlog = 8;

  WebSocketImpl(boost::asio::ip::tcp::socket socket, std::size_t max_message_size);

  void start_data_read();
  void close_tcp_now();
  void close_for_policy();

  Stream ws;
  boost::asio::steady_timer wake;    // a waiting read() sleeps on it; cancel() wakes it
  std::deque<WsReadResult> ready;    // control frames and finished data reads, in order
  std::size_t waiting_controls = 0;  // control frames in `ready`
  std::size_t writes_in_flight = 0;  // a frame of ours may be half written
  bool reading = false;              // a background data read is outstanding
  std::optional<boost::system::error_code> final_error;  // after it, nothing more arrives
  std::optional<MessageBuffer> buffer;                   // the data message being read
  std::size_t max_message_size;
};

// The shared owner of all handles of one connection: its end closes the TCP connection.
struct WebSocketOwner {
  explicit WebSocketOwner(std::shared_ptr<WebSocketImpl> connection)
      : impl(std::move(connection)) {}
  ~WebSocketOwner();
  WebSocketOwner(const WebSocketOwner&) = delete;
  WebSocketOwner& operator=(const WebSocketOwner&) = delete;
  std::shared_ptr<WebSocketImpl> impl;
};

}  // namespace vellumar::net::detail
