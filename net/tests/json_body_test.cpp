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

std::shared_ptr<Router> json_router() {
  auto router = std::make_shared<Router>();
  router->route_json(
      "POST", "/cards/{id}",
      [](Request&, const PathParams& params, nlohmann::json body) -> awaitable<Response> {
        co_return json_response(200, {{"id", params[0]}, {"got", body}});
      });
  router->body_limit(64);
  return router;
}

struct JsonCase {
  const char* name;
  const char* content_type;  // nullptr: no content-type field
  std::string body;
  unsigned status;
};

class JsonBody : public ::testing::TestWithParam<Protocol> {};

TEST_P(JsonBody, RejectsWithUnsupportedTooLargeOrBadRequest) {
  const std::string too_long = "[" + std::string(70, ' ') + "1]";
  const JsonCase cases[] = {
      {"application/json", "application/json", "{}", 200},
      {"case and parameters", "Application/JSON; charset=utf-8", "{}", 200},
      {"structured suffix", "application/problem+json", "[1]", 200},
      {"suffix in capitals", "application/vnd.api+JSON", "1", 200},
      {"space before the parameters", "application/json ;charset=utf-8", "null", 200},
      {"trailing whitespace", "application/json", "{} \r\n\t", 200},
      {"no content type", nullptr, "{}", 415},
      {"text/plain", "text/plain", "{}", 415},
      {"text/json", "text/json", "{}", 415},
      {"json as a prefix only", "application/jsonx", "{}", 415},
      {"suffix without a subtype", "application/+json", "{}", 415},
      {"not a media type", "json", "{}", 415},
      {"415 before 413", "text/plain", too_long, 415},
      {"over the limit", "application/json", too_long, 413},
      {"empty body", "application/json", "", 400},
      {"only whitespace", "application/json", "  ", 400},
      {"value then garbage", "application/json", "{} x", 400},
      {"two values", "application/json", "{}{}", 400},
      {"cut short", "application/json", "{\"a\":", 400},
      {"invalid UTF-8 in a string", "application/json", "\"\xff\"", 400},
      {"comment", "application/json", "/* c */ {}", 400},
  };
  testing::ServerThread server(json_router());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRequest request{"POST", "/cards/7", {}, c.body};
    if (c.content_type != nullptr) request.fields.push_back({"content-type", c.content_type});
    const auto response = send_one(GetParam(), server.endpoint(), request);
    EXPECT_EQ(response.status, c.status);
  }
}

TEST_P(JsonBody, HandlerGetsTheParsedValue) {
  testing::ServerThread server(json_router());
  const auto response = send_one(GetParam(), server.endpoint(),
                                 {"POST",
                                  "/cards/x%2Fy",
                                  {{"Content-Type", "application/json"}},
                                  R"({"b":1,"a":[true,null]})"});
  EXPECT_EQ(response.status, 200U);
  ASSERT_NE(response.header("content-type"), nullptr);
  EXPECT_EQ(*response.header("content-type"), "application/json");
  // Compact, members in ascending order of name.
  EXPECT_EQ(response.body, R"({"got":{"a":[true,null],"b":1},"id":"x/y"})");
}

INSTANTIATE_TEST_SUITE_P(Both, JsonBody, ::testing::Values(Protocol::http1, Protocol::http2),
                         [](const auto& param_info) { return protocol_name(param_info.param); });

}  // namespace
}  // namespace vellumar::net::tests
