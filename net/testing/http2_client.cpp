/*
 * Runs HTTP/2 requests through an nghttp2 client session, which does the framing while this code
 * moves the bytes. exchange submits its requests, then alternates flush, which writes what the
 * session has queued, with receive, which feeds it what the socket brought; the session's
 * callbacks meanwhile fill the StreamState of the stream concerned. Reading can queue frames too,
 * such as acknowledgements and window updates, so a flush comes before each wait.
 */
#include "net/testing/http2_client.hpp"
#include "net/h2_field.hpp"
#include "text/ascii.hpp"

#include <map>
#include <stdexcept>

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/testing/run_blocking.hpp"

namespace vellumar::net::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// body is the request's body and sent the count of its bytes already handed to nghttp2; the
// answer's body gathers in response. done is also set by a reset, and reset_code then tells why.
struct StreamState {
  ClientResponse response;
  std::string body;
  std::size_t sent = 0;
  bool done = false;
  std::uint32_t reset_code = 0;
};

}  // namespace

struct Http2Client::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  std::chrono::milliseconds timeout{};
  nghttp2_session* session = nullptr;
  // A map keeps its elements in place when others are added or erased, which the StreamState
  // pointers given to nghttp2 rely on.
  std::map<std::int32_t, StreamState> streams;
  bool closed = false;

  ~Impl() { nghttp2_session_del(session); }

  static Impl& of(void* user_data) { return *static_cast<Impl*>(user_data); }

  // Called once per field, for interim answers and trailers too: a later :status replaces the
  // earlier one, while fields add up in order of arrival, duplicates included.
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user_data) {
    auto it = of(user_data).streams.find(frame->hd.stream_id);
    if (it == of(user_data).streams.end()) return 0;
    const std::string n(reinterpret_cast<const char*>(name), namelen);
    const std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":status") {
      it->second.response.status = static_cast<unsigned>(std::stoul(v));
    } else {
      it->second.response.fields.push_back({n, v});
    }
    return 0;
  }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t len, void* user_data) {
    auto it = of(user_data).streams.find(id);
    if (it != of(user_data).streams.end()) {
      it->second.response.body.append(reinterpret_cast<const char*>(data), len);
    }
    return 0;
  }

  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* user_data) {
    auto it = of(user_data).streams.find(id);
    if (it != of(user_data).streams.end()) {
      it->second.done = true;
      it->second.reset_code = code;
    }
    return 0;
  }

  // Called by nghttp2 as it builds DATA frames. A body of 40000 bytes asked for in pieces of 16384
  // goes out as 16384, 16384 and 7232; the last call sets EOF, which ends the request's side of
  // the stream.
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& stream = *static_cast<StreamState*>(source->ptr);
    const std::size_t n = std::min(length, stream.body.size() - stream.sent);
    std::copy_n(stream.body.data() + stream.sent, n, buf);
    stream.sent += n;
    if (stream.sent == stream.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return detail::run_blocking(io, std::move(task), timeout, [this] {
      error_code ignored;
      socket.close(ignored);
    });
  }

  // Sends what the session has queued; false once the connection ended.
  asio::awaitable<bool> flush() {
    for (;;) {
      const std::uint8_t* data = nullptr;
      // The bytes belong to the session and hold only until the next call, so each write must end
      // before the loop goes round.
      const ssize_t n = nghttp2_session_mem_send(session, &data);
      if (n < 0) throw std::runtime_error("nghttp2 send failed");
      // Nothing to send now; a body held back by flow control goes on after a later receive brings
      // a window update.
      if (n == 0) co_return true;
      auto [ec, w] = co_await asio::async_write(
          socket, asio::buffer(data, static_cast<std::size_t>(n)), kUseTuple);
      if (ec) {
        closed = true;
        co_return false;
      }
    }
  }

  // Reads one batch; false once the connection ended.
  asio::awaitable<bool> receive() {
    std::array<std::uint8_t, 16384> chunk{};
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kUseTuple);
    if (ec) {
      closed = true;
      co_return false;
    }
    // The callbacks run inside this call; a fatal session error is treated like a closed
    // connection.
    if (nghttp2_session_mem_recv(session, chunk.data(), n) < 0) {
      closed = true;
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<bool> pump() {
    if (!co_await flush()) co_return false;
    co_return co_await receive();
  }

  asio::awaitable<std::vector<ClientResponse>> exchange(const std::vector<ClientRequest>& requests,
                                                        const std::string& authority) {
    std::vector<std::int32_t> ids;
    for (const auto& request : requests) {
      std::vector<std::string> storage;
      // nva points into these strings, so storage must not outgrow its reserve: four pseudo-header
      // pairs take 8 entries and each field 2, for example 14 with three fields.
      storage.reserve(8 + 2 * request.fields.size());
      std::vector<nghttp2_nv> nva;
      auto add = [&](std::string name, std::string value) {
        storage.push_back(std::move(name));
        const std::string& n = storage.back();
        storage.push_back(std::move(value));
        nva.push_back(make_nv(n, storage.back()));
      };
      // HTTP/2 wants the pseudo-header fields before all others, and field names in lower case.
      add(":method", request.method);
      add(":scheme", "http");
      add(":path", request.target);
      if (!authority.empty()) add(":authority", authority);
      for (const auto& field : request.fields) add(text::to_ascii_lower(field.name), field.value);
      // The stream's state must exist before the first callback for it.
      const std::int32_t next_id =
          nghttp2_session_get_next_stream_id(session) > 0
              ? static_cast<std::int32_t>(nghttp2_session_get_next_stream_id(session))
              : 1;
      StreamState& state = streams[next_id];
      state.body = request.body;
      nghttp2_data_provider provider{};
      provider.source.ptr = &state;
      provider.read_callback = read_body;
      const std::int32_t id =
          nghttp2_submit_request(session, nullptr, nva.data(), nva.size(),
                                 request.body.empty() ? nullptr : &provider, nullptr);
      // On a fresh connection the ids run 1, 3, 5. The state was filed under the expected id;
      // under another the callbacks would not find it.
      if (id != next_id) throw std::runtime_error("nghttp2 submit failed");
      ids.push_back(id);
    }
    const auto all_done = [&] {
      bool done = true;
      for (auto id : ids) done = done && streams[id].done;
      return done;
    };
    for (;;) {
      // Sending the last DATA frame can close a stream whose answer came first; the server
      // then has nothing more to say, so check before waiting to read.
      const bool sent = co_await flush();
      if (all_done()) break;
      if (!sent || !co_await receive()) throw std::runtime_error("HTTP/2 connection ended");
    }
    std::vector<ClientResponse> responses;
    for (auto id : ids) {
      StreamState& state = streams[id];
      // A stream closed before any :status is an error; one reset later is returned with what had
      // arrived.
      if (state.response.status == 0) {
        throw std::runtime_error("HTTP/2 stream reset, code " + std::to_string(state.reset_code));
      }
      responses.push_back(std::move(state.response));
      streams.erase(id);
    }
    co_return responses;
  }
};

Http2Client::Http2Client(const tcp::endpoint& server, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
  impl_->socket.connect(server);
  impl_->socket.set_option(tcp::no_delay(true));
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Impl::on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Impl::on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Impl::on_close);
  // The session keeps the Impl pointer for its callbacks, which works because Impl stays at one
  // heap address. It copies the callback table, so that can be deleted next.
  nghttp2_session_client_new(&impl_->session, callbacks, impl_.get());
  nghttp2_session_callbacks_del(callbacks);
  // Only queued here: HTTP/2 has the client open with a SETTINGS frame, and the first flush sends
  // it after the preface, which nghttp2 adds itself.
  nghttp2_submit_settings(impl_->session, NGHTTP2_FLAG_NONE, nullptr, 0);
}

Http2Client::~Http2Client() = default;

ClientResponse Http2Client::request(const ClientRequest& request, const std::string& authority) {
  return std::move(request_all({request}, authority).front());
}

std::vector<ClientResponse> Http2Client::request_all(const std::vector<ClientRequest>& requests,
                                                     const std::string& authority) {
  return impl_->run(impl_->exchange(requests, authority));
}

// A time-out surfaces as std::runtime_error and becomes false; it has closed the socket by then,
// so the client can send nothing more.
bool Http2Client::wait_closed() {
  try {
    return impl_->run([](Impl& impl) -> asio::awaitable<bool> {
      while (co_await impl.pump()) {
      }
      co_return true;
    }(*impl_));
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace vellumar::net::testing
