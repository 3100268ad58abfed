#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http.hpp"
#include "net/testing/raw_client.hpp"
#include "net/testing/server_thread.hpp"
#include "net/tests/protocols.hpp"
#include "tests/support/eventually.hpp"

namespace vellumar::net::tests {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

// "/wait" keeps its handler at work until the test opens the gate.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> waiting{0};
};

std::shared_ptr<Router> gated_router(std::shared_ptr<Gate> gate) {
  auto router = std::make_shared<Router>();
  router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "ok");
  });
  router->route("GET", "/wait", [gate](Request&, const PathParams&) -> awaitable<Response> {
    gate->waiting.fetch_add(1);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!gate->open.load()) {
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return text_response(200, "done");
  });
  return router;
}

// The start of a request that never completes: the connection waits on its client.
std::string unfinished_head(Protocol protocol) {
  if (protocol == Protocol::http1) return "GET /health HTTP/1.1\r\nHost: x\r\n";
  return "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
}

class ConnectionCap : public ::testing::TestWithParam<Protocol> {};

// At the cap a new connection is served: the oldest connection that only waits on its client
// gives way, and one whose handler is at work keeps its place.
TEST_P(ConnectionCap, OldestWaitingConnectionGivesWay) {
  auto gate = std::make_shared<Gate>();
  testing::ServerThread server(gated_router(gate), 2, {}, {}, 3);
  auto busy = std::async(std::launch::async, [&] {
    return send_one(GetParam(), server.endpoint(), {"GET", "/wait", {}, {}});
  });
  ASSERT_TRUE(test_support::eventually([&] { return gate->waiting.load() == 1; }, 10s, 10ms));
  testing::RawClient oldest(server.endpoint());
  ASSERT_TRUE(oldest.send(unfinished_head(GetParam())));
  testing::RawClient newer(server.endpoint());
  ASSERT_TRUE(newer.send(unfinished_head(GetParam())));

  EXPECT_EQ(send_one(GetParam(), server.endpoint(), {"GET", "/health", {}, {}}).status, 200U);
  EXPECT_TRUE(oldest.wait_closed(10s));
  EXPECT_FALSE(newer.wait_closed(300ms));
  gate->open = true;
  EXPECT_EQ(busy.get().body, "done");
}

// With every connection's handler at work nothing gives way: the new connection is closed, and
// the busy ones still get their answers.
TEST_P(ConnectionCap, NewConnectionIsClosedWhenEveryOneIsAtWork) {
  auto gate = std::make_shared<Gate>();
  testing::ServerThread server(gated_router(gate), 2, {}, {}, 1);
  auto busy = std::async(std::launch::async, [&] {
    return send_one(GetParam(), server.endpoint(), {"GET", "/wait", {}, {}});
  });
  ASSERT_TRUE(test_support::eventually([&] { return gate->waiting.load() == 1; }, 10s, 10ms));
  testing::RawClient refused(server.endpoint());
  EXPECT_TRUE(refused.wait_closed(5s));  // well within the 10 s a silent connection has
  gate->open = true;
  EXPECT_EQ(busy.get().body, "done");
}

INSTANTIATE_TEST_SUITE_P(Both, ConnectionCap, ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace vellumar::net::tests
