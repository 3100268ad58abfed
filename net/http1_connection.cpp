#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "net/connections.hpp"
#include "net/websocket_impl.hpp"
#include "text/ascii.hpp"

namespace vellumar::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;
using beast_view = boost::beast::string_view;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Parses a request straight into a Request: the header list is counted as it grows and refused
// (as an over-long head) past its limit, so a head of many tiny fields is never held whole; the
// body grows with the bytes that arrive, never reserved ahead from a declared length.
class RequestParser final : public http::basic_parser<true> {
 public:
  explicit RequestParser(Request& request) : request_(request) {}
  unsigned version() const noexcept { return version_; }

 private:
  void on_request_impl(http::verb, beast_view method, beast_view target, int version,
                       error_code&) override {
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
    version_ = static_cast<unsigned>(version);
  }
  void on_response_impl(int, beast_view, int, error_code&) override {}
  void on_field_impl(http::field, beast_view name, beast_view value, error_code& ec) override {
    list_bytes_ += name.size() + value.size() + 32;
    if (list_bytes_ > kHeaderListLimit) {
      ec = http::error::header_limit;
      return;
    }
    request_.fields.push_back({std::string(name), std::string(value)});
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast_view body, error_code&) override {
    request_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast_view body, error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  Request& request_;
  unsigned version_ = 11;
  std::size_t list_bytes_ = 0;
};

bool is_length_field(std::string_view name) {
  return text::ascii_iequals(name, "content-length") ||
         text::ascii_iequals(name, "transfer-encoding");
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

// Writes everything, or fails once the client has taken nothing for `progress`.
template <class Buffers>
asio::awaitable<error_code> write_all(boost::beast::tcp_stream& stream,
                                      Deadlines::Duration progress, const Buffers& buffers) {
  boost::beast::buffers_suffix<Buffers> rest(buffers);
  while (asio::buffer_size(rest) > 0) {
    stream.expires_after(progress);
    auto [ec, n] = co_await stream.async_write_some(rest, kUseTuple);
    if (ec) co_return ec;
    rest.consume(n);
  }
  stream.expires_never();
  co_return error_code();
}

// `head` is the connection's buffer for the head, reused from answer to answer.
asio::awaitable<error_code> write_response(boost::beast::tcp_stream& stream,
                                           Deadlines::Duration progress, std::string& head,
                                           const Response& response, bool head_only, bool close) {
  const std::string_view body = response.payload();
  write_head(head, response, body.size(), close);
  const std::array<asio::const_buffer, 2> buffers{
      asio::buffer(head),
      head_only ? asio::const_buffer() : asio::buffer(body.data(), body.size())};
  co_return co_await write_all(stream, progress, buffers);
}

// The framing of a body sent with Transfer-Encoding: only chunked, alone, on HTTP/1.1. Anything
// else cannot be framed reliably, so its bytes could run as a next request: 400 (501 for a coding
// this server does not decode) and close. 0 when the request is fine. Content-Length next to it
// is already refused by the parser.
unsigned refuse_transfer_coding(const Request& request, unsigned version) {
  std::size_t codings = 0;
  std::size_t chunked = 0;
  bool last_chunked = false;
  bool present = false;
  for (const Field& field : request.fields) {
    if (!text::ascii_iequals(field.name, "transfer-encoding")) continue;
    present = true;
    const http::opt_token_list tokens{field.value};
    if (!http::validate_list(tokens)) return 400;
    for (const auto token : tokens) {
      ++codings;
      last_chunked = text::ascii_iequals({token.data(), token.size()}, "chunked");
      if (last_chunked) ++chunked;
    }
  }
  if (!present) return 0;
  if (version < 11 || !last_chunked || chunked > 1) return 400;
  return codings > 1 ? 501 : 0;
}

// Closes after the last answer without losing it: stop sending, then take in (and drop) what
// the client still sends for a while, so that closing does not reset the connection under an
// answer the client has not read yet.
asio::awaitable<void> linger_close(boost::beast::tcp_stream& stream) {
  tcp::socket& socket = stream.socket();
  if (!socket.is_open()) co_return;
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(std::chrono::seconds(5));
  std::array<char, 16384> sink{};
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kUseTuple);
    if (ec) break;
  }
  socket.close(ignored);
}

// One HTTP/1.1 connection: its stream (and so its deadlines) and what the server gave it, the
// hang-up signal included. Shared with the hang-up watch's pending handlers.
struct Http1Connection {
  Http1Connection(boost::beast::tcp_stream s, boost::beast::flat_buffer b, ConnectionContext c)
      : stream(std::move(s)), buffer(std::move(b)), context(std::move(c)) {}
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  ConnectionContext context;
  std::string head;  // the answers' head, reused from answer to answer
};

struct HangupWatch {
  bool active = true;  // the handler is still at work
  bool hung_up = false;
};

// While a handler waits, a client that closes or resets the connection cancels it, through the
// connection task's cancellation. Bytes of a next request stay in the socket for the next parse.
void watch_for_hangup(std::shared_ptr<Http1Connection> c, std::shared_ptr<HangupWatch> watch) {
  tcp::socket& socket = c->stream.socket();
  socket.async_wait(tcp::socket::wait_read, [c = std::move(c), watch](error_code ec) mutable {
    if (ec == asio::error::operation_aborted || !watch->active) return;
    // On Windows a reset that meets the pending wait ends the wait itself with the error.
    char byte = 0;
    error_code peek = ec;
    if (!peek) {
      c->stream.socket().receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek);
    }
    if (peek == asio::error::would_block) {
      watch_for_hangup(std::move(c), std::move(watch));
    } else if (peek) {
      watch->hung_up = true;
      c->context.abandon->emit(asio::cancellation_type::terminal);
    }
  });
}

// The handshake as the WebSocket library takes it, copied before a handler may move the
// request's fields out.
http::request<http::empty_body> handshake_of(const Request& request, unsigned version) {
  http::request<http::empty_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(version);
  for (const Field& field : request.fields) message.insert(field.name, field.value);
  return message;
}

// Reads a body that the router asks for: 100 Continue first if the client waits for it, then
// every read within the progress deadline and the whole body within the total one.
class Http1BodyReader final : public BodyReader {
 public:
  Http1BodyReader(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                  RequestParser& parser, const ConnectionContext& context)
      : stream_(stream), buffer_(buffer), parser_(parser), context_(context) {}

  asio::awaitable<bool> read(Request& request) override {
    // Waiting for the client is no handler at work.
    const ActivityScope waiting(context_.activity.get(), false);
    const std::size_t limit = context_.router->body_limit();
    const auto declared = parser_.content_length();
    if (declared && *declared > limit) {
      request.body_too_large = true;
      co_return true;
    }
    if (parser_.is_done()) co_return true;
    const Deadlines& deadlines = context_.deadlines;
    const auto* expect = request.header("expect");
    if (expect != nullptr && text::ascii_iequals(*expect, "100-continue")) {
      constexpr std::string_view kGoOn = "HTTP/1.1 100 Continue\r\n\r\n";
      if (co_await write_all(stream_, deadlines.write_progress, asio::buffer(kGoOn))) {
        co_return false;
      }
    }
    parser_.body_limit(limit);
    const Clock::time_point end = Clock::now() + deadlines.body_total;
    while (!parser_.is_done()) {
      const auto left = end - Clock::now();
      if (left <= Clock::duration::zero()) break;
      stream_.expires_after(std::min(deadlines.body_progress, left));
      auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser_, kUseTuple);
      if (ec == http::error::body_limit) {
        stream_.expires_never();
        std::string().swap(request.body);
        request.body_too_large = true;
        co_return true;
      }
      if (ec) break;
    }
    stream_.expires_never();
    if (parser_.is_done()) co_return true;
    // Late or gone: the connection cannot carry another request.
    error_code ignored;
    stream_.socket().close(ignored);
    co_return false;
  }

 private:
  boost::beast::tcp_stream& stream_;
  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  const ConnectionContext& context_;
};

asio::awaitable<void> upgrade_to_websocket(tcp::socket socket,
                                           http::request<http::empty_body> message,
                                           Response response,
                                           std::shared_ptr<const Fields> own_fields) {
  std::unique_ptr<WebSocketUpgrade> upgrade = std::move(response.upgrade);
  const std::size_t limit =
      std::min(upgrade->options.max_message_size, upgrade->options.max_frame_size);
  auto connection = std::make_shared<WebSocketImpl>(std::move(socket), limit);
  namespace websocket = boost::beast::websocket;
  // Fields that the handler or a middleware put on the answer travel with the 101. A request
  // that cannot be upgraded gets the protocol library's refusal instead, an answer of our own.
  connection->ws.set_option(websocket::stream_base::decorator(
      [fields = std::move(response.fields),
       own = std::move(own_fields)](websocket::response_type& res) {
        res.erase(http::field::server);
        for (const auto& field : fields) {
          if (!is_length_field(field.name)) res.set(field.name, field.value);
        }
        if (res.result() == http::status::switching_protocols) return;
        for (const auto& field : *own) res.set(field.name, field.value);
      }));
  auto [ec] = co_await connection->ws.async_accept(message, kUseTuple);
  const auto executor = connection->ws.get_executor();
  if (ec) {
    asio::co_spawn(
        executor,
        [failed = std::move(upgrade->on_failed), error = ec]() mutable -> asio::awaitable<void> {
          if (failed) co_await failed(error);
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

asio::awaitable<void> serve_http1(boost::beast::tcp_stream connection_stream,
                                  boost::beast::flat_buffer sniffed, ConnectionContext given) {
  const auto c = std::make_shared<Http1Connection>(std::move(connection_stream), std::move(sniffed),
                                                   std::move(given));
  boost::beast::tcp_stream& stream = c->stream;
  boost::beast::flat_buffer& buffer = c->buffer;
  ConnectionContext& context = c->context;
  tcp::socket& socket = stream.socket();
  // A hang-up watch still pending shares the connection: the socket closes with the task all the
  // same (a no-op once it has changed hands).
  const struct CloseAtEnd {
    tcp::socket& socket;
    ~CloseAtEnd() {
      error_code ignored;
      socket.close(ignored);
    }
  } close_at_end{socket};
  error_code ignored_mode;
  // Lets the hang-up watch peek without blocking; every other operation is asynchronous.
  socket.non_blocking(true, ignored_mode);
  const Router& router = *context.router;
  const Deadlines& deadlines = context.deadlines;
  const Fields& own_fields = *context.own_fields;
  const auto write = [&](const Response& response, bool head_only, bool close) {
    return write_response(stream, deadlines.write_progress, c->head, response, head_only, close);
  };
  const auto refuse = [&](unsigned status) -> asio::awaitable<void> {
    co_await write(own_answer(status, own_fields), false, true);
    co_await linger_close(stream);
  };
  for (bool first = true;; first = false) {
    if (!first && buffer.size() == 0) {
      // Keep-alive: the next request may take its time to start, up to the idle deadline.
      stream.expires_after(deadlines.keep_alive_idle);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kUseTuple);
      if (ec) co_return;
      buffer.commit(n);
    }
    Request request;
    RequestParser parser(request);
    parser.header_limit(static_cast<std::uint32_t>(kHeaderBlockLimit));
    // The body is read only if the router asks for it; then with the router's limit.
    parser.body_limit(boost::none);
    stream.expires_after(deadlines.request_header);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kUseTuple);
    if (ec) {
      // A client that goes away between requests is the normal end of a connection.
      if (ec == boost::beast::error::timeout || ec == http::error::end_of_stream ||
          buffer.size() == 0)
        co_return;
      co_await refuse(ec == http::error::header_limit ? 431 : 400);
      co_return;
    }
    stream.expires_never();
    if (const unsigned refused = refuse_transfer_coding(request, parser.version())) {
      co_await refuse(refused);
      co_return;
    }
    // Only a path is routed: a target of another form would reach the routes by a name the
    // middleware does not see (absolute-form is not taken either: this is no proxy).
    if (!acceptable_target(request.method, request.target)) {
      co_await refuse(400);
      co_return;
    }
    const bool head_only = request.method == "HEAD";
    const bool keep_alive = parser.keep_alive();
    std::optional<http::request<http::empty_body>> handshake;
    if (request.header("upgrade") != nullptr) handshake = handshake_of(request, parser.version());
    Http1BodyReader body(stream, buffer, parser, context);
    if (!parser.is_done()) request.body_reader = &body;

    auto watch = std::make_shared<HangupWatch>();
    if (context.abandon != nullptr) {
      // Armed only if the handler is still at work once it has had its turn: one that answers at
      // once costs no watch.
      asio::post(socket.get_executor(), [c, watch] {
        if (watch->active) watch_for_hangup(c, watch);
      });
    }
    Response response;
    {
      const ActivityScope at_work(context.activity.get(), true);
      response = co_await run_router(router, request, own_fields);
    }
    // A watch still pending completes with the next bytes or the end, and then does nothing.
    watch->active = false;
    if (watch->hung_up) {
      // The cancellation was for the handler; what follows must still run.
      co_await asio::this_coro::reset_cancellation_state();
    }

    if (response.upgrade) {
      if (!handshake || !parser.is_done()) {
        co_await refuse(400);
        co_return;
      }
      error_code ignored;
      socket.cancel(ignored);  // the watch, before the socket changes hands
      co_await upgrade_to_websocket(stream.release_socket(), std::move(*handshake),
                                    std::move(response), std::move(context.own_fields));
      co_return;
    }
    if (watch->hung_up || !socket.is_open()) co_return;
    // A body left unread (refused, not taken by the route, or over the limit) cannot be skipped
    // safely, so the connection carries no other request.
    const bool close = !parser.is_done() || !keep_alive || response.status == 500;
    if (co_await write(response, head_only, close)) co_return;
    if (close) {
      co_await linger_close(stream);
      co_return;
    }
  }
}

}  // namespace vellumar::net::detail
