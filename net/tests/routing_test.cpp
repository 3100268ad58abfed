/*
 * Runs a table of routes behind a real server and checks the answers as a client sees them. The
 * Routing tests are repeated for each protocol, with a new connection per request, and cover path
 * matching, fallback statuses and what a handler is given. The tests after them are tied to one
 * protocol and hold on to a client, because they are about the connection itself: reuse,
 * pipelining, closing and concurrent streams. Handlers report what they saw in the response body,
 * so comparing bodies checks the server's parsing too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http.hpp"
#include "net/testing/server_thread.hpp"
#include "net/tests/protocols.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;
using testing::ClientRequest;

// Fields as "name=value;" in order, for comparing what a handler saw.
std::string describe(const Fields& fields) {
  // An empty value still leaves its mark: a field "a" without a value becomes "a=;". No fields at
  // all give an empty string.
  std::string out;
  for (const auto& field : fields) out += field.name + "=" + field.value + ";";
  return out;
}

// The expectations below depend on this table, including its overlapping routes and the order in
// which they are added.
std::shared_ptr<Router> test_router() {
  auto router = std::make_shared<Router>();
  router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "ok");
  });
  router->route("GET", "/items/{id}/{slot}",
                [](Request&, const PathParams& params) -> awaitable<Response> {
                  // One parameter is read by position and the other by name, so both ways of
                  // looking one up are covered. The "|" shows where an empty value stands.
                  co_return text_response(200, "item " + params[0] + "|" + *params.find("slot"));
                });
  // This overlaps the parameter route and is added after it, so "special" in the answer shows that
  // a static segment wins over a parameter even when it was registered later.
  router->route("GET", "/items/special/x", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "special");
  });
  router->route(
      "DELETE", "/items/{id}/{slot}",
      [](Request&, const PathParams&) -> awaitable<Response> { co_return empty_response(204); });
  router->route("POST", "/echo", [](Request& request, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, request.method + " " + request.target +
                                     " path=" + std::string(request.path()) +
                                     " query=" + std::string(request.query()) + " " +
                                     describe(request.fields) + " body=" + request.body);
  });
  router->route("GET", "/fields", [](Request& request, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, describe(request.fields));
  });
  router->route("GET", "/throws", [](Request&, const PathParams&) -> awaitable<Response> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is therefore raised when the handler is awaited, not while it is being called.
    throw std::runtime_error("handler failed");
    co_return empty_response(200);
  });
  return router;
}

// A null body means that the body is not compared, as for the 400 answers, whereas "" demands an
// empty one.
struct RouteCase {
  const char* name;
  const char* method;
  const char* target;
  unsigned status;
  const char* body;
};

// GoogleTest builds the fixture anew for each test and parameter, so no two tests share a server.
class Routing : public ::testing::TestWithParam<Protocol> {
 protected:
  testing::ServerThread server_{test_router()};
};

TEST_P(Routing, HealthAnswersOkText) {
  const auto response = send_one(GetParam(), server_.endpoint(), {"GET", "/health", {}, {}});
  EXPECT_EQ(response.status, 200U);
  EXPECT_EQ(response.body, "ok");
  // The lookup gives a pointer that is null for a missing field, so a fatal check has to come
  // before it is dereferenced.
  ASSERT_NE(response.header("content-type"), nullptr);
  EXPECT_EQ(*response.header("content-type"), "text/plain; charset=utf-8");
  ASSERT_NE(response.header("content-length"), nullptr);
  EXPECT_EQ(*response.header("content-length"), "2");
}

TEST_P(Routing, MatchesPathsAndAnswersFallbacks) {
  // Several cases hang on the order of splitting and decoding. "/items/a%20b%2Fc/%C3%A9" is split
  // at its literal slashes first, so the decoded "/" stays within the first parameter. "/items//"
  // has two empty segments after "items" and matches with two empty parameters, while the final
  // slash of "/items/1/a/" adds a segment too many. "/he%61lth" would equal "/health" if static
  // segments were decoded.
  const RouteCase cases[] = {
      {.name = "query ignored",
       .method = "GET",
       .target = "/health?probe=1",
       .status = 200,
       .body = "ok"},
      {.name = "unknown path", .method = "GET", .target = "/nope", .status = 404, .body = ""},
      {.name = "trailing slash is another path",
       .method = "GET",
       .target = "/health/",
       .status = 404,
       .body = ""},
      {.name = "known path, other method",
       .method = "POST",
       .target = "/health",
       .status = 405,
       .body = ""},
      {.name = "method names are case-sensitive",
       .method = "get",
       .target = "/health",
       .status = 405,
       .body = ""},
      {.name = "parameters",
       .method = "GET",
       .target = "/items/7/a",
       .status = 200,
       .body = "item 7|a"},
      {.name = "parameters percent-decoded",
       .method = "GET",
       .target = "/items/a%20b%2Fc/%C3%A9",
       .status = 200,
       .body = "item a b/c|\xC3\xA9"},
      {.name = "static segment wins",
       .method = "GET",
       .target = "/items/special/x",
       .status = 200,
       .body = "special"},
      {.name = "empty parameter segment",
       .method = "GET",
       .target = "/items//a",
       .status = 200,
       .body = "item |a"},
      {.name = "every parameter empty",
       .method = "GET",
       .target = "/items//",
       .status = 200,
       .body = "item |"},
      {.name = "one segment too many",
       .method = "GET",
       .target = "/items/1/a/",
       .status = 404,
       .body = ""},
      {.name = "broken escape",
       .method = "GET",
       .target = "/items/%zz/a",
       .status = 400,
       .body = nullptr},
      {.name = "escape cut short",
       .method = "GET",
       .target = "/items/ab%4/a",
       .status = 400,
       .body = nullptr},
      {.name = "decodes to invalid UTF-8",
       .method = "GET",
       .target = "/items/%FF/a",
       .status = 400,
       .body = nullptr},
      {.name = "static segments compare undecoded",
       .method = "GET",
       .target = "/he%61lth",
       .status = 404,
       .body = ""},
      {.name = "second method on a parameter route",
       .method = "DELETE",
       .target = "/items/1/b",
       .status = 204,
       .body = ""},
      {.name = "handler exception",
       .method = "GET",
       .target = "/throws",
       .status = 500,
       .body = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own connection, so an error answer that closes it cannot affect the next
    // case.
    const auto response = send_one(GetParam(), server_.endpoint(), {c.method, c.target, {}, {}});
    EXPECT_EQ(response.status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(response.body, c.body);
    }
  }
}

TEST_P(Routing, MethodNotAllowedNamesTheAllowedMethods) {
  const auto response = send_one(GetParam(), server_.endpoint(), {"PUT", "/items/1/a", {}, {}});
  EXPECT_EQ(response.status, 405U);
  ASSERT_NE(response.header("allow"), nullptr);
  // The comparison is exact. GET and DELETE appear in the order in which test_router() adds them,
  // and HEAD is not listed.
  EXPECT_EQ(*response.header("allow"), "GET, DELETE");
}

TEST_P(Routing, HeadIsAnsweredLikeGetWithoutBody) {
  const auto response = send_one(GetParam(), server_.endpoint(), {"HEAD", "/health", {}, {}});
  EXPECT_EQ(response.status, 200U);
  EXPECT_EQ(response.body, "");
  // No HEAD route exists, so the GET route answers. The length is still that of the "ok" a GET
  // would have returned, although no body follows.
  ASSERT_NE(response.header("content-length"), nullptr);
  EXPECT_EQ(*response.header("content-length"), "2");
}

TEST_P(Routing, HandlerSeesTheRequestAsSent) {
  const auto response = send_one(GetParam(), server_.endpoint(),
                                 {"POST",
                                  "/echo?a=1&b",
                                  {{"host", "example.test:1"}, {"x-one", "1"}, {"x-two", "2"}},
                                  "payload"});
  EXPECT_EQ(response.status, 200U);
  // Over HTTP/2 field names arrive in lower case; content-length is sent by the client.
  const std::string length = GetParam() == Protocol::http1 ? "Content-Length=7;" : "";
  // The query is reported without its "?", and the fields must come in the order sent. Over
  // HTTP/1.1 the client's own field for the seven bytes of "payload" comes last.
  EXPECT_EQ(response.body,
            "POST /echo?a=1&b path=/echo query=a=1&b host=example.test:1;x-one=1;"
            "x-two=2;" +
                length + " body=payload");
}

// The printed parameter ends the test's name, as in "Both/Routing.HealthAnswersOkText/Http1".
INSTANTIATE_TEST_SUITE_P(Both, Routing, ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());

TEST(Http2Request, WithoutHostFieldReachesTheHandlerWithoutOne) {
  testing::ServerThread server(test_router());
  testing::Http2Client client(server.endpoint());
  // The client sends ":authority" only; no "host" field is made up from it.
  const auto response = client.request({"GET", "/fields", {{"x-a", "1"}}, {}}, "127.0.0.1:9");
  EXPECT_EQ(response.status, 200U);
  // The exact match also shows that no pseudo-header such as ":path" or ":authority" is passed on
  // as an ordinary field.
  EXPECT_EQ(response.body, "x-a=1;");
}

TEST(Http2Request, WithNeitherAuthorityNorHostIsResetAloneByTheProtocolLibrary) {
  testing::ServerThread server(test_router());
  testing::Http2Client client(server.endpoint());
  // The empty second argument takes away the authority, and the request has no host field to
  // replace it.
  EXPECT_THROW(client.request({"GET", "/fields", {}, {}}, ""), std::runtime_error);
  // The same client is used again, so this fails if more than the one stream was ended.
  EXPECT_EQ(client.request({"GET", "/health", {}, {}}).status, 200U);
}

TEST(Http1Connection, KeepsAliveAcrossRequests) {
  testing::ServerThread server(test_router());
  testing::Http1Client client(server.endpoint());
  for (int i = 0; i < 5; ++i) {
    // Even rounds hit a route and odd ones miss, giving three 200s and two 404s on one connection:
    // a 404 does not end it.
    const auto response = client.get(i % 2 == 0 ? "/health" : "/nope");
    EXPECT_EQ(response.status, i % 2 == 0 ? 200U : 404U);
    // HTTP/1.1 connections persist by default, so the field is expected to be absent.
    EXPECT_EQ(response.header("connection"), nullptr);
  }
  // Pipelined: two requests in one write, two answers in order.
  client.send_raw(
      "GET /items/1/a HTTP/1.1\r\nHost: x\r\n\r\nGET /items/2/b HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read_response().body, "item 1|a");
  EXPECT_EQ(client.read_response().body, "item 2|b");
}

TEST(Http1Connection, ClosesWhenTheClientAsks) {
  testing::ServerThread server(test_router());
  testing::Http1Client client(server.endpoint());
  const auto response = client.request({"GET", "/health", {{"Connection", "close"}}, {}});
  EXPECT_EQ(response.status, 200U);
  ASSERT_NE(response.header("connection"), nullptr);
  EXPECT_EQ(*response.header("connection"), "close");
  // The empty result shows that nothing follows the answer before the connection closes.
  EXPECT_EQ(client.read_until_closed(), "");
}

// Handlers that finish only once `count` of them are running at the same time.
std::shared_ptr<Router> gathering_router(std::shared_ptr<std::atomic<int>> arrived, int count) {
  auto router = std::make_shared<Router>();
  router->route("GET", "/gather/{n}",
                [arrived, count](Request&, const PathParams& params) -> awaitable<Response> {
                  // The counter only grows, so once it reaches `count`, each waiting handler sees
                  // that at its next look, however late. It is atomic because handlers may run on
                  // different threads.
                  arrived->fetch_add(1);
                  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
                  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                  // If streams were handled one after another, the first handler would wait alone
                  // with the counter at 1. The deadline turns that into a 504 rather than a hang.
                  while (arrived->load() < count && std::chrono::steady_clock::now() < deadline) {
                    timer.expires_after(std::chrono::milliseconds(5));
                    // Awaiting the timer suspends the handler and frees its thread. A blocking
                    // sleep would keep the other handlers from starting when the server has a
                    // single thread.
                    co_await timer.async_wait(boost::asio::use_awaitable);
                  }
                  co_return text_response(arrived->load() >= count ? 200 : 504, params[0]);
                });
  return router;
}

// The parameter is the number of threads the server runs on.
class ConcurrentStreams : public ::testing::TestWithParam<unsigned> {};

TEST_P(ConcurrentStreams, AreHandledTogetherOnOneConnection) {
  constexpr int count = 20;
  auto arrived = std::make_shared<std::atomic<int>>(0);
  testing::ServerThread server(gathering_router(arrived, count), GetParam());
  testing::Http2Client client(server.endpoint());
  std::vector<ClientRequest> requests;
  for (int i = 0; i < count; ++i)
    requests.push_back({"GET", "/gather/" + std::to_string(i), {}, {}});
  const auto responses = client.request_all(requests);
  ASSERT_EQ(responses.size(), static_cast<std::size_t>(count));
  // Bodies are checked by index, so responses must match their requests in order, whichever stream
  // finished first.
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(responses[static_cast<std::size_t>(i)].status, 200U);
    EXPECT_EQ(responses[static_cast<std::size_t>(i)].body, std::to_string(i));
  }
}

// With one thread the handlers can overlap only by suspending; four threads also let them run in
// parallel.
INSTANTIATE_TEST_SUITE_P(Threads, ConcurrentStreams, ::testing::Values(1U, 4U));

}  // namespace
}  // namespace vellumar::net::tests
