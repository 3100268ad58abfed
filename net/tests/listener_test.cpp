// What a listener takes, the same on every system.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "net/http.hpp"
#include "net/testing/http1_client.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;
namespace ip = boost::asio::ip;

// `--listen [::]:P` serves IPv4 clients too: Linux does so by default, Windows only when asked.
TEST(Listener, Ipv6AnyAddressServesBothFamilies) {
  auto router = std::make_shared<Router>();
  router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "ok");
  });
  boost::asio::io_context io;
  Server server(io.get_executor(), router);
  ASSERT_FALSE(server.listen({ip::make_address("::"), 0}));
  const unsigned short port = server.local_endpoint().port();
  server.start();
  std::thread runner([&io] {
    auto guard = boost::asio::make_work_guard(io);
    io.run();
  });
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    try {
      testing::Http1Client client({ip::make_address(address), port});
      EXPECT_EQ(client.get("/health").status, 200);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
    }
  }
  server.stop();
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace vellumar::net::tests
