/*
 * Checks which answers carry the extra fields a server is configured with: those the HTTP layer
 * makes by itself, for requests it refuses or handlers that fail, but not those that come from the
 * router, its 404 included. Each table row goes to two servers, one with the fields and one
 * without, so the second shows that nothing is added unasked. HTTP/1 rows are raw bytes, since
 * many of them are malformed on purpose; HTTP/2 rows name only a target.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "net/http.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"
#include "net/testing/server_thread.hpp"
#include "text/ascii.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;

// Two fields, one of which the layer's answers never carry by themselves.
const Fields kOwnFields{{"x-own-answer", "yes"}, {"cache-control", "no-store"}};

// Each server gets its own router from here, so the two differ only in the configured fields.
std::shared_ptr<Router> own_answer_router() {
  auto router = std::make_shared<Router>();
  router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "ok");
  });
  router->route("GET", "/throws", [](Request&, const PathParams&) -> awaitable<Response> {
    // With no co_return or co_await in its body, this lambda is an ordinary function and not a
    // coroutine. It throws while it is being called, before there is an awaitable to wait for, so
    // the 500 expected below depends on the call itself being guarded.
    throw std::runtime_error("handler failed");
  });
  // An upgrade answer on a plain route: the request is no handshake, so it cannot be carried out.
  router->route("GET", "/upgrade", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return websocket_upgrade({}, {}, {});
  });
  return router;
}

// How often each configured field appears with its value; fails on another value.
void expect_own_fields(const testing::ClientResponse& response, bool carried) {
  // Checks both ways: with `carried` each field must appear exactly once, so a duplicate fails
  // just as a missing one does; without it neither may appear.
  for (const auto& own : kOwnFields) {
    int seen = 0;
    for (const auto& field : response.fields) {
      // Field names are case-insensitive in HTTP, and HTTP/2 sends them in lower case, so a plain
      // comparison could miss a match.
      if (!text::ascii_iequals(field.name, own.name)) continue;
      ++seen;
      EXPECT_EQ(field.value, own.value) << own.name;
    }
    EXPECT_EQ(seen, carried ? 1 : 0) << own.name;
  }
}

// One request as written to the socket, with the status it must get.
struct Http1Case {
  const char* name;
  std::string bytes;
  unsigned status;
  bool own;  // an answer of the layer's own, not of the router
};

// The rows with a transfer coding post to /health, which has only a GET route. Their 400 or 501 in
// place of the router's 405 shows that the coding is judged before the route. The HTTP/1.0 row
// sends a well-formed chunked body, so the protocol version is all that is wrong with it. In the
// last two rows the router answers, with a 200 and a 404, and the fields must stay away.
const Http1Case kHttp1Cases[] = {
    {.name = "bad request line", .bytes = "GET\r\n\r\n", .status = 400, .own = true},
    {.name = "bad header line",
     .bytes = "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
     .status = 400,
     .own = true},
    {.name = "bad content-length",
     .bytes = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
     .status = 400,
     .own = true},
    {.name = "header block too large",
     .bytes = "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
     .status = 431,
     .own = true},
    {.name = "transfer coding other than chunked",
     .bytes = "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n",
     .status = 400,
     .own = true},
    {.name = "transfer coding not decoded",
     .bytes = "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     .status = 501,
     .own = true},
    {.name = "transfer coding on HTTP/1.0",
     .bytes = "POST /health HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     .status = 400,
     .own = true},
    {.name = "handler throws",
     .bytes = "GET /throws HTTP/1.1\r\nHost: x\r\n\r\n",
     .status = 500,
     .own = true},
    {.name = "upgrade answer to a plain request",
     .bytes = "GET /upgrade HTTP/1.1\r\nHost: x\r\n\r\n",
     .status = 400,
     .own = true},
    {.name = "route answer",
     .bytes = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n",
     .status = 200,
     .own = false},
    {.name = "fallback",
     .bytes = "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n",
     .status = 404,
     .own = false},
};

// Holds no raw bytes, as the client builds the frames; each row is a plain GET of `target`.
struct Http2Case {
  const char* name;
  const char* target;
  unsigned status;
  bool own;
};

// A malformed HTTP/2 request never gets a status: the protocol library resets its stream or
// ends the connection.
const Http2Case kHttp2Cases[] = {
    {.name = "handler throws", .target = "/throws", .status = 500, .own = true},
    {.name = "upgrade answer on HTTP/2", .target = "/upgrade", .status = 400, .own = true},
    {.name = "route answer", .target = "/health", .status = 200, .own = false},
    {.name = "fallback", .target = "/nowhere", .status = 404, .own = false},
};

TEST(OwnAnswers, Http1RefusalsAndFailuresCarryTheConfiguredFields) {
  testing::ServerThread with(own_answer_router(), 2, {}, kOwnFields);
  testing::ServerThread without(own_answer_router());
  for (const auto& c : kHttp1Cases) {
    SCOPED_TRACE(c.name);
    for (const bool configured : {true, false}) {
      SCOPED_TRACE(configured ? "configured" : "not configured");
      // A new connection for every request, so a refusal that ends the connection cannot spoil the
      // next row.
      testing::Http1Client client(configured ? with.endpoint() : without.endpoint());
      client.send_raw(c.bytes);
      const auto response = client.read_response();
      EXPECT_EQ(response.status, c.status);
      // The fields are due only if this server has them and the layer made the answer; in the
      // other three combinations they must be absent.
      expect_own_fields(response, configured && c.own);
    }
  }
}

// The same rule over HTTP/2, for failures that occur once a well-formed request has been taken in.
TEST(OwnAnswers, Http2FailuresCarryTheConfiguredFields) {
  testing::ServerThread with(own_answer_router(), 2, {}, kOwnFields);
  testing::ServerThread without(own_answer_router());
  for (const auto& c : kHttp2Cases) {
    SCOPED_TRACE(c.name);
    for (const bool configured : {true, false}) {
      SCOPED_TRACE(configured ? "configured" : "not configured");
      testing::Http2Client client(configured ? with.endpoint() : without.endpoint());
      const auto response = client.request({"GET", c.target, {}, {}});
      EXPECT_EQ(response.status, c.status);
      expect_own_fields(response, configured && c.own);
    }
  }
}

}  // namespace
}  // namespace vellumar::net::tests
