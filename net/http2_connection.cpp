/*
 * Serves one HTTP/2 connection with nghttp2 as the protocol engine: serve_http2 sets up the
 * session, then runs a reader, a writer and the deadline watch side by side. Bytes read go into
 * the session, whose callbacks build an H2Stream per request and start run_stream once its header
 * block is complete. The answer is queued in the session and write_loop sends it. The coroutines
 * share the H2Connection and signal one another by cancelling its timers. Code that queues frames
 * outside the writer has to cancel `wake`, or they may sit until something else does.
 */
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
#include "net/http2_admission.hpp"
#include "net/http2_connection.hpp"
#include "net/http2_deadlines.hpp"
#include "text/ascii.hpp"

namespace vellumar::net::detail {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

// Errors come back as the first element of the result, so a closed socket or a cancelled timer
// throws nothing in the loops below.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kMaxConcurrentStreams = 128;
// Header lists held at once on one connection (counted as kHeaderListLimit counts them): a
// stream past it is reset. Without it 128 streams of about 2,000 one-byte references each held
// 15.5 MiB on a connection that had sent 265 KB.
constexpr std::size_t kConnectionHeaderBudget = 4 * kHeaderListLimit;

// The pointer is the one given to nghttp2_session_server_new2. It cannot dangle in a callback,
// because the connection deletes the session in its own destructor.
H2Connection& connection_of(void* user_data) {
  return *static_cast<H2Connection*>(user_data);
}

H2Stream* find_stream(H2Connection& c, std::int32_t id) {
  const auto it = c.streams.find(id);
  return it == c.streams.end() ? nullptr : it->second.get();
}

std::string_view view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// HTTP/2 forbids the connection-specific fields. content-length is in the list because
// submit_response writes its own from the payload, and a handler's copy would make two.
bool connection_specific(std::string_view name) {
  return text::ascii_iequals(name, "connection") || text::ascii_iequals(name, "keep-alive") ||
         text::ascii_iequals(name, "proxy-connection") ||
         text::ascii_iequals(name, "transfer-encoding") || text::ascii_iequals(name, "upgrade") ||
         text::ascii_iequals(name, "content-length");
}

// Called for each DATA frame as flow control allows; stream.sent carries the position between
// calls. A body of 40,000 bytes taken 16,384 at a time goes out as 16,384, 16,384 and 7,232.
ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                  std::uint32_t* data_flags, nghttp2_data_source* source, void*) {
  auto& stream = *static_cast<H2Stream*>(source->ptr);
  const std::string_view body = stream.response.payload();
  const std::size_t n = std::min(length, body.size() - stream.sent);
  std::copy_n(body.data() + stream.sent, n, buf);
  stream.sent += n;
  // EOF makes nghttp2 set END_STREAM on this frame, which is what on_frame_send waits for.
  if (stream.sent == body.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

void submit_response(H2Connection& c, std::int32_t id, H2Stream& stream) {
  const Response& response = stream.response;
  std::vector<std::string> storage;
  // Must cover every push below: nva and the `name` reference point at strings in this vector, and
  // a reallocation would leave them dangling. Three fields reserve 10 places and use at most 7:
  // two for the status, one per field, two for the length.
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
  // Interim answers and 204 must not carry a content-length. An answer to HEAD still states the
  // size of the body it leaves out.
  if (response.status >= 200 && response.status != 204) {
    storage.emplace_back("content-length");
    const std::string& name = storage.back();
    storage.push_back(std::to_string(size));
    nva.push_back(make_nv(name, storage.back()));
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = read_body;
  // Without a provider nghttp2 ends the stream with the HEADERS frame, so such an answer never
  // enters the timed `answering` state.
  const bool with_body = size > 0 && !stream.head_only;
  if (nghttp2_submit_response(c.session, id, nva.data(), nva.size(),
                              with_body ? &provider : nullptr) != 0) {
    // A stream whose answer cannot be queued is reset, so that its client does not wait on it; if
    // even that fails, check() ends the connection.
    c.check(nghttp2_submit_rst_stream(c.session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR));
  } else if (with_body) {
    // Starts the write deadline. The clock is set now because last_written still holds the
    // stream's start, and the watch is woken because it may be sleeping towards a later time.
    stream.answering = true;
    stream.last_written = H2Clock::now();
    c.watch.cancel();
  }
}

// Runs the router for one request and queues its answer. The shared pointers keep connection and
// stream alive across the awaits, even when the client resets the stream or the connection ends
// meanwhile.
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
    // The reader lives in this block only, so the request must not keep its address.
    stream->request.body_reader = nullptr;
  }
  // From here on, a close of the stream no longer emits its cancel signal.
  stream->running = false;
  if (!stream->request_done) {
    // Answered without (all of) its body: what still comes is dropped, and the stream is reset
    // once the answer is out.
    stream->drops_body = true;
    // Swapping with a temporary gives the memory back; clear() would hold the capacity while the
    // answer is being sent.
    std::string().swap(stream->request.body);
    c->check(leave(*c, *stream));
  }
  if (response.upgrade) {
    // Upgrades exist on HTTP/1.1 only; the handler's failure callback learns of it.
    auto failed = std::move(response.upgrade->on_failed);
    if (failed) co_await failed(asio::error::operation_not_supported);
    response = own_answer(400, *c->own_fields);
  }
  // Either flag may have been set during the awaits above; the answer is then dropped.
  if (c->finished || stream->closed) co_return;
  // Stored before submitting, since read_body takes the bytes from here later, after this
  // coroutine has ended.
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
  const auto executor = c.stream.get_executor();
  // With no slot bound, the signal emitted at the stream's close reaches nobody and the handler
  // runs to its end.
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

// Makes the record for a new request. Trailers come with another category and belong to a stream
// that exists already.
int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto& c = connection_of(user_data);
  auto stream = std::make_shared<H2Stream>(c.stream.get_executor());
  stream->request.http2 = true;
  c.streams.emplace(frame->hd.stream_id, std::move(stream));
  // The watch may be asleep until the idle end or another stream's deadline; it has to take in the
  // header deadline of this one.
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
  // Added before the limits are tested, trailers included, so on_stream_close can subtract exactly
  // what was counted. A :method of GET counts 7 + 3 + 32 = 42.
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
  // Pseudo-header fields never reach request.fields; the method and the path are kept in members
  // of their own.
  if (!n.empty() && n.front() == ':') {
    if (n == ":method") stream->request.method.assign(v);
    if (n == ":path") stream->request.target.assign(v);
    return 0;
  }
  stream->request.fields.push_back({std::string(n), std::string(v)});
  return 0;
}

// A failure here ends the whole connection, not just the stream: nghttp2_session_mem_recv returns
// an error and read_loop stops.
int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                  std::size_t len, void* user_data) {
  return take_body_chunk(connection_of(user_data), id, view(data, len)) == 0
             ? 0
             : NGHTTP2_ERR_CALLBACK_FAILURE;
}

// Flags a body as too large by its declared length, before any of it arrives. With a limit of
// 1,000, "1000" passes and "1001" is flagged, as is a number too big for size_t; text that does
// not start with a digit changes nothing.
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
  stream.last_read = H2Clock::now();
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
    // A request without a body has END_STREAM on its HEADERS frame, so this is already set when
    // dispatch runs below. Cancelling body_wait lets a sleeping body reader see the end.
    stream.request_done = true;
    stream.body_wait.cancel();
    // The client has sent all it will: there is nothing left to reset.
    stream.drops_body = false;
  }
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    stream.headers_done = true;
    stream.headers_at = stream.last_read;
    // The length flag and head_only must be set before dispatch, as the handler may run and submit
    // its answer inside that call.
    check_declared_length(c, stream);
    stream.head_only = stream.request.method == "HEAD";
    dispatch(c, frame->hd.stream_id, it->second);
  }
  return 0;
}

// Sent means taken from the session into write_loop's buffer, not yet written to the socket.
int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type != NGHTTP2_DATA && frame->hd.type != NGHTTP2_HEADERS) return 0;
  H2Stream* stream = find_stream(connection_of(user_data), frame->hd.stream_id);
  if (stream == nullptr) return 0;
  if (frame->hd.type == NGHTTP2_DATA) stream->last_written = H2Clock::now();
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
  stream->answering = false;
  // The answer is out while the client may still be sending a body nobody reads: stop it.
  if (stream->drops_body) {
    // Queued from within nghttp2_session_mem_send, so the writer finds it on its next turn without
    // a wake. NO_ERROR tells the client that the answer itself is complete.
    if (nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                  NGHTTP2_NO_ERROR) != 0) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
  auto& c = connection_of(user_data);
  const auto it = c.streams.find(id);
  if (it != c.streams.end()) {
    // Held locally so that the stream outlives its removal from the map.
    auto stream = std::move(it->second);
    c.streams.erase(it);
    stream->closed = true;
    stream->body_wait.cancel();
    c.header_bytes -= stream->header_bytes;
    const int rv = leave(c, *stream);
    if (c.streams.empty()) {
      // The idle time counts from the last stream's close, and the watch must now sleep towards
      // that end.
      c.idle_since = H2Clock::now();
      c.watch.cancel();
    }
    // A handler still at work has lost its client (a reset, or the connection's end).
    if (stream->running) stream->cancel.emit(asio::cancellation_type::terminal);
    // Tested last, so the stream is fully cleaned up even when leave fails.
    if (rv != 0) return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

asio::awaitable<void> read_loop(std::shared_ptr<H2Connection> c) {
  std::array<std::uint8_t, 16384> buffer{};
  for (;;) {
    auto [ec, n] = co_await c->stream.socket().async_read_some(asio::buffer(buffer), kUseTuple);
    if (ec || nghttp2_session_mem_recv(c->session, buffer.data(), n) < 0) break;
    // Input can queue output too, such as a SETTINGS acknowledgement or a window update.
    c->wake.cancel();
    if (nghttp2_session_want_read(c->session) == 0 && nghttp2_session_want_write(c->session) == 0) {
      break;
    }
  }
  // Without these cancels the writer and the watch could sleep on, and serve_http2 would not get
  // past its co_await.
  c->finished = true;
  c->wake.cancel();
  c->watch.cancel();
}

// Sends what the session has queued; sleeps until there is more. Closes the socket at the end,
// which also ends the read loop.
asio::awaitable<void> write_loop(std::shared_ptr<H2Connection> c) {
  std::string out;
  for (;;) {
    out.clear();
    bool failed = false;
    // Gathers small frames into one write. The limit is tested before each append, so a batch may
    // pass it by one chunk.
    while (out.size() < 65536) {
      const std::uint8_t* data = nullptr;
      // nghttp2 keeps `data` valid only until the next call, hence the copy into `out`.
      const ssize_t n = nghttp2_session_mem_send(c->session, &data);
      if (n < 0) failed = true;
      if (n <= 0) break;
      out.append(view(data, static_cast<std::size_t>(n)));
    }
    if (!out.empty()) {
      // One expiry covers the whole batch, however many partial writes it takes.
      c->stream.expires_after(c->deadlines.write_progress);
      auto [ec, written] = co_await asio::async_write(c->stream, asio::buffer(out), kUseTuple);
      c->stream.expires_never();
      if (ec) break;
      continue;
    }
    // Reached only with nothing left to write, so frames queued before the end, a GOAWAY among
    // them, go out first.
    if (failed || c->finished ||
        (nghttp2_session_want_read(c->session) == 0 &&
         nghttp2_session_want_write(c->session) == 0)) {
      break;
    }
    // The timer serves as a signal that only cancel() raises. No wake is lost, because nothing
    // suspends between the last look at the session and this wait.
    c->wake.expires_at(asio::steady_timer::time_point::max());
    co_await c->wake.async_wait(kUseTuple);
  }
  c->finished = true;
  c->watch.cancel();
  error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  c->stream.socket().close(ignored);
}

nghttp2_session_callbacks* make_callbacks() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return nullptr;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
  return callbacks;
}

}  // namespace

asio::awaitable<void> serve_http2(boost::beast::tcp_stream connection_stream,
                                  boost::beast::flat_buffer buffer, ConnectionContext context) {
  auto c = std::make_shared<H2Connection>(std::move(connection_stream), std::move(context));
  // Callbacks and options hold no connection state, so all connections share them; a session finds
  // its connection through the user data.
  static nghttp2_session_callbacks* const callbacks = make_callbacks();
  static nghttp2_option* const options = [] {
    nghttp2_option* option = nullptr;
    if (nghttp2_option_new(&option) != 0) return option;
    // Stream windows follow the turns above, not what arrives.
    nghttp2_option_set_no_auto_window_update(option, 1);
    return option;
  }();
  if (callbacks == nullptr || options == nullptr ||
      nghttp2_session_server_new2(&c->session, callbacks, c.get(), options) != 0) {
    // `c` is the only reference here, so returning deletes the session and closes the socket.
    co_return;
  }
  const std::array<nghttp2_settings_entry, 3> settings{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kPrereadWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kHeaderListLimit)},
  }};
  // Queued before any input is processed, because a server's first frame must be SETTINGS. Stream
  // id 0 applies the window to the connection as a whole.
  if (nghttp2_submit_settings(c->session, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) !=
          0 ||
      nghttp2_session_set_local_window_size(c->session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) !=
          0) {
    co_return;
  }
  // What sniffing read, the client preface included.
  const auto first = buffer.cdata();
  // These bytes precede anything read_loop will read. Requests in them may be dispatched here
  // already; their answers wait in the session for the writer.
  if (nghttp2_session_mem_recv(c->session, static_cast<const std::uint8_t*>(first.data()),
                               first.size()) < 0) {
    // The loops still start: write_loop sends what is queued, sees `finished` and closes the
    // socket, which ends read_loop.
    c->finished = true;
  }
  co_await (read_loop(c) && write_loop(c) && watch_deadlines(c));
  // The connection is gone: handlers still at work lose their clients.
  auto streams = std::move(c->streams);
  for (auto& [id, stream] : streams) {
    stream->closed = true;
    stream->body_wait.cancel();
    if (stream->running) stream->cancel.emit(asio::cancellation_type::terminal);
  }
}

}  // namespace vellumar::net::detail
