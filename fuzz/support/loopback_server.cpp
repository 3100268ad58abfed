#include "fuzz/support/loopback_server.hpp"

#include <cstdlib>
#include <iostream>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace vellumar::fuzz {

namespace asio = boost::asio;
using asio::ip::tcp;

LoopbackServer::LoopbackServer(std::shared_ptr<const net::Router> router)
    : work_(server_io_.get_executor()), server_(server_io_.get_executor(), std::move(router)) {
  if (const auto error = server_.listen({asio::ip::address_v4::loopback(), 0})) {
    std::cerr << "cannot listen on loopback: " << error.message() << '\n';
    std::abort();
  }
  endpoint_ = server_.local_endpoint();
  server_.start();
  thread_ = std::thread([this] { server_io_.run(); });
}

LoopbackServer::~LoopbackServer() {
  server_.stop();
  work_.reset();
  server_io_.stop();
  thread_.join();
}

// libFuzzer's timer signal interrupts blocking calls in the fuzzing thread; each call below
// goes on where it was.
std::string LoopbackServer::exchange(std::string_view bytes, std::string_view after_head) {
  tcp::socket socket(client_io_);
  boost::system::error_code error;
  socket.connect(endpoint_, error);
  while (error == asio::error::interrupted || error == asio::error::already_started) {
    socket.connect(endpoint_, error);
  }
  if (error && error != asio::error::already_connected) {
    std::cerr << "cannot connect to the loopback server: " << error.message() << '\n';
    std::abort();
  }
  // The server may close before it has read everything; that is an answer, not a failure.
  std::size_t sent = 0;
  do {
    sent += asio::write(socket, asio::buffer(bytes.substr(sent)), error);
  } while (error == asio::error::interrupted);
  std::string reply;
  if (!error && !after_head.empty()) {
    do {
      asio::read_until(socket, asio::dynamic_buffer(reply), "\r\n\r\n", error);
    } while (error == asio::error::interrupted);
    sent = 0;
    while (!error && sent < after_head.size()) {
      sent += asio::write(socket, asio::buffer(after_head.substr(sent)), error);
      if (error == asio::error::interrupted) error = {};
    }
  }
  socket.shutdown(tcp::socket::shutdown_send, error);
  do {
    asio::read(socket, asio::dynamic_buffer(reply), error);
  } while (error == asio::error::interrupted);
  // A reset instead of an orderly close leaves no TIME_WAIT entry behind, so a long run does not
  // use up the ephemeral ports.
  socket.set_option(asio::socket_base::linger(true, 0), error);
  socket.close(error);
  return reply;
}

}  // namespace vellumar::fuzz
