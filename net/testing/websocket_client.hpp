#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "net/fields.hpp"
#include "net/testing/client_response.hpp"

namespace vellumar::net::testing {

enum class ClientMessageKind { text, binary, ping, pong, close };

struct ClientMessage {
  ClientMessageKind kind = ClientMessageKind::binary;
  std::string payload;
};

// A GET request with valid WebSocket handshake fields, for sending through Http1Client (to see
// refusals, or to vanish before the upgrade completes).
ClientRequest websocket_handshake_request(std::string target);

// A blocking WebSocket client for tests. It sees every frame the server sends, control frames
// included, as messages. Throws std::runtime_error on time-out and on an unexpected error.
class WebSocketClient {
 public:
  // Connects and performs the handshake on `target`; throws if the server does not answer 101.
  WebSocketClient(const boost::asio::ip::tcp::endpoint& server, const std::string& target,
                  std::chrono::milliseconds timeout = default_timeout);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  void send_text(std::string_view text);
  void send_binary(std::string_view bytes);
  void send_ping(std::string_view payload);
  void send_pong(std::string_view payload);
  // Close frame (normal closure); returns once the server has answered with its own Close
  // frame or ended the connection.
  void send_close();

  // The next message from the server; throws if the connection ends first.
  ClientMessage read();
  // Reads (and discards messages) until the connection ends; true if it ended within the
  // time-out.
  bool wait_closed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumar::net::testing
