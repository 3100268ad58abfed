/*
 * Turns Beast's asynchronous HTTP/1.1 reads and writes into blocking calls for tests. A call
 * builds a coroutine and hands it to run, which drives the client's own io_context on the calling
 * thread until the coroutine ends or the time-out closes the socket. The socket and the read
 * buffer are shared by the calls: bytes that arrive beyond one response stay in the buffer for the
 * next read, so calls must follow one another.
 */
#include "net/testing/http1_client.hpp"

#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "net/testing/run_blocking.hpp"

namespace vellumar::net::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
}

struct Http1Client::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  boost::beast::flat_buffer buffer;
  std::chrono::milliseconds timeout;
  bool last_was_head = false;

  template <typename T>
  T run(asio::awaitable<T> task) {
    return detail::run_blocking(io, std::move(task), timeout, [this] {
      error_code ignored;
      socket.close(ignored);
    });
  }

  // Reports a failed write as false instead of throwing: an exception here would make exchange
  // cancel the read and lose an answer sent before the server closed.
  asio::awaitable<bool> write_message(std::shared_ptr<http::request<http::string_body>> message) {
    auto [ec, n] = co_await http::async_write(socket, *message, kUseTuple);
    co_return !ec;
  }

  asio::awaitable<ClientResponse> read_message() {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.header_limit(1U << 20U);
    // The answer to a HEAD may announce a content-length but has no body; without the skip the
    // parser would wait for bytes that never come.
    if (last_was_head) parser.skip(true);
    co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
    ClientResponse response;
    auto& message = parser.get();
    response.status = message.result_int();
    for (const auto& field : message) {
      response.fields.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    response.body = std::move(message.body());
    co_return response;
  }

  // Writes while reading, so an early answer (413) is seen even if the server stops reading.
  asio::awaitable<ClientResponse> exchange(const ClientRequest& request) {
    auto message = std::make_shared<http::request<http::string_body>>();
    message->method_string(request.method);
    message->target(request.target);
    message->version(11);
    // insert keeps repeated names as separate fields, where set would replace the earlier one.
    for (const auto& field : request.fields) message->insert(field.name, field.value);
    if (find_field(request.fields, "host") == nullptr) message->set(http::field::host, "localhost");
    // Framing fields given by the caller are kept, so a test can announce a length that differs
    // from the body.
    if (!request.body.empty() && find_field(request.fields, "content-length") == nullptr &&
        find_field(request.fields, "transfer-encoding") == nullptr) {
      message->content_length(request.body.size());
    }
    message->body() = request.body;
    last_was_head = request.method == "HEAD";
    auto [written, response] = co_await (write_message(message) && read_message());
    static_cast<void>(written);
    co_return response;
  }
};

Http1Client::Http1Client(const tcp::endpoint& server, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
  // This connect blocks outside run, so the time-out does not bound it.
  impl_->socket.connect(server);
}

Http1Client::~Http1Client() = default;

ClientResponse Http1Client::request(const ClientRequest& request) {
  return impl_->run(impl_->exchange(request));
}

void Http1Client::send_raw(std::string_view bytes) {
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()));
}

ClientResponse Http1Client::read_response() {
  impl_->last_was_head = false;
  return impl_->run(impl_->read_message());
}

std::string Http1Client::read_until_closed() {
  return impl_->run([](Impl& impl) -> asio::awaitable<std::string> {
    // Bytes that an earlier read left over come first; the loop then ends on any read error, a
    // reset as well as an orderly close.
    std::string out(static_cast<const char*>(impl.buffer.cdata().data()), impl.buffer.size());
    impl.buffer.consume(impl.buffer.size());
    std::array<char, 16384> chunk{};
    for (;;) {
      auto [ec, n] = co_await impl.socket.async_read_some(asio::buffer(chunk), kUseTuple);
      if (ec) co_return out;
      out.append(chunk.data(), n);
    }
  }(*impl_));
}

void Http1Client::reset() {
  error_code ignored;
  // Must come before the close: a zero linger time makes close drop unsent data and send a reset.
  impl_->socket.set_option(asio::socket_base::linger(true, 0), ignored);
  impl_->socket.close(ignored);
}

}  // namespace vellumar::net::testing
