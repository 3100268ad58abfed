/*
 * Checks what a server with cancel_on_hangup does to a handler whose client disappears, and that a
 * pipelined request survives while a handler waits. Handlers run on the server's threads and the
 * test body on its own, so in the hang-up test the two meet through a shared Recorder: the handler
 * notes its progress and the test waits for the notes. A health request then shows that the server
 * still answers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "net/http.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"
#include "net/testing/server_thread.hpp"
#include "net/tests/protocols.hpp"
#include "net/tests/recorder.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;

// "/wait" never answers by itself: it notes when it starts and when its wait is cancelled.
std::shared_ptr<Router> waiting_router(std::shared_ptr<Recorder> log) {
  auto router = std::make_shared<Router>();
  router->cancel_on_hangup(true);
  router->route("GET", "/wait", [log](Request&, const PathParams&) -> awaitable<Response> {
    log->note("started");
    // Expires at the largest time_point, so in practice only cancellation ends the wait, which
    // use_awaitable reports as a system_error.
    boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                      boost::asio::steady_timer::time_point::max());
    try {
      co_await forever.async_wait(boost::asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      log->note("cancelled");
      // Rethrown so that a cancelled wait never reaches the 200 answer below.
      throw;
    }
    co_return empty_response(200);
  });
  router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "ok");
  });
  return router;
}

class AbandonedRequest : public ::testing::TestWithParam<Protocol> {};

TEST_P(AbandonedRequest, WaitingHandlerIsCancelledWhenTheClientGoes) {
  auto log = std::make_shared<Recorder>();
  testing::ServerThread server(waiting_router(log));
  if (GetParam() == Protocol::http1) {
    testing::Http1Client client(server.endpoint());
    client.send_raw("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    // The hang-up must come after the handler has started; a client gone earlier might leave no
    // wait to cancel and no note to find.
    ASSERT_TRUE(log->wait_for("started"));
    client.reset();
    EXPECT_TRUE(log->wait_for("cancelled"));
  } else {
    // The 200 ms timeout keeps request() from blocking long on an answer that never comes; the
    // unique_ptr lets the test destroy the client before the end of the scope.
    auto client =
        std::make_unique<testing::Http2Client>(server.endpoint(), std::chrono::milliseconds(200));
    // The request cannot finish; the client gives up and closes its connection.
    EXPECT_THROW(client->request({"GET", "/wait", {}, {}}), std::runtime_error);
    ASSERT_TRUE(log->wait_for("started"));
    client.reset();
    EXPECT_TRUE(log->wait_for("cancelled"));
  }
  EXPECT_EQ(send_one(GetParam(), server.endpoint(), {"GET", "/health", {}, {}}).status, 200U);
}

INSTANTIATE_TEST_SUITE_P(Both, AbandonedRequest,
                         ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());

TEST(AbandonedRequestHttp1, PipelinedRequestIsKeptWhileAHandlerWaits) {
  auto router = std::make_shared<Router>();
  router->cancel_on_hangup(true);
  router->route("GET", "/slow", [](Request&, const PathParams&) -> awaitable<Response> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return text_response(200, "slow");
  });
  router->route("GET", "/fast", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "fast");
  });
  testing::ServerThread server(router);
  testing::Http1Client client(server.endpoint());
  // The second request arrives while the first handler waits and is read ahead meanwhile.
  client.send_raw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  // Answers must come in request order: /slow is first although its handler takes at least 50 ms
  // and /fast answers at once.
  EXPECT_EQ(client.read_response().body, "slow");
  EXPECT_EQ(client.read_response().body, "fast");
}

}  // namespace
}  // namespace vellumar::net::tests
