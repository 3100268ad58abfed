/*
 * Checks that a server on a pool of three contexts serves three connections from three different
 * threads, and keeps each connection on its own. The route answers with a hash of the serving
 * thread's id, so equal bodies mean the same thread and the number of distinct bodies is the
 * number of threads used. The parameter runs the same steps for both ways of building the server.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/http.hpp"
#include "net/io_context_pool.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;

class IoContextPoolServer : public ::testing::TestWithParam<bool> {};

// Param: the server is given the pool itself (no strands) or the pool's executors.
TEST_P(IoContextPoolServer, SpreadsConnectionsOverTheContexts) {
  auto router = std::make_shared<Router>();
  // Answers with the id of the thread that serves the connection.
  router->route("GET", "/thread", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(
        200, std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  });
  IoContextPool pool(3);
  Server server = GetParam() ? Server(pool, router) : Server(pool.executors(), router);
  // Port 0 lets the system choose a free port, which the clients then learn from local_endpoint().
  ASSERT_FALSE(server.listen({boost::asio::ip::make_address("127.0.0.1"), 0}));
  server.start();
  pool.start();
  std::set<std::string> threads;
  std::vector<std::unique_ptr<testing::Http1Client>> clients;
  // The vector keeps every client alive, so all three connections are open at once when the next
  // one is accepted.
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<testing::Http1Client>(server.local_endpoint()));
    const auto response = clients.back()->get("/thread");
    EXPECT_EQ(response.status, 200U);
    threads.insert(response.body);
    // The same connection stays on its thread.
    EXPECT_EQ(clients.back()->get("/thread").body, response.body);
  }
  // Had two connections shared a thread, their equal bodies would have left only 2 entries in the
  // set.
  EXPECT_EQ(threads.size(), 3U);
  testing::Http2Client h2(server.local_endpoint());
  EXPECT_EQ(h2.request({"GET", "/thread", {}, {}}).status, 200U);
  server.stop();
  pool.stop();
}

INSTANTIATE_TEST_SUITE_P(Constructors, IoContextPoolServer, ::testing::Values(true, false),
                         [](const auto& param_info) {
                           return std::string(param_info.param ? "Pool" : "Executors");
                         });

}  // namespace
}  // namespace vellumar::net::tests
