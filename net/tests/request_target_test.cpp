#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "net/http.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"
#include "net/testing/server_thread.hpp"
#include "net/tests/protocols.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;

// Counts what reaches the middleware; "/health" and "/" answer 200.
struct Counted {
  std::shared_ptr<std::atomic<int>> seen = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Router> router = [this] {
    auto r = std::make_shared<Router>();
    for (const char* path : {"/health", "/"}) {
      r->route("GET", path, [](Request&, const PathParams&) -> awaitable<Response> {
        co_return text_response(200, "ok");
      });
    }
    r->middleware([seen = seen](Request& request, const Next& next) -> awaitable<Response> {
      seen->fetch_add(1);
      co_return co_await next(request);
    });
    return r;
  }();
};

// 0 when the stream was reset instead of answered.
unsigned status_of(Protocol protocol, const testing::ServerThread& server,
                   const testing::ClientRequest& request) {
  try {
    return send_one(protocol, server.endpoint(), request).status;
  } catch (const std::runtime_error&) {
    if (protocol == Protocol::http2) return 0;
    throw;
  }
}

class RequestTarget : public ::testing::TestWithParam<Protocol> {};

// A target that is not a path would reach the route of the path it ends with, past a middleware
// that judges the path (one that guards "/api/" let "Xapi/status" through): it never gets there.
TEST_P(RequestTarget, OnlyAPathIsRouted) {
  Counted counted;
  testing::ServerThread server(counted.router);
  struct Case {
    const char* method;
    const char* target;
  };
  const Case refused[] = {
      {.method = "GET", .target = "Xhealth"}, {.method = "GET", .target = "*health"},
      {.method = "GET", .target = "@health"}, {.method = "GET", .target = "http://x/health"},
      {.method = "GET", .target = "*"},       {.method = "GET", .target = "health"},
      {.method = "POST", .target = "*"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.target);
    const unsigned status = status_of(GetParam(), server, {c.method, c.target, {}, {}});
    // HTTP/2 resets such a stream; HTTP/1.1 answers 400 and closes.
    EXPECT_EQ(status, GetParam() == Protocol::http1 ? 400U : 0U);
  }
  EXPECT_EQ(counted.seen->load(), 0);

  // "*" with OPTIONS is the one other form, and the route table answers it: no route is "*".
  EXPECT_EQ(status_of(GetParam(), server, {"OPTIONS", "*", {}, {}}), 404U);
  EXPECT_EQ(status_of(GetParam(), server, {"GET", "/health", {}, {}}), 200U);
  EXPECT_EQ(counted.seen->load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Both, RequestTarget, ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());

// The connection of a refused target is closed: what follows it is not read as a next request.
TEST(RequestTargetHttp1, RefusalClosesTheConnection) {
  Counted counted;
  testing::ServerThread server(counted.router);
  testing::Http1Client client(server.endpoint());
  client.send_raw("GET Xhealth HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answer = client.read_until_closed();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
  EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(counted.seen->load(), 0);
}

}  // namespace
}  // namespace vellumar::net::tests
