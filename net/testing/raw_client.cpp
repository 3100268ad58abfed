/*
 * Gives tests a bare TCP connection with bounded waits. Apart from send, which simply blocks, a
 * call starts one asynchronous operation at a time, whose handler writes into the call's local
 * variables, and run_for drives the io_context until that handler has run. On time-out run_for
 * cancels the operation but still lets the handler run, since it must not fire after those
 * variables are gone.
 */
#include "net/testing/raw_client.hpp"

#include <array>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

namespace vellumar::net::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

struct RawClient::Impl {
  asio::io_context io;
  tcp::socket socket{io};

  // Runs the io_context until `done` or the time is up; a pending operation is then cancelled
  // and allowed to finish.
  void run_for(std::chrono::milliseconds timeout, const bool& done) {
    io.restart();
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < end) {
      io.run_one_until(end);
      // A context that ran out of work stays stopped, and would return at once, until restarted.
      if (io.stopped()) io.restart();
    }
    if (!done) {
      error_code ignored;
      // The cancelled handler still sets done, so callers tell a time-out by operation_aborted or
      // a count of 0, not by the flag.
      socket.cancel(ignored);
      io.restart();
      io.run();
    }
  }
};

RawClient::RawClient(const tcp::endpoint& server, int receive_buffer)
    : impl_(std::make_unique<Impl>()) {
  impl_->socket.open(server.protocol());
  // Set between open and connect, as the TCP window scale is agreed during the handshake.
  if (receive_buffer > 0) {
    impl_->socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  }
  impl_->socket.connect(server);
}

RawClient::~RawClient() = default;

bool RawClient::send(std::string_view bytes) {
  error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

// Each round gets a full stall of its own: if 60000 of 100000 bytes go, then 20000, then none, the
// result is 80000.
std::size_t RawClient::send_until_stalled(std::string_view bytes, std::chrono::milliseconds stall) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    bool done = false;
    error_code result;
    std::size_t n = 0;
    impl_->socket.async_write_some(asio::buffer(bytes.substr(written)),
                                   [&](error_code ec, std::size_t count) {
                                     done = true;
                                     result = ec;
                                     n = count;
                                   });
    impl_->run_for(stall, done);
    written += n;
    if (result || n == 0) break;
  }
  return written;
}

std::string RawClient::read(std::size_t size, std::chrono::milliseconds timeout) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::array<char, 65536> chunk{};
  // size tells when to stop and is no cap: with 10 asked for and 25 arriving together, all 25 are
  // returned.
  while (out.size() < size) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    bool done = false;
    error_code result;
    std::size_t n = 0;
    impl_->socket.async_read_some(asio::buffer(chunk), [&](error_code ec, std::size_t count) {
      done = true;
      result = ec;
      n = count;
    });
    impl_->run_for(std::chrono::duration_cast<std::chrono::milliseconds>(end - now), done);
    out.append(chunk.data(), n);
    if (result) break;
  }
  return out;
}

bool RawClient::wait_closed(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::array<char, 65536> chunk{};
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    bool done = false;
    error_code result;
    impl_->socket.async_read_some(asio::buffer(chunk), [&](error_code ec, std::size_t) {
      done = true;
      result = ec;
    });
    impl_->run_for(std::chrono::duration_cast<std::chrono::milliseconds>(end - now), done);
    if (!done) return false;
    // An aborted read is run_for's own cancellation, so the connection was still open; other
    // errors count as ended by the server.
    if (result) return result != asio::error::operation_aborted;
  }
}

}  // namespace vellumar::net::testing
