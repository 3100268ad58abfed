/*
 * Drives an asynchronous WebSocket connection from blocking test code. Each operation hands a
 * coroutine to Impl::run(), which blocks on the client's own io_context under one timeout and
 * gives back the result, and the callers turn errors into exceptions. The constructor connects,
 * performs the handshake and only then fills ws, which the sends and reads dereference. The
 * destructor drops ws first and then runs the handlers left on the context.
 */
#include "net/testing/websocket_client.hpp"

#include <limits>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/testing/run_blocking.hpp"
#include "net/websocket.hpp"
#include "net/websocket_impl.hpp"

namespace vellumar::net::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

ClientRequest websocket_handshake_request(std::string target) {
  return {"GET",
          std::move(target),
          {{"Connection", "Upgrade"},
           {"Upgrade", "websocket"},
           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
           {"Sec-WebSocket-Version", "13"}},
          {}};
}

// The client side reuses the server's connection type: Beast picks the client role from the
// handshake, and the same background read surfaces the server's control frames as messages.
struct WebSocketClient::Impl {
  // Declared first so that it is destroyed last, after the connection and the WebSocket whose
  // socket uses it.
  asio::io_context io;
  std::chrono::milliseconds timeout{};
  std::shared_ptr<net::detail::WebSocketImpl> connection;
  std::optional<WebSocket> ws;

  template <typename T>
  T run(asio::awaitable<T> task) {
    return detail::run_blocking(io, std::move(task), timeout, [this] {
      if (connection) connection->close_tcp_now();
    });
  }

  void send(MessageKind kind, std::string_view bytes) {
    const error_code ec = run(ws->write(kind, make_payload(bytes)));
    if (ec) throw std::runtime_error("WebSocket write failed: " + ec.message());
  }
};

WebSocketClient::WebSocketClient(const tcp::endpoint& server, const std::string& target,
                                 std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
  tcp::socket socket(impl_->io);
  socket.connect(server);
  impl_->connection = std::make_shared<net::detail::WebSocketImpl>(
      std::move(socket), std::numeric_limits<std::uint32_t>::max());
  // The lambda captures nothing and takes path by value, so the string lives in the coroutine
  // frame and not in a closure that could die before the coroutine ends.
  const error_code ec = impl_->run([](Impl& impl, std::string path) -> asio::awaitable<error_code> {
    auto [error] = co_await impl.connection->ws.async_handshake(
        "localhost", path, asio::as_tuple(asio::use_awaitable));
    co_return error;
  }(*impl_, target));
  if (ec) throw std::runtime_error("WebSocket handshake failed: " + ec.message());
  impl_->ws.emplace(std::make_shared<net::detail::WebSocketOwner>(impl_->connection));
}

WebSocketClient::~WebSocketClient() {
  // Let the connection's close run before the io_context goes away.
  impl_->ws.reset();
  // A context that ran out of work stays stopped, and poll() would then return without running
  // anything; restart() clears that state.
  impl_->io.restart();
  impl_->io.poll();
}

void WebSocketClient::send_text(std::string_view text) {
  impl_->send(MessageKind::text, text);
}
void WebSocketClient::send_binary(std::string_view bytes) {
  impl_->send(MessageKind::binary, bytes);
}
void WebSocketClient::send_ping(std::string_view payload) {
  impl_->send(MessageKind::ping, payload);
}
void WebSocketClient::send_pong(std::string_view payload) {
  impl_->send(MessageKind::pong, payload);
}

void WebSocketClient::send_close() {
  // Beast's close waits for the answering Close frame; a server that ends the connection
  // instead (without answering) is no error here.
  const error_code ec = impl_->run(impl_->ws->write(MessageKind::close, make_payload("")));
  if (ec && ec != boost::asio::error::eof && ec != boost::asio::error::connection_reset &&
      ec != boost::beast::websocket::error::closed) {
    throw std::runtime_error("WebSocket close failed: " + ec.message());
  }
}

ClientMessage WebSocketClient::read() {
  WsReadResult result = impl_->run(impl_->ws->read());
  if (result.error) throw std::runtime_error("WebSocket read ended: " + result.error.message());
  const auto& bytes = *result.message.payload;
  ClientMessage message;
  // Converts by number, so both enums must keep their kinds in the same order; ping, for instance,
  // is 2 in ClientMessageKind.
  message.kind = static_cast<ClientMessageKind>(result.message.kind);
  message.payload.assign(bytes.begin(), bytes.end());
  return message;
}

bool WebSocketClient::wait_closed() {
  try {
    // One run() covers the whole loop, so the timeout bounds all the reads together, however many
    // messages arrive. Any read error counts as the end; a runtime_error from run() gives false.
    return impl_->run([](Impl& impl) -> asio::awaitable<bool> {
      for (;;) {
        WsReadResult result = co_await impl.ws->read();
        if (result.error) co_return true;
      }
    }(*impl_));
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace vellumar::net::testing
