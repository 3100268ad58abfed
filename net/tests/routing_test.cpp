#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "net/http.hpp"
#include "net/testing/server_thread.hpp"
#include "net/tests/protocols.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;
using testing::ClientRequest;

std::shared_ptr<Router> health_router() {
  auto router = std::make_shared<Router>();
  router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "ok");
  });
  return router;
}

class Routing : public ::testing::TestWithParam<Protocol> {};

TEST_P(Routing, HealthAnswersOkText) {
  testing::ServerThread server(health_router());
  const auto response = send_one(GetParam(), server.endpoint(), {"GET", "/health", {}, {}});
  EXPECT_EQ(response.status, 200U);
  EXPECT_EQ(response.body, "ok");
  ASSERT_NE(response.header("content-type"), nullptr);
  EXPECT_EQ(*response.header("content-type"), "text/plain; charset=utf-8");
  ASSERT_NE(response.header("content-length"), nullptr);
  EXPECT_EQ(*response.header("content-length"), "2");
}

INSTANTIATE_TEST_SUITE_P(Both, Routing, ::testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& param_info) { return protocol_name(param_info.param); });

}  // namespace
}  // namespace vellumar::net::tests
