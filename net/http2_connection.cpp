#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include <nghttp2/nghttp2.h>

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

#include "net/connections.hpp"
#include "net/h2_field.hpp"
#include "net/socket_deadline.hpp"
#include "text/ascii.hpp"

namespace vellumar::net::detail {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kMaxConcurrentStreams = 128;
// Bodies that no handler has taken yet are bounded per connection: a stream may send its first
// window (the preread) at once, and only the oldest few streams get a window as large as a body
// may be. The rest wait their turn with what they have sent; as streams end, the next are let in.
// So at most kAdmittedBodies bodies at the limit plus one preread per stream are held, where a
// window large for every stream held 266 MiB of unfinished bodies on one connection.
constexpr std::int32_t kPrereadWindow = 65535;
constexpr std::int32_t kStreamWindow = 1 << 20;
constexpr std::int32_t kConnectionWindow = 16 << 20;
constexpr std::size_t kAdmittedBodies = 4;
// Header lists held at once on one connection (counted as kHeaderListLimit counts them): a
// stream past it is reset. Without it 128 streams of about 2,000 one-byte references each held
// 15.5 MiB on a connection that had sent 265 KB.
constexpr std::size_t kConnectionHeaderBudget = 4 * kHeaderListLimit;

struct H2Stream {
  explicit H2Stream(const asio::any_io_executor& executor) : body_wait(executor) {}
  Request request;
  std::size_t header_bytes = 0;
  Clock::time_point started = Clock::now();
  Clock::time_point headers_at = started;    // end of the request's header block
  Clock::time_point last_read = started;     // newest request bytes
  Clock::time_point last_written = started;  // newest answer DATA sent
  bool headers_done = false;
  bool request_done = false;     // the client has ended its side
  bool answering = false;        // an answer with a body is submitted and not all sent
  bool reset = false;            // reset for a deadline; the close is on its way
  bool admitted = false;         // has the large window
  bool wants_body = false;       // the router has asked for the body
  bool drops_body = false;       // answered before the body came: the rest is dropped, then reset
  asio::steady_timer body_wait;  // the body reader sleeps on it; cancel() makes it look again
  std::size_t unacked = 0;       // body bytes not given back to the stream's window yet
  bool closed = false;
  bool dispatched = false;
  bool running = false;                     // the router is at work for it
  boost::asio::cancellation_signal cancel;  // emitted when the client gives up the stream
  bool head_only = false;
  Response response;
  std::size_t sent = 0;
};

struct H2Connection : std::enable_shared_from_this<H2Connection> {
  H2Connection(tcp::socket s, ConnectionContext context)
      : socket(std::move(s)),
        router(std::move(context.router)),
        wake(socket.get_executor()),
        watch(socket.get_executor()),
        limit(router->body_limit()),
        deadlines(context.deadlines),
        own_fields(std::move(context.own_fields)),
        activity(std::move(context.activity)) {}
  ~H2Connection() { nghttp2_session_del(session); }
  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;

  tcp::socket socket;
  std::shared_ptr<const Router> router;
  asio::steady_timer wake;   // the writer sleeps on it; cancel() wakes it
  asio::steady_timer watch;  // the deadline watch sleeps on it; cancel() makes it look again
  std::size_t limit;
  Deadlines deadlines;
  std::shared_ptr<const Fields> own_fields;       // on the answers the connection gives by itself
  std::shared_ptr<ConnectionActivity> activity;   // null when connections are not counted
  std::size_t header_bytes = 0;                   // header lists of the open streams
  Clock::time_point idle_since = Clock::now();    // the last stream's end
  std::size_t admitted = 0;                       // streams with the large window
  Clock::time_point last_body_read = idle_since;  // newest body bytes on any stream
  nghttp2_session* session = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<H2Stream>> streams;
  bool finished = false;  // no more reading: answers that complete now are dropped
};

H2Connection& connection_of(void* user_data) {
  return *static_cast<H2Connection*>(user_data);
}

H2Stream* find_stream(H2Connection& c, std::int32_t id) {
  const auto it = c.streams.find(id);
  return it == c.streams.end() ? nullptr : it->second.get();
}

// Nothing more of the body will come for the router: it is all there, over the limit, or gone.
bool body_settled(const H2Connection& c, const H2Stream& stream) {
  return stream.request_done || stream.request.body_too_large || stream.closed || c.finished;
}

// Gives the stream the large window and back what it has sent so far.
void admit(H2Connection& c, std::int32_t id, H2Stream& stream) {
  stream.admitted = true;
  ++c.admitted;
  stream.last_read = Clock::now();  // waiting for its turn was not the client's stall
  nghttp2_session_set_local_window_size(c.session, NGHTTP2_FLAG_NONE, id, kStreamWindow);
  nghttp2_session_consume_stream(c.session, id, stream.unacked);
  stream.unacked = 0;
  c.wake.cancel();
}

// The stream's body is taken, dropped or gone: its turn passes to the oldest waiting stream.
void leave(H2Connection& c, H2Stream& stream) {
  if (!stream.admitted) return;
  stream.admitted = false;
  --c.admitted;
  std::int32_t oldest = 0;
  H2Stream* next = nullptr;
  for (auto& [id, other] : c.streams) {
    if (!other->admitted && other->wants_body && !body_settled(c, *other) &&
        (next == nullptr || id < oldest)) {
      oldest = id;
      next = other.get();
    }
  }
  if (next != nullptr) admit(c, oldest, *next);
}

std::string_view view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

bool connection_specific(std::string_view name) {
  return text::ascii_iequals(name, "connection") || text::ascii_iequals(name, "keep-alive") ||
         text::ascii_iequals(name, "proxy-connection") ||
         text::ascii_iequals(name, "transfer-encoding") || text::ascii_iequals(name, "upgrade") ||
         text::ascii_iequals(name, "content-length");
}

ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                  std::uint32_t* data_flags, nghttp2_data_source* source, void*) {
  auto& stream = *static_cast<H2Stream*>(source->ptr);
  const std::string_view body = stream.response.payload();
  const std::size_t n = std::min(length, body.size() - stream.sent);
  std::copy_n(body.data() + stream.sent, n, buf);
  stream.sent += n;
  if (stream.sent == body.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

void submit_response(H2Connection& c, std::int32_t id, H2Stream& stream) {
  const Response& response = stream.response;
  std::vector<std::string> storage;
  storage.reserve(2 * response.fields.size() + 4);
  std::vector<nghttp2_nv> nva;
  nva.reserve(response.fields.size() + 2);
  storage.emplace_back(":status");
  storage.push_back(std::to_string(response.status));
  nva.push_back(make_nv(storage[0], storage[1]));
  for (const auto& field : response.fields) {
    if (connection_specific(field.name)) continue;
    storage.push_back(text::to_ascii_lower(field.name));  // HTTP/2 names are lower-case
    nva.push_back(make_nv(storage.back(), field.value));
  }
  const std::size_t size = response.payload().size();
  if (response.status >= 200 && response.status != 204) {
    storage.emplace_back("content-length");
    const std::string& name = storage.back();
    storage.push_back(std::to_string(size));
    nva.push_back(make_nv(name, storage.back()));
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = read_body;
  const bool with_body = size > 0 && !stream.head_only;
  if (nghttp2_submit_response(c.session, id, nva.data(), nva.size(),
                              with_body ? &provider : nullptr) != 0) {
    nghttp2_submit_rst_stream(c.session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
  } else if (with_body) {
    stream.answering = true;
    stream.last_written = Clock::now();
    c.watch.cancel();
  }
}

// Waits for the stream's body once the router asks for it: only then may the stream have its turn
// for the large window. Until then the client can send no more than its first window.
class StreamBodyReader final : public BodyReader {
 public:
  StreamBodyReader(H2Connection& c, std::int32_t id, H2Stream& stream)
      : c_(c), id_(id), stream_(stream) {}

  asio::awaitable<bool> read(Request&) override {
    // Waiting for the client is no handler at work.
    const ActivityScope waiting(c_.activity.get(), false);
    stream_.wants_body = true;
    if (!stream_.admitted && c_.admitted < kAdmittedBodies && !body_settled(c_, stream_)) {
      admit(c_, id_, stream_);
    }
    c_.watch.cancel();
    while (!body_settled(c_, stream_)) {
      stream_.body_wait.expires_at(asio::steady_timer::time_point::max());
      co_await stream_.body_wait.async_wait(kUseTuple);
      const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) break;
    }
    leave(c_, stream_);
    co_return stream_.request_done || stream_.request.body_too_large;
  }

 private:
  H2Connection& c_;
  std::int32_t id_;
  H2Stream& stream_;
};

asio::awaitable<void> run_stream(std::shared_ptr<H2Connection> c, std::int32_t id,
                                 std::shared_ptr<H2Stream> stream) {
  Response response;
  {
    const ActivityScope at_work(c->activity.get(), true);
    StreamBodyReader body(*c, id, *stream);
    if (!body_settled(*c, *stream)) stream->request.body_reader = &body;
    // nghttp2 takes only a path, or "*" for OPTIONS; this keeps both protocols alike regardless.
    if (acceptable_target(stream->request.method, stream->request.target)) {
      response = co_await run_router(*c->router, stream->request, *c->own_fields);
    } else {
      response = own_answer(400, *c->own_fields);
    }
    stream->request.body_reader = nullptr;
  }
  stream->running = false;
  if (!stream->request_done) {
    // Answered without (all of) its body: what still comes is dropped, and the stream is reset
    // once the answer is out.
    stream->drops_body = true;
    std::string().swap(stream->request.body);
    leave(*c, *stream);
  }
  if (response.upgrade) {
    // Upgrades exist on HTTP/1.1 only; the handler's failure callback learns of it.
    auto failed = std::move(response.upgrade->on_failed);
    if (failed) co_await failed(asio::error::operation_not_supported);
    response = own_answer(400, *c->own_fields);
  }
  if (c->finished || stream->closed) co_return;
  stream->response = std::move(response);
  submit_response(*c, id, *stream);
  c->wake.cancel();
}

// Runs the router for the stream, once, at the end of its header block: the middleware and the
// route see the head before any of the body is taken.
void dispatch(H2Connection& c, std::int32_t id, const std::shared_ptr<H2Stream>& stream) {
  if (stream->dispatched) return;
  stream->dispatched = true;
  stream->running = true;
  // The handler may run to its end inside this call; nghttp2 allows submitting from callbacks.
  const auto executor = c.socket.get_executor();
  if (!c.router->cancel_on_hangup()) {
    asio::co_spawn(executor, run_stream(c.shared_from_this(), id, stream), asio::detached);
    return;
  }
  // The task still uses `cancel` while it winds down after its completion: the stream (and the
  // signal in it) is released only after that.
  asio::co_spawn(
      executor, run_stream(c.shared_from_this(), id, stream),
      asio::bind_cancellation_slot(stream->cancel.slot(),
                                   [keep = stream, executor](const std::exception_ptr&) mutable {
                                     asio::post(executor, [last = std::move(keep)] {});
                                   }));
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto& c = connection_of(user_data);
  auto stream = std::make_shared<H2Stream>(c.socket.get_executor());
  stream->request.http2 = true;
  c.streams.emplace(frame->hd.stream_id, std::move(stream));
  c.watch.cancel();
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
              std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
              void* user_data) {
  auto& c = connection_of(user_data);
  H2Stream* stream = find_stream(c, frame->hd.stream_id);
  if (stream == nullptr) return 0;
  // Per-field overhead as in SETTINGS_MAX_HEADER_LIST_SIZE.
  const std::size_t bytes = namelen + valuelen + 32;
  stream->header_bytes += bytes;
  c.header_bytes += bytes;
  // Resets the stream only; its close releases what it holds.
  if (stream->header_bytes > kHeaderListLimit || c.header_bytes > kConnectionHeaderBudget) {
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  // Trailers are not part of the request.
  if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  const std::string_view n = view(name, namelen);
  const std::string_view v = view(value, valuelen);
  if (!n.empty() && n.front() == ':') {
    if (n == ":method") stream->request.method.assign(v);
    if (n == ":path") stream->request.target.assign(v);
    return 0;
  }
  stream->request.fields.push_back({std::string(n), std::string(v)});
  return 0;
}

int on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                  std::size_t len, void* user_data) {
  auto& c = connection_of(user_data);
  nghttp2_session_consume_connection(session, len);
  const auto it = c.streams.find(id);
  if (it == c.streams.end() || it->second->request.body_too_large || it->second->drops_body) {
    nghttp2_session_consume_stream(session, id, len);
    return 0;
  }
  H2Stream* stream = it->second.get();
  stream->last_read = c.last_body_read = Clock::now();
  if (stream->request.body.size() + len > c.limit) {
    stream->request.body_too_large = true;
    std::string().swap(stream->request.body);
    nghttp2_session_consume_stream(session, id, stream->unacked + len);
    stream->unacked = 0;
    stream->body_wait.cancel();
    return 0;
  }
  // Bytes the router has not asked for yet stay within the stream's first window.
  stream->request.body.append(view(data, len));
  if (stream->admitted) {
    nghttp2_session_consume_stream(session, id, len);
  } else {
    stream->unacked += len;
    if (stream->wants_body && c.admitted < kAdmittedBodies) admit(c, id, *stream);
  }
  return 0;
}

void check_declared_length(H2Connection& c, H2Stream& stream) {
  const std::string* declared = stream.request.header("content-length");
  if (declared == nullptr) return;
  std::size_t length = 0;
  const auto [end, ec] =
      std::from_chars(declared->data(), declared->data() + declared->size(), length);
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > c.limit)) {
    stream.request.body_too_large = true;
  }
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  auto& c = connection_of(user_data);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  const auto it = c.streams.find(frame->hd.stream_id);
  if (it == c.streams.end()) return 0;
  H2Stream& stream = *it->second;
  stream.last_read = Clock::now();
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
    stream.request_done = true;
    stream.body_wait.cancel();
    // The client has sent all it will: there is nothing left to reset.
    stream.drops_body = false;
  }
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    stream.headers_done = true;
    stream.headers_at = stream.last_read;
    check_declared_length(c, stream);
    stream.head_only = stream.request.method == "HEAD";
    dispatch(c, frame->hd.stream_id, it->second);
  }
  return 0;
}

int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type != NGHTTP2_DATA && frame->hd.type != NGHTTP2_HEADERS) return 0;
  H2Stream* stream = find_stream(connection_of(user_data), frame->hd.stream_id);
  if (stream == nullptr) return 0;
  if (frame->hd.type == NGHTTP2_DATA) stream->last_written = Clock::now();
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
  stream->answering = false;
  // The answer is out while the client may still be sending a body nobody reads: stop it.
  if (stream->drops_body) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
  }
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
  auto& c = connection_of(user_data);
  const auto it = c.streams.find(id);
  if (it != c.streams.end()) {
    auto stream = std::move(it->second);
    c.streams.erase(it);
    stream->closed = true;
    stream->body_wait.cancel();
    c.header_bytes -= stream->header_bytes;
    leave(c, *stream);
    if (c.streams.empty()) {
      c.idle_since = Clock::now();
      c.watch.cancel();
    }
    // A handler still at work has lost its client (a reset, or the connection's end).
    if (stream->running) stream->cancel.emit(asio::cancellation_type::terminal);
  }
  return 0;
}

asio::awaitable<void> read_loop(std::shared_ptr<H2Connection> c) {
  std::array<std::uint8_t, 16384> buffer{};
  for (;;) {
    auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(buffer), kUseTuple);
    if (ec || nghttp2_session_mem_recv(c->session, buffer.data(), n) < 0) break;
    c->wake.cancel();
    if (nghttp2_session_want_read(c->session) == 0 && nghttp2_session_want_write(c->session) == 0) {
      break;
    }
  }
  c->finished = true;
  c->wake.cancel();
  c->watch.cancel();
}

// Sends what the session has queued; sleeps until there is more. Closes the socket at the end,
// which also ends the read loop.
asio::awaitable<void> write_loop(std::shared_ptr<H2Connection> c) {
  std::string out;
  SocketDeadline deadline(c->socket);
  for (;;) {
    out.clear();
    bool failed = false;
    while (out.size() < 65536) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(c->session, &data);
      if (n < 0) failed = true;
      if (n <= 0) break;
      out.append(view(data, static_cast<std::size_t>(n)));
    }
    if (!out.empty()) {
      deadline.expires_after(c->deadlines.write_progress);
      auto [ec, written] = co_await asio::async_write(c->socket, asio::buffer(out), kUseTuple);
      deadline.expires_never();
      if (ec) break;
      continue;
    }
    if (failed || c->finished ||
        (nghttp2_session_want_read(c->session) == 0 &&
         nghttp2_session_want_write(c->session) == 0)) {
      break;
    }
    c->wake.expires_at(asio::steady_timer::time_point::max());
    co_await c->wake.async_wait(kUseTuple);
  }
  c->finished = true;
  c->watch.cancel();
  error_code ignored;
  c->socket.shutdown(tcp::socket::shutdown_both, ignored);
  c->socket.close(ignored);
}

// When the stream must have progressed by: its request's header block and body, then its answer.
// A handler at work is not timed here.
Clock::time_point stream_deadline(const H2Connection& c, const H2Stream& stream) {
  auto end = Clock::time_point::max();
  if (stream.reset) return end;
  const bool waiting_turn =
      !stream.admitted && stream.unacked >= static_cast<std::size_t>(kPrereadWindow);
  if (!stream.headers_done) {
    end = stream.started + c.deadlines.request_header;
  } else if (!stream.request_done) {
    // Waiting for its turn is not the stream's stall, but the connection's, if nothing moves.
    end = (waiting_turn ? c.last_body_read : stream.last_read) + c.deadlines.body_progress;
    // However it trickles, the whole body has its time.
    end = std::min(end, stream.headers_at + c.deadlines.body_total);
  }
  if (stream.answering) end = std::min(end, stream.last_written + c.deadlines.write_progress);
  return end;
}

// Resets streams that miss their deadlines (which frees what they hold) and, once no stream has
// been open for the idle time, ends the connection with GOAWAY.
asio::awaitable<void> watch_loop(std::shared_ptr<H2Connection> c) {
  while (!c->finished) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    if (c->streams.empty()) {
      const Clock::time_point idle_end = c->idle_since + c->deadlines.http2_idle;
      if (now >= idle_end) {
        nghttp2_session_terminate_session(c->session, NGHTTP2_NO_ERROR);
        c->wake.cancel();
        co_return;
      }
      next = idle_end;
    }
    for (auto& [id, stream] : c->streams) {
      const Clock::time_point end = stream_deadline(*c, *stream);
      if (end <= now) {
        stream->reset = true;
        nghttp2_submit_rst_stream(c->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        c->wake.cancel();
      } else {
        next = std::min(next, end);
      }
    }
    c->watch.expires_at(next);
    co_await c->watch.async_wait(kUseTuple);
  }
}

nghttp2_session_callbacks* make_callbacks() {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
  return callbacks;
}

}  // namespace

asio::awaitable<void> serve_http2(tcp::socket socket, boost::beast::flat_buffer buffer,
                                  ConnectionContext context) {
  auto c = std::make_shared<H2Connection>(std::move(socket), std::move(context));
  static nghttp2_session_callbacks* const callbacks = make_callbacks();
  static nghttp2_option* const options = [] {
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Stream windows follow the turns above, not what arrives.
    nghttp2_option_set_no_auto_window_update(option, 1);
    return option;
  }();
  if (nghttp2_session_server_new2(&c->session, callbacks, c.get(), options) != 0) co_return;
  const std::array<nghttp2_settings_entry, 3> settings{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kPrereadWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kHeaderListLimit)},
  }};
  nghttp2_submit_settings(c->session, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  nghttp2_session_set_local_window_size(c->session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
  // What sniffing read, the client preface included.
  const auto first = buffer.cdata();
  if (nghttp2_session_mem_recv(c->session, static_cast<const std::uint8_t*>(first.data()),
                               first.size()) < 0) {
    c->finished = true;
  }
  co_await (read_loop(c) && write_loop(c) && watch_loop(c));
  // The connection is gone: handlers still at work lose their clients.
  auto streams = std::move(c->streams);
  for (auto& [id, stream] : streams) {
    stream->closed = true;
    stream->body_wait.cancel();
    if (stream->running) stream->cancel.emit(asio::cancellation_type::terminal);
  }
}

}  // namespace vellumar::net::detail
