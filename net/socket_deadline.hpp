#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vellumar::net::detail {

// Closes a socket once its deadline passes, as Beast's tcp_stream::expires_after does: the
// operation then pending ends with an error, and so does every later one. Used on the socket's
// own executor only; must not outlive the socket.
class SocketDeadline {
 public:
  explicit SocketDeadline(boost::asio::ip::tcp::socket& socket)
      : state_(std::make_shared<State>(&socket)), timer_(socket.get_executor()) {}
  ~SocketDeadline() { state_->socket = nullptr; }
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  void expires_after(std::chrono::steady_clock::duration duration) {
    const std::uint64_t armed = ++state_->generation;
    timer_.expires_after(duration);
    timer_.async_wait([state = state_, armed](boost::system::error_code ec) {
      // A handler already queued when the deadline moved belongs to an older one.
      if (ec || state->socket == nullptr || state->generation != armed) return;
      state->expired = true;
      boost::system::error_code ignored;
      state->socket->close(ignored);
    });
  }
  void expires_never() {
    ++state_->generation;
    timer_.cancel();
  }
  bool expired() const { return state_->expired; }

 private:
  struct State {
    explicit State(boost::asio::ip::tcp::socket* s) : socket(s) {}
    boost::asio::ip::tcp::socket* socket;
    std::uint64_t generation = 0;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
  boost::asio::steady_timer timer_;
};

}  // namespace vellumar::net::detail
