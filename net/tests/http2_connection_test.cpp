#include <gtest/gtest.h>

#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/h2_field.hpp"
#include "net/http.hpp"
#include "net/testing/http2_client.hpp"
#include "net/testing/server_thread.hpp"

namespace vellumar::net::tests {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace std::chrono_literals;

// An HTTP/2 client that can leave request bodies unfinished and keep its receive window shut,
// and reports what the server does about it.
class StallingClient {
 public:
  // `stream_window` is the client's initial stream window: 0 lets no answer's DATA through.
  StallingClient(const tcp::endpoint& server, std::uint32_t stream_window) {
    socket_.connect(server);
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    const std::array<nghttp2_settings_entry, 2> settings{{
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, stream_window},
    }};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  }
  ~StallingClient() { nghttp2_session_del(session_); }
  StallingClient(const StallingClient&) = delete;
  StallingClient& operator=(const StallingClient&) = delete;

  // Opens a stream that sends `body` bytes as flow control lets it, and ends it only if `end`.
  std::int32_t open(const std::string& method, const std::string& path, std::size_t body, bool end,
                    const Fields& fields = {}) {
    const std::string m = ":method", p = ":path", s = ":scheme", a = ":authority";
    const std::string http = "http", host = "localhost";
    std::vector<nghttp2_nv> nva{make_nv(m, method), make_nv(p, path), make_nv(s, http),
                                make_nv(a, host)};
    for (const Field& field : fields) nva.push_back(make_nv(field.name, field.value));
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    const bool with_body = body > 0 || !end;
    const std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                                   with_body ? &provider : nullptr, this);
    streams_[id] = {body, 0, end};
    return id;
  }
  // Lets a stream's body end once all of it is sent.
  void finish(std::int32_t id) {
    streams_[id].end = true;
    nghttp2_session_resume_data(session_, id);
  }
  // Has a stream's body go on by `more` bytes.
  void extend(std::int32_t id, std::size_t more) {
    streams_[id].size += more;
    nghttp2_session_resume_data(session_, id);
  }
  std::uint32_t server_setting(nghttp2_settings_id id) const {
    return nghttp2_session_get_remote_settings(session_, id);
  }

  // Exchanges frames until `done` holds or `timeout` passes; returns `done()`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    flush();
    while (!done() && !ended && std::chrono::steady_clock::now() < end) {
      bool read = false;
      boost::system::error_code error;
      std::size_t n = 0;
      socket_.async_read_some(asio::buffer(buffer_), [&](auto ec, std::size_t count) {
        read = true;
        error = ec;
        n = count;
      });
      io_.restart();
      while (!read && std::chrono::steady_clock::now() < end) io_.run_one_until(end);
      if (!read) {
        socket_.cancel();
        io_.restart();
        io_.run();
        break;
      }
      if (error) {
        ended = true;
        break;
      }
      nghttp2_session_mem_recv(session_, buffer_.data(), n);
      flush();
    }
    return done();
  }

  std::map<std::int32_t, std::uint32_t> closed;  // stream id: its error code
  std::map<std::int32_t, unsigned> status;
  bool goaway = false;
  bool ended = false;    // the server closed the connection
  std::size_t sent = 0;  // request body bytes sent, all streams

 private:
  struct Body {
    std::size_t size = 0;
    std::size_t sent = 0;
    bool end = false;
  };

  static StallingClient& of(void* user_data) { return *static_cast<StallingClient*>(user_data); }

  static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* user_data) {
    StallingClient& self = of(user_data);
    Body& body = self.streams_[id];
    const std::size_t n = std::min(length, body.size - body.sent);
    std::memset(buf, 'x', n);
    body.sent += n;
    self.sent += n;
    if (body.sent == body.size) {
      if (body.end) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
      } else if (n == 0) {
        return NGHTTP2_ERR_DEFERRED;
      }
    }
    return static_cast<ssize_t>(n);
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user_data) {
    if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status") {
      of(user_data).status[frame->hd.stream_id] = static_cast<unsigned>(
          std::stoul(std::string(reinterpret_cast<const char*>(value), valuelen)));
    }
    return 0;
  }
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_GOAWAY) of(user_data).goaway = true;
    return 0;
  }
  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t code,
                             void* user_data) {
    of(user_data).closed[id] = code;
    return 0;
  }

  void flush() {
    for (;;) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) return;
      boost::system::error_code ignored;
      asio::write(socket_, asio::buffer(data, static_cast<std::size_t>(n)), ignored);
    }
  }

  asio::io_context io_;
  tcp::socket socket_{io_};
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Body> streams_;
  std::array<std::uint8_t, 65536> buffer_{};
};

std::shared_ptr<Router> routes() {
  auto router = std::make_shared<Router>();
  router->route("POST", "/echo", [](Request& request, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, std::to_string(request.body.size()));
  });
  router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "ok");
  });
  router->route("GET", "/big", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, std::string(1U << 20U, 'b'));
  });
  router->route("GET", "/slow", [](Request&, const PathParams&) -> awaitable<Response> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1s);
    co_await timer.async_wait(asio::use_awaitable);
    co_return text_response(200, "late");
  });
  router->middleware([](Request& request, const Next& next) -> awaitable<Response> {
    if (request.path() == "/refused") co_return empty_response(403);
    co_return co_await next(request);
  });
  return router;
}

constexpr Deadlines short_deadlines = testing::uniform_deadlines(300ms);

// A stream that stalls is reset; the connection and its other streams go on.
TEST(Http2Deadlines, StalledStreamsAreReset) {
  struct Case {
    const char* name;
    std::uint32_t stream_window;
    std::string method, path;
    std::size_t body;
  };
  const Case cases[] = {
      {.name = "request that never ends",
       .stream_window = 65535,
       .method = "POST",
       .path = "/echo",
       .body = 0},
      {.name = "body that stops",
       .stream_window = 65535,
       .method = "POST",
       .path = "/echo",
       .body = 1000},
      {.name = "answer in a window left at zero",
       .stream_window = 0,
       .method = "GET",
       .path = "/big",
       .body = 0},
  };
  testing::ServerThread server(routes(), 2, short_deadlines);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StallingClient client(server.endpoint(), c.stream_window);
    const auto stalled = client.open(c.method, c.path, c.body, c.method == "GET");
    const bool reset = client.run_until([&] { return client.closed.contains(stalled); }, 3s);
    EXPECT_TRUE(reset);
    if (!reset) continue;
    EXPECT_EQ(client.closed[stalled], NGHTTP2_CANCEL);
    // The same connection still answers.
    const auto next = client.open("GET", "/health", 0, true);
    EXPECT_TRUE(client.run_until([&] { return client.closed.contains(next); }, 3s));
    EXPECT_EQ(client.status[next], 200U);
  }
}

// Each byte comes within the time allowed between reads, but the whole body has its own end.
TEST(Http2Deadlines, ABodyThatTricklesIsReset) {
  testing::ServerThread server(routes(), 2, short_deadlines);
  StallingClient client(server.endpoint(), 65535);
  const auto id = client.open("POST", "/echo", 1, false);
  bool reset = false;
  for (int i = 0; i < 60 && !reset; ++i) {
    client.extend(id, 1);
    reset = client.run_until([&] { return client.closed.contains(id); }, 50ms);
  }
  ASSERT_TRUE(reset);
  EXPECT_EQ(client.closed[id], NGHTTP2_CANCEL);
}

TEST(Http2Deadlines, IdleConnectionGetsGoawayThenCloses) {
  testing::ServerThread server(routes(), 2, short_deadlines);
  StallingClient client(server.endpoint(), 65535);
  const auto id = client.open("GET", "/health", 0, true);
  ASSERT_TRUE(client.run_until([&] { return client.closed.contains(id); }, 3s));
  EXPECT_TRUE(client.run_until([&] { return client.ended; }, 3s));
  EXPECT_TRUE(client.goaway);
}

// The deadlines time the client, not the handler.
TEST(Http2Deadlines, SlowHandlerIsNotCut) {
  testing::ServerThread server(routes(), 2, short_deadlines);
  testing::Http2Client client(server.endpoint());
  EXPECT_EQ(client.request({"GET", "/slow", {}, {}}).body, "late");
}

// Bodies that no handler has taken yet hold a bounded share of memory per connection: four at
// the limit, and a first window of 64 KiB for every other stream. Bodies that do end all get
// through, however the client interleaves them.
TEST(Http2BodyBudget, UnfinishedBodiesStopAtTheConnectionBudget) {
  testing::ServerThread server(routes());
  StallingClient client(server.endpoint(), 65535);
  constexpr std::size_t body = Router::kDefaultBodyLimit;
  constexpr std::size_t streams = 10;
  std::vector<std::int32_t> ids;
  for (std::size_t i = 0; i < streams; ++i)
    ids.push_back(client.open("POST", "/echo", body, false));
  client.run_until([] { return false; }, 1500ms);
  EXPECT_LE(client.sent, 4 * body + (streams - 4) * 65535);
  EXPECT_GE(client.sent, body);
  for (const auto id : ids) client.finish(id);
  EXPECT_TRUE(client.run_until([&] { return client.closed.size() == ids.size(); }, 20s));
  for (const auto id : ids) EXPECT_EQ(client.status[id], 200U);
  EXPECT_EQ(client.sent, ids.size() * body);
}

// The middleware and the route judge the head as soon as its block is complete; a stream they
// answer without taking its body gets no window beyond its first, and is reset (without error)
// once its answer is out.
TEST(Http2Body, ReadOnlyWhenARouteTakesIt) {
  struct Case {
    const char* name;
    std::string method, path;
    unsigned status;
  };
  const Case cases[] = {
      {.name = "refused by the middleware", .method = "POST", .path = "/refused", .status = 403},
      {.name = "a route that takes no body", .method = "GET", .path = "/health", .status = 200},
      {.name = "no route", .method = "POST", .path = "/missing", .status = 404},
  };
  testing::ServerThread server(routes());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StallingClient client(server.endpoint(), 65535);
    const auto id = client.open(c.method, c.path, Router::kDefaultBodyLimit, false);
    ASSERT_TRUE(client.run_until([&] { return client.closed.contains(id); }, 10s));
    EXPECT_EQ(client.status[id], c.status);
    EXPECT_EQ(client.closed[id], NGHTTP2_NO_ERROR);
    EXPECT_LE(client.sent, 65535U);
    // The connection goes on.
    const auto next = client.open("GET", "/health", 0, true);
    EXPECT_TRUE(client.run_until([&] { return client.closed.contains(next); }, 10s));
    EXPECT_EQ(client.status[next], 200U);
  }
}

// Header lists held at once on one connection are bounded too, not only each one: a stream that
// would pass the connection's budget is reset, and the budget comes back as streams end.
TEST(Http2HeaderLists, HeldListsStopAtTheConnectionBudget) {
  Fields list;  // 27,300 bytes as counted, under the cap of one list
  for (int i = 0; i < 700; ++i) list.push_back({"x-f" + std::to_string(1000 + i), ""});
  testing::ServerThread server(routes());
  StallingClient client(server.endpoint(), 65535);
  std::vector<std::int32_t> held;
  for (int i = 0; i < 4; ++i) held.push_back(client.open("POST", "/echo", 0, false, list));
  const auto over = client.open("POST", "/echo", 0, false, list);
  ASSERT_TRUE(client.run_until([&] { return client.closed.contains(over); }, 10s));
  EXPECT_EQ(client.closed[over], NGHTTP2_INTERNAL_ERROR);
  EXPECT_EQ(client.server_setting(NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE), 32U * 1024U);
  for (const auto id : held) {
    EXPECT_FALSE(client.closed.contains(id));
    client.finish(id);
  }
  ASSERT_TRUE(client.run_until([&] { return client.closed.size() == 5; }, 10s));
  for (const auto id : held) EXPECT_EQ(client.status[id], 200U);
  const auto again = client.open("GET", "/health", 0, true, list);
  EXPECT_TRUE(client.run_until([&] { return client.closed.contains(again); }, 10s));
  EXPECT_EQ(client.status[again], 200U);
}

}  // namespace
}  // namespace vellumar::net::tests
