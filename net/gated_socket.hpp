#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/errc.hpp>

#include "net/websocket_fragment_limit.hpp"

namespace vellumar::net::detail {

// A TCP socket whose reads wait while its gate is shut: laid under the WebSocket stream, it
// stops the connection taking bytes from the peer, so that the peer meets TCP backpressure
// instead of the server queueing what it sends. It also counts the frames of each message the
// peer sends, and ends the read with an error once a message has too many (FragmentLimit).
// Used on the socket's executor only.
class GatedSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using next_layer_type = boost::asio::ip::tcp::socket;

  GatedSocket(boost::asio::ip::tcp::socket socket, std::size_t max_fragments)
      : socket_(std::move(socket)), gate_(socket_.get_executor()), fragments_(max_fragments) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  next_layer_type& next_layer() noexcept { return socket_; }

  void shut() { shut_ = true; }
  bool too_many_fragments() const { return fragments_.exceeded(); }
  // Also to be called when the socket closes, so that a waiting read ends with its error.
  void open() {
    shut_ = false;
    gate_.cancel();
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{this, buffers}, token, socket_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <class MutableBuffers>
  struct ReadOp {
    GatedSocket* self_socket;
    MutableBuffers buffers;
    bool reading = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      GatedSocket& s = *self_socket;
      if (reading) {
        if (!ec && !s.count_fragments(buffers, n)) {
          ec = boost::system::errc::make_error_code(boost::system::errc::protocol_error);
        }
        self.complete(ec, n);
        return;
      }
      if (s.shut_ && s.socket_.is_open()) {
        s.gate_.expires_at(boost::asio::steady_timer::time_point::max());
        s.gate_.async_wait(std::move(self));
        return;
      }
      reading = true;
      s.socket_.async_read_some(buffers, std::move(self));
    }
  };

  // Feeds the first `size` bytes of `buffers` to the count; false once it is exceeded.
  template <class MutableBuffers>
  bool count_fragments(const MutableBuffers& buffers, std::size_t size) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         size > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer buffer(*it);
      const std::size_t taken = std::min(size, buffer.size());
      if (!fragments_.feed(static_cast<const std::uint8_t*>(buffer.data()), taken)) return false;
      size -= taken;
    }
    return !fragments_.exceeded();
  }

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer gate_;  // a read waits on it while shut; open() wakes it
  bool shut_ = false;
  FragmentLimit fragments_;
};

// The WebSocket stream closes its transport through these, found by argument-dependent lookup.
inline void teardown(boost::beast::role_type role, GatedSocket& socket,
                     boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, socket.next_layer(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, GatedSocket& socket, TeardownHandler&& handler) {
  boost::beast::websocket::async_teardown(role, socket.next_layer(),
                                          std::forward<TeardownHandler>(handler));
}

}  // namespace vellumar::net::detail
