#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/connections.hpp"
#include "net/websocket_impl.hpp"

namespace vellumar::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool is_length_field(std::string_view name) {
  return iequals(name, "content-length") || iequals(name, "transfer-encoding");
}

// Status line, the response's fields, content-length and, when closing, "connection: close".
void write_head(std::string& head, const Response& response, std::size_t body_size, bool close) {
  head.clear();
  head += "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  const auto reason = http::obsolete_reason(http::int_to_status(response.status));
  head.append(reason.data(), reason.size());
  head += "\r\n";
  for (const auto& field : response.fields) {
    if (is_length_field(field.name)) continue;
    head += field.name;
    head += ": ";
    head += field.value;
    head += "\r\n";
  }
  // No length on 1xx and 204 answers.
  if (response.status >= 200 && response.status != 204) {
    head += "content-length: ";
    head += std::to_string(body_size);
    head += "\r\n";
  }
  if (close) head += "connection: close\r\n";
  head += "\r\n";
}

// `head` is the connection's buffer for the head, reused from answer to answer.
asio::awaitable<error_code> write_response(tcp::socket& socket, std::string& head,
                                           const Response& response, bool head_only, bool close) {
  const std::string_view body = response.payload();
  write_head(head, response, body.size(), close);
  const std::array<asio::const_buffer, 2> buffers{
      asio::buffer(head),
      head_only ? asio::const_buffer() : asio::buffer(body.data(), body.size())};
  auto [ec, n] = co_await asio::async_write(socket, buffers, use_tuple);
  co_return ec;
}

// Closes after the last answer without losing it: stop sending, then take in (and drop) what
// the client still sends for a while, so that closing does not reset the connection under an
// answer the client has not read yet.
asio::awaitable<void> linger_close(tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer limit(socket.get_executor(), std::chrono::seconds(5));
  auto drain = [&socket]() -> asio::awaitable<void> {
    std::array<char, 16384> sink{};
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
      if (ec) co_return;
    }
  };
  co_await (drain() || limit.async_wait(use_tuple));
  socket.close(ignored);
}

// What a handler run shares with the connection that waits for it.
struct HandlerRun {
  explicit HandlerRun(const asio::any_io_executor& executor) : done(executor) {
    done.expires_at(asio::steady_timer::time_point::max());
  }
  std::optional<Response> response;
  asio::steady_timer done;  // cancelled when the response is there
  asio::cancellation_signal cancel;
};

// Reads ahead while a handler runs: what arrives is kept in `buffer` for the next request (up to
// a bound, then reading pauses); returns when the client has closed or reset the connection.
asio::awaitable<void> watch_for_hangup(tcp::socket& socket, boost::beast::flat_buffer& buffer) {
  constexpr std::size_t read_ahead_limit = 65536;
  for (;;) {
    if (buffer.size() >= read_ahead_limit) {
      asio::steady_timer idle(socket.get_executor(), asio::steady_timer::time_point::max());
      co_await idle.async_wait(use_tuple);
      co_return;
    }
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(4096), use_tuple);
    if (ec) co_return;
    buffer.commit(n);
  }
}

asio::awaitable<void> run_into(std::shared_ptr<HandlerRun> run, const Router& router,
                               Request& request) {
  Response response = co_await run_router(router, request);
  run->response.emplace(std::move(response));
  run->done.cancel();
}

// Runs the router. A handler that has to wait is cancelled when the client goes away meanwhile
// (`hung_up` is then set); its response is still awaited, so that an upgrade can fail properly.
asio::awaitable<Response> run_watched(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                      const Router& router, Request& request, bool& hung_up) {
  const auto executor = co_await asio::this_coro::executor;
  auto run = std::make_shared<HandlerRun>(executor);
  // The task runs inline up to the handler's first wait, so a handler that never waits is done
  // when co_spawn returns.
  asio::co_spawn(executor, run_into(run, router, request),
                 asio::bind_cancellation_slot(run->cancel.slot(),
                                              [run, executor](const std::exception_ptr&) mutable {
                                                // The task still uses `cancel` while it winds down
                                                // after this call.
                                                asio::post(executor, [keep = std::move(run)] {});
                                              }));
  while (!run->response) {
    if (hung_up) {
      co_await run->done.async_wait(use_tuple);
      continue;
    }
    auto outcome = co_await (run->done.async_wait(use_tuple) || watch_for_hangup(socket, buffer));
    if (outcome.index() == 1) {
      hung_up = true;
      run->cancel.emit(asio::cancellation_type::terminal);
    }
  }
  co_return std::move(*run->response);
}

Request to_request(http::request<http::string_body>& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.fields.reserve(8);
  for (const auto& field : message) {
    request.fields.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return request;
}

asio::awaitable<void> upgrade_to_websocket(tcp::socket socket,
                                           http::request<http::string_body> message,
                                           Response response) {
  std::unique_ptr<WebSocketUpgrade> upgrade = std::move(response.upgrade);
  const std::size_t limit =
      std::min(upgrade->options.max_message_size, upgrade->options.max_frame_size);
  auto connection = std::make_shared<WebSocketImpl>(std::move(socket), limit);
  namespace websocket = boost::beast::websocket;
  // Fields that the handler or a middleware put on the answer travel with the 101.
  connection->ws.set_option(websocket::stream_base::decorator(
      [fields = std::move(response.fields)](websocket::response_type& res) {
        res.erase(http::field::server);
        for (const auto& field : fields) {
          if (!is_length_field(field.name)) res.set(field.name, field.value);
        }
      }));
  auto [ec] = co_await connection->ws.async_accept(message, use_tuple);
  const auto executor = connection->ws.get_executor();
  if (ec) {
    asio::co_spawn(
        executor,
        [failed = std::move(upgrade->on_failed), ec]() mutable -> asio::awaitable<void> {
          if (failed) co_await failed(ec);
        },
        asio::detached);
    co_return;
  }
  WebSocket ws(std::make_shared<WebSocketOwner>(std::move(connection)));
  asio::co_spawn(
      executor,
      [upgraded = std::move(upgrade->on_upgrade),
       ws = std::move(ws)]() mutable -> asio::awaitable<void> {
        if (upgraded) co_await upgraded(std::move(ws));
      },
      asio::detached);
}

}  // namespace

asio::awaitable<void> serve_http1(tcp::socket socket, boost::beast::flat_buffer buffer,
                                  std::shared_ptr<const Router> router) {
  const std::size_t limit = router->body_limit();
  std::string head;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(header_block_limit));
    // The limit is applied by hand below, so that an over-long body gets 413 rather than a
    // parse error.
    parser.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, use_tuple);
    if (ec) {
      // A client that goes away between requests is the normal end of a connection.
      if (ec == http::error::end_of_stream || buffer.size() == 0) co_return;
      Response refusal = empty_response(ec == http::error::header_limit ? 431 : 400);
      co_await write_response(socket, head, refusal, false, true);
      co_await linger_close(socket);
      co_return;
    }

    bool too_large = false;
    const auto declared = parser.content_length();
    if (declared && *declared > limit) {
      too_large = true;
    } else if (!parser.is_done()) {
      const auto expect = parser.get()[http::field::expect];
      if (iequals({expect.data(), expect.size()}, "100-continue")) {
        constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(go_on), use_tuple);
        if (wec) co_return;
      }
      parser.body_limit(limit);
      auto [bec, bn] = co_await http::async_read(socket, buffer, parser, use_tuple);
      if (bec == http::error::body_limit) {
        too_large = true;
      } else if (bec) {
        co_return;
      }
    }

    http::request<http::string_body> message = parser.release();
    Request request = to_request(message);
    if (too_large) {
      request.body_too_large = true;
    } else {
      request.body = std::move(message.body());
    }
    bool hung_up = false;
    Response response = co_await run_watched(socket, buffer, *router, request, hung_up);

    if (response.upgrade) {
      co_await upgrade_to_websocket(std::move(socket), std::move(message), std::move(response));
      co_return;
    }
    if (hung_up) co_return;
    // The rest of an over-long body is never read, so the connection cannot carry another.
    const bool close = too_large || !message.keep_alive() || response.status == 500;
    const bool head_only = message.method() == http::verb::head;
    if (co_await write_response(socket, head, response, head_only, close)) co_return;
    if (close) {
      co_await linger_close(socket);
      co_return;
    }
  }
}

}  // namespace vellumar::net::detail
