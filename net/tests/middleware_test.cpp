/*
 * Checks that middleware wraps everything the router answers, over both HTTP/1 and HTTP/2. One
 * test sends the pass header and looks for the middleware's fields on route answers and on the
 * router's own 404, 405 and 413. The other leaves the header out and expects a bare 403. A counter
 * shared with the handlers shows whether a route ran at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "net/http.hpp"
#include "net/testing/server_thread.hpp"
#include "net/tests/protocols.hpp"
#include "text/ascii.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;

// Refuses requests without "x-pass" by itself; stamps every answer it lets out.
std::shared_ptr<Router> guarded_router(std::shared_ptr<std::atomic<int>> handled) {
  auto router = std::make_shared<Router>();
  router->route("GET", "/page", [handled](Request&, const PathParams&) -> awaitable<Response> {
    // Atomic because handlers run on the server's threads while the test reads the count from its
    // own.
    handled->fetch_add(1);
    Response response = text_response(200, "page");
    // Deliberately differs from the value the middleware sets, so a field that was kept or doubled
    // shows up in the test.
    response.fields.push_back({"x-frame-options", "SAMEORIGIN"});
    co_return response;
  });
  router->route("POST", "/upload", [handled](Request&, const PathParams&) -> awaitable<Response> {
    handled->fetch_add(1);
    co_return empty_response(200);
  });
  // The 17-byte upload in the test is one byte over this.
  router->body_limit(16);
  router->middleware([](Request& request, const Next& next) -> awaitable<Response> {
    // Returning without calling `next` keeps the route from running. This answer also skips the
    // two set_header calls below.
    if (request.header("x-pass") == nullptr) co_return empty_response(403);
    // `next` yields the fallback answers too, not only those of handlers, so the lines below stamp
    // a 404, 405 or 413 as well.
    Response response = co_await next(request);
    response.set_header("x-frame-options", "DENY");
    response.set_header("cache-control", "no-store");
    co_return response;
  });
  return router;
}

class Middleware : public ::testing::TestWithParam<Protocol> {};

TEST_P(Middleware, RewritesHeadersOfFallbacksAndRoutes) {
  auto handled = std::make_shared<std::atomic<int>>(0);
  testing::ServerThread server(guarded_router(handled));
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    unsigned status;
  };
  // Only the last row gets as far as a handler; the other three are answered by the router.
  const Case cases[] = {
      {.method = "GET", .target = "/missing", .body = "", .status = 404},
      {.method = "POST", .target = "/page", .body = "", .status = 405},
      {.method = "POST", .target = "/upload", .body = std::string(17, 'x'), .status = 413},
      {.method = "GET", .target = "/page", .body = "", .status = 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto response =
        send_one(GetParam(), server.endpoint(), {c.method, c.target, {{"x-pass", "1"}}, c.body});
    EXPECT_EQ(response.status, c.status);
    ASSERT_NE(response.header("cache-control"), nullptr);
    EXPECT_EQ(*response.header("cache-control"), "no-store");
    // Replaced, not added next to the handler's own value.
    int frame_options = 0;
    // All fields are walked because header() gives a single value and could hide a second field of
    // the same name.
    for (const auto& field : response.fields) {
      if (text::ascii_iequals(field.name, "x-frame-options")) {
        ++frame_options;
        EXPECT_EQ(field.value, "DENY");
      }
    }
    EXPECT_EQ(frame_options, 1);
  }
  // One run, from the GET of /page. A 2 would mean that the oversized upload had reached its
  // handler despite the 413.
  EXPECT_EQ(handled->load(), 1);
}

TEST_P(Middleware, AnswersByItselfWithoutRunningTheRoute) {
  auto handled = std::make_shared<std::atomic<int>>(0);
  testing::ServerThread server(guarded_router(handled));
  const auto response = send_one(GetParam(), server.endpoint(), {"GET", "/page", {}, {}});
  EXPECT_EQ(response.status, 403U);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.header("content-type"), nullptr);
  EXPECT_EQ(handled->load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Both, Middleware, ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace vellumar::net::tests
