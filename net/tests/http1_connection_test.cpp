#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/raw_client.hpp"
#include "net/testing/server_thread.hpp"

namespace vellumar::net::tests {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

constexpr std::size_t big_size = 16U << 20U;

struct Routes {
  std::shared_ptr<std::atomic<int>> smuggled = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Router> router = std::make_shared<Router>();

  Routes() {
    router->route("POST", "/echo", [](Request& request, const PathParams&) -> awaitable<Response> {
      co_return text_response(200, request.body);
    });
    router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
      co_return text_response(200, "ok");
    });
    router->route("GET", "/smuggled",
                  [count = smuggled](Request&, const PathParams&) -> awaitable<Response> {
                    count->fetch_add(1);
                    co_return text_response(200, "smuggled");
                  });
    router->route("GET", "/big", [](Request&, const PathParams&) -> awaitable<Response> {
      co_return text_response(200, std::string(big_size, 'b'));
    });
    router->route("GET", "/slow", [](Request&, const PathParams&) -> awaitable<Response> {
      asio::steady_timer timer(co_await asio::this_coro::executor, 1s);
      co_await timer.async_wait(asio::use_awaitable);
      co_return text_response(200, "late");
    });
    router->middleware([](Request& request, const Next& next) -> awaitable<Response> {
      if (request.header("x-refuse") != nullptr) co_return empty_response(403);
      co_return co_await next(request);
    });
  }
};

std::string status_line(const std::string& raw) {
  return raw.substr(0, raw.find("\r\n"));
}

// The body's bytes must never run as a request of their own: an unknown or misplaced coding is
// refused and the connection closed.
TEST(TransferEncoding, AnythingButChunkedIsRefusedAndCloses) {
  struct Case {
    const char* name;
    std::string head;  // fields after Host
    const char* answer;
  };
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const Case cases[] = {
      {.name = "identity",
       .head = "Transfer-Encoding: identity\r\n",
       .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "chunked then identity",
       .head = "Transfer-Encoding: chunked, identity\r\n",
       .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "chunked twice in one field",
       .head = "Transfer-Encoding: chunked, chunked\r\n",
       .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "chunked in two fields",
       .head = "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
       .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "empty", .head = "Transfer-Encoding: \r\n", .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "with content-length",
       .head = "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
       .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "content-length after it",
       .head = "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
       .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "another coding before chunked",
       .head = "Transfer-Encoding: gzip, chunked\r\n",
       .answer = "HTTP/1.1 501 Not Implemented"},
  };
  Routes routes;
  testing::ServerThread server(routes.router);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Http1Client client(server.endpoint(), 10s);
    client.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n" + smuggled);
    const std::string answer = client.read_until_closed();
    EXPECT_EQ(status_line(answer), c.answer);
    EXPECT_EQ(answer.find("smuggled"), std::string::npos);
  }
  // On HTTP/1.0 the coding is not defined: refused even when it says chunked.
  testing::Http1Client old(server.endpoint(), 10s);
  old.send_raw("POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled);
  EXPECT_EQ(status_line(old.read_until_closed()), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(routes.smuggled->load(), 0);

  // Exactly chunked (in any case) is the body's framing, and the connection goes on.
  testing::Http1Client good(server.endpoint(), 10s);
  good.send_raw(
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
      "Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  const auto echoed = good.read_response();
  EXPECT_EQ(echoed.status, 200U);
  EXPECT_EQ(echoed.body, "hello");
  EXPECT_EQ(good.get("/health").status, 200U);
}

constexpr Deadlines short_deadlines = testing::uniform_deadlines(300ms);

// Sends one byte every 50 ms until the server closes; false if it is still open after 3 s.
bool trickle_until_closed(testing::RawClient& client, char byte) {
  for (int i = 0; i < 60; ++i) {
    if (!client.send(std::string(1, byte))) return true;
    if (client.wait_closed(50ms)) return true;
  }
  return false;
}

// Every step that waits on the client has an end: the connection is closed, and others go on.
TEST(Http1Deadlines, ClientsThatStallAreCut) {
  struct Case {
    const char* name;
    std::function<bool(testing::RawClient&)> closed;
  };
  const Case cases[] = {
      {.name = "silent from the start", .closed = [](auto& c) { return c.wait_closed(3s); }},
      {.name = "header that trickles in",
       .closed =
           [](auto& c) {
             return c.send("GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ") &&
                    trickle_until_closed(c, 'a');
           }},
      {.name = "body that stops",
       .closed =
           [](auto& c) {
             return c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc") &&
                    c.wait_closed(3s);
           }},
      {.name = "body that trickles in, each byte in time",
       .closed =
           [](auto& c) {
             return c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n") &&
                    trickle_until_closed(c, 'x');
           }},
      {.name = "chunked body that stops",
       .closed =
           [](auto& c) {
             return c.send(
                        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                        "chunked\r\n\r\n3\r\nab") &&
                    c.wait_closed(3s);
           }},
      {.name = "idle after an answer",
       .closed =
           [](auto& c) {
             c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
             return !c.read(1, 3s).empty() && c.wait_closed(3s);
           }},
  };
  Routes routes;
  testing::ServerThread server(routes.router, 2, short_deadlines);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawClient client(server.endpoint());
    EXPECT_TRUE(c.closed(client));
    EXPECT_EQ(testing::Http1Client(server.endpoint()).get("/health").status, 200U);
  }
}

TEST(Http1Deadlines, AnAnswerNobodyReadsIsCut) {
  Routes routes;
  testing::ServerThread server(routes.router, 2, short_deadlines);
  testing::RawClient client(server.endpoint(), 4096);
  ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Well past the write deadline, with nothing read meanwhile.
  std::this_thread::sleep_for(1500ms);
  const std::string got = client.read(big_size + 1024, 10s);
  EXPECT_LT(got.size(), big_size);
  EXPECT_EQ(testing::Http1Client(server.endpoint()).get("/health").status, 200U);
}

// Deadlines time the client, never the handler, and a body that keeps coming is not cut while
// it is within its whole time, though that is longer than the time allowed between reads.
TEST(Http1Deadlines, SlowHandlersAndSteadyBodiesAreNotCut) {
  Routes routes;
  Deadlines deadlines = short_deadlines;
  deadlines.body_total = 10s;
  testing::ServerThread server(routes.router, 2, deadlines);
  testing::Http1Client client(server.endpoint());
  EXPECT_EQ(client.get("/slow").body, "late");

  testing::RawClient steady(server.endpoint());
  ASSERT_TRUE(steady.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n"));
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(steady.send("x"));
    std::this_thread::sleep_for(60ms);
  }
  const std::string answer = steady.read(1, 5s);
  const std::string rest = steady.read(1024, 500ms);
  EXPECT_EQ(status_line(answer + rest), "HTTP/1.1 200 OK");
  EXPECT_NE((answer + rest).find("xxxxxxxxxxxx"), std::string::npos);
}

// The middleware and the route judge the head; the body is read only for a route that takes it
// and after the middleware has let the request through. None of these clients sends a byte of
// its body: each is answered all the same, never told to go on, and closed.
TEST(Http1Body, ReadOnlyWhenARouteTakesIt) {
  struct Case {
    const char* name;
    std::string head;
    const char* answer;
  };
  const std::string waits = "Content-Length: 1048576\r\nExpect: 100-continue\r\n\r\n";
  const Case cases[] = {
      {.name = "refused by the middleware",
       .head = "POST /echo HTTP/1.1\r\nHost: x\r\nX-Refuse: 1\r\n" + waits,
       .answer = "HTTP/1.1 403 Forbidden"},
      {.name = "a route that takes no body",
       .head = "GET /health HTTP/1.1\r\nHost: x\r\n" + waits,
       .answer = "HTTP/1.1 200 OK"},
      {.name = "no route",
       .head = "POST /missing HTTP/1.1\r\nHost: x\r\n" + waits,
       .answer = "HTTP/1.1 404 Not Found"},
      {.name = "over the limit",
       .head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n",
       .answer = "HTTP/1.1 413 Payload Too Large"},
  };
  Routes routes;
  testing::ServerThread server(routes.router);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawClient client(server.endpoint());
    ASSERT_TRUE(client.send(c.head));
    // Up to the server's end of sending, which comes without a byte of the body.
    const std::string answer = client.read(1U << 20U, 10s);
    EXPECT_EQ(status_line(answer), c.answer);
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
    EXPECT_NE(answer.find("\r\nconnection: close\r\n"), std::string::npos);
  }

  // A route that takes the body: told to go on, then answered, and the connection goes on.
  testing::RawClient client(server.endpoint());
  ASSERT_TRUE(
      client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue"
                  "\r\n\r\n"));
  EXPECT_EQ(client.read(25, 10s), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send("hello"));
  std::string echoed = client.read(1, 10s);
  echoed += client.read(1024, 300ms);
  EXPECT_EQ(status_line(echoed), "HTTP/1.1 200 OK");
  EXPECT_TRUE(echoed.ends_with("hello"));
  EXPECT_FALSE(client.wait_closed(300ms));
}

}  // namespace
}  // namespace vellumar::net::tests
