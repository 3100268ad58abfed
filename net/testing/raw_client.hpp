#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace vellumar::net::testing {

// A bare TCP connection for tests that misbehave on purpose: trickle bytes, stop reading, or
// stop answering. Nothing here throws once connected.
class RawClient {
 public:
  // `receive_buffer` above zero shrinks the socket's receive buffer, so that a client that does
  // not read stops the server's writes soon.
  explicit RawClient(const boost::asio::ip::tcp::endpoint& server, int receive_buffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Writes all bytes; false if the connection failed (closed or reset by the server).
  bool send(std::string_view bytes);
  // Writes what the connection takes until it takes nothing more for `stall`; returns the
  // count written. Tells whether the server reads.
  std::size_t send_until_stalled(std::string_view bytes, std::chrono::milliseconds stall);
  // Reads (and keeps) what arrives until `size` bytes are in, the server closes, or `timeout`
  // passes.
  std::string read(std::size_t size, std::chrono::milliseconds timeout);
  // Reads and drops what arrives; true once the server has closed or reset the connection,
  // false if it is still open after `timeout`.
  bool wait_closed(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumar::net::testing
