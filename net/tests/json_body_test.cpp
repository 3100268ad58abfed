/*
 * Posts bodies of various media types, lengths and shapes to one JSON route, over HTTP/1 and
 * HTTP/2 alike, and checks which of them reach the handler. Refusals are told apart by status: 415
 * for the content type, 413 for the length, 400 for text that does not parse. The route echoes the
 * parsed value next to its path parameter, so the second test can see exactly what the handler was
 * given.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/http.hpp"
#include "net/testing/server_thread.hpp"
#include "net/tests/protocols.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;
using testing::ClientRequest;

// Built anew for each server. The handler returns what it was passed, so a 200 means that the body
// got through the type, length and syntax checks.
std::shared_ptr<Router> json_router() {
  auto router = std::make_shared<Router>();
  router->route_json(
      "POST", "/cards/{id}",
      [](Request&, const PathParams& params, nlohmann::json body) -> awaitable<Response> {
        // nlohmann::json turns a list of pairs that each start with a string into an object, so
        // this gives {"id": ..., "got": ...} and not nested arrays.
        co_return json_response(200, {{"id", params[0]}, {"got", body}});
      });
  // In bytes. The only body in the tests above this limit is the 73-byte `too_long`.
  router->body_limit(64);
  return router;
}

struct JsonCase {
  const char* name;
  const char* content_type;  // nullptr: no content-type field
  std::string body;
  unsigned status;
};

// The parameter picks the protocol send_one speaks; the expected answers are the same for both.
class JsonBody : public ::testing::TestWithParam<Protocol> {};

TEST_P(JsonBody, RejectsWithUnsupportedTooLargeOrBadRequest) {
  // 1 + 70 + 2 = 73 bytes, over the limit of 64. The text is valid JSON, so its length is the only
  // ground for a 413. With text/plain the same body must give 415, which fixes the order of the
  // two checks.
  const std::string too_long = "[" + std::string(70, ' ') + "1]";
  const JsonCase cases[] = {
      {.name = "application/json", .content_type = "application/json", .body = "{}", .status = 200},
      {.name = "case and parameters",
       .content_type = "Application/JSON; charset=utf-8",
       .body = "{}",
       .status = 200},
      {.name = "structured suffix",
       .content_type = "application/problem+json",
       .body = "[1]",
       .status = 200},
      {.name = "suffix in capitals",
       .content_type = "application/vnd.api+JSON",
       .body = "1",
       .status = 200},
      {.name = "space before the parameters",
       .content_type = "application/json ;charset=utf-8",
       .body = "null",
       .status = 200},
      {.name = "trailing whitespace",
       .content_type = "application/json",
       .body = "{} \r\n\t",
       .status = 200},
      {.name = "no content type", .content_type = nullptr, .body = "{}", .status = 415},
      {.name = "text/plain", .content_type = "text/plain", .body = "{}", .status = 415},
      {.name = "text/json", .content_type = "text/json", .body = "{}", .status = 415},
      {.name = "json as a prefix only",
       .content_type = "application/jsonx",
       .body = "{}",
       .status = 415},
      {.name = "suffix without a subtype",
       .content_type = "application/+json",
       .body = "{}",
       .status = 415},
      {.name = "not a media type", .content_type = "json", .body = "{}", .status = 415},
      {.name = "415 before 413", .content_type = "text/plain", .body = too_long, .status = 415},
      {.name = "over the limit",
       .content_type = "application/json",
       .body = too_long,
       .status = 413},
      {.name = "empty body", .content_type = "application/json", .body = "", .status = 400},
      {.name = "only whitespace", .content_type = "application/json", .body = "  ", .status = 400},
      {.name = "value then garbage",
       .content_type = "application/json",
       .body = "{} x",
       .status = 400},
      {.name = "two values", .content_type = "application/json", .body = "{}{}", .status = 400},
      {.name = "cut short", .content_type = "application/json", .body = "{\"a\":", .status = 400},
      {.name = "invalid UTF-8 in a string",
       .content_type = "application/json",
       .body = "\"\xff\"",
       .status = 400},
      {.name = "comment", .content_type = "application/json", .body = "/* c */ {}", .status = 400},
  };
  testing::ServerThread server(json_router());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRequest request{"POST", "/cards/7", {}, c.body};
    // A null type leaves the field out altogether, which is a different case from sending it with
    // an empty value.
    if (c.content_type != nullptr) request.fields.push_back({"content-type", c.content_type});
    const auto response = send_one(GetParam(), server.endpoint(), request);
    EXPECT_EQ(response.status, c.status);
  }
}

TEST_P(JsonBody, HandlerGetsTheParsedValue) {
  testing::ServerThread server(json_router());
  // The encoded slash must not split the path: `x%2Fy` has to match the single `{id}` segment and
  // reach the handler decoded, as `x/y`. The body names `b` before `a`, so the expected answer
  // also shows the reordering of members.
  const auto response = send_one(GetParam(), server.endpoint(),
                                 {"POST",
                                  "/cards/x%2Fy",
                                  {{"Content-Type", "application/json"}},
                                  R"({"b":1,"a":[true,null]})"});
  EXPECT_EQ(response.status, 200U);
  // ASSERT, not EXPECT: the next check dereferences this pointer.
  ASSERT_NE(response.header("content-type"), nullptr);
  EXPECT_EQ(*response.header("content-type"), "application/json");
  // Compact, members in ascending order of name.
  EXPECT_EQ(response.body, R"({"got":{"a":[true,null],"b":1},"id":"x/y"})");
}

INSTANTIATE_TEST_SUITE_P(Both, JsonBody, ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace vellumar::net::tests
