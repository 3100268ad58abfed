#include "tray/dashboard/embedded_assets.hpp"
#include "tray/dashboard/tests/dashboard_fixture.hpp"

#include "net/testing/raw_client.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <string>
#include <utility>
#include <vector>

namespace vellumar::tray::testing {
namespace {

// The page's own answer: the route exists once the front-end file is embedded.
constexpr unsigned kPage = 1;

struct GuardCase {
  const char* name;
  std::string method;
  std::string target;
  // "{host}", "{origin}", "{auth}", "{token}", "{port}" and "{other_port}" stand for this run's.
  std::vector<std::pair<std::string, std::string>> fields;
  unsigned status;
  std::string body = {};
  bool from_route_table = false;  // a 405 that the guard let through
};

// One case a line.
// clang-format off
const std::vector<GuardCase> kGuardCases = {
    {"page_needs_no_token", "GET", "/", {{"host", "{host}"}}, kPage},
    {"api_with_host_and_token", "GET", "/api/status", {{"host", "{host}"}, {"authorization", "{auth}"}}, 200},
    {"query_does_not_matter", "GET", "/api/status?x=1", {{"host", "{host}"}, {"authorization", "{auth}"}}, 200},

    {"host_localhost", "GET", "/api/status", {{"host", "localhost:{port}"}, {"authorization", "{auth}"}}, 403},
    {"host_without_port", "GET", "/api/status", {{"host", "127.0.0.1"}, {"authorization", "{auth}"}}, 403},
    {"host_zero_padded", "GET", "/api/status", {{"host", "127.000.000.001:{port}"}, {"authorization", "{auth}"}}, 403},
    {"host_port_leading_zero", "GET", "/api/status", {{"host", "127.0.0.1:0{port}"}, {"authorization", "{auth}"}}, 403},
    {"host_ipv6_loopback", "GET", "/", {{"host", "[::1]:{port}"}}, 403},
    {"host_other_port", "GET", "/", {{"host", "127.0.0.1:{other_port}"}}, 403},

    {"origin_right", "GET", "/api/status", {{"host", "{host}"}, {"origin", "{origin}"}, {"authorization", "{auth}"}}, 200},
    {"origin_null", "GET", "/api/status", {{"host", "{host}"}, {"origin", "null"}, {"authorization", "{auth}"}}, 403},
    {"origin_other_port", "GET", "/api/status", {{"host", "{host}"}, {"origin", "http://127.0.0.1:{other_port}"}, {"authorization", "{auth}"}}, 403},
    {"origin_https", "GET", "/", {{"host", "{host}"}, {"origin", "https://{host}"}}, 403},
    {"origin_repeated_first_wrong", "GET", "/api/status", {{"host", "{host}"}, {"origin", "null"}, {"origin", "{origin}"}, {"authorization", "{auth}"}}, 403},

    {"cross_site_page", "GET", "/", {{"host", "{host}"}, {"sec-fetch-site", "cross-site"}}, 403},
    {"cross_site_with_everything_right", "GET", "/api/status", {{"host", "{host}"}, {"origin", "{origin}"}, {"sec-fetch-site", "cross-site"}, {"authorization", "{auth}"}}, 403},
    {"same_origin", "GET", "/api/status", {{"host", "{host}"}, {"sec-fetch-site", "same-origin"}, {"authorization", "{auth}"}}, 200},
    {"same_site", "GET", "/api/status", {{"host", "{host}"}, {"sec-fetch-site", "same-site"}, {"authorization", "{auth}"}}, 200},
    {"fetch_site_none", "GET", "/api/status", {{"host", "{host}"}, {"sec-fetch-site", "none"}, {"authorization", "{auth}"}}, 200},
    {"cross_site_in_capitals", "GET", "/api/status", {{"host", "{host}"}, {"sec-fetch-site", "Cross-Site"}, {"authorization", "{auth}"}}, 200},

    {"head_page", "HEAD", "/", {{"host", "{host}"}}, 405},
    {"head_page_wrong_host", "HEAD", "/", {{"host", "localhost:{port}"}}, 403},
    {"options_cards", "OPTIONS", "/api/cards", {{"host", "{host}"}, {"authorization", "{auth}"}}, 405},
    {"options_cards_wrong_host", "OPTIONS", "/api/cards", {{"host", "localhost:{port}"}, {"authorization", "{auth}"}}, 403},
    {"post_status", "POST", "/api/status", {{"host", "{host}"}, {"authorization", "{auth}"}}, 405},
    {"post_status_without_token", "POST", "/api/status", {{"host", "{host}"}}, 405},
    {"post_cards_trailing_slash", "POST", "/api/cards/", {{"host", "{host}"}, {"authorization", "{auth}"}, {"content-type", "application/json"}}, 405, "{}"},
    {"post_cards_with_query", "POST", "/api/cards?x=1", {{"host", "{host}"}, {"authorization", "{auth}"}, {"content-type", "application/json"}}, 503, "{}"},
    {"post_page", "POST", "/", {{"host", "{host}"}}, 405},
    {"put_cards", "PUT", "/api/cards", {{"host", "{host}"}, {"authorization", "{auth}"}}, 405},
    {"delete_cards", "DELETE", "/api/cards", {{"host", "{host}"}, {"authorization", "{auth}"}}, 405},
    {"patch_cards", "PATCH", "/api/cards", {{"host", "{host}"}, {"authorization", "{auth}"}}, 405},
    {"get_in_lower_case", "get", "/api/status", {{"host", "{host}"}, {"authorization", "{auth}"}}, 405},
    {"extension_method", "FETCH", "/", {{"host", "{host}"}}, 405},

    {"no_token", "GET", "/api/status", {{"host", "{host}"}}, 401},
    {"wrong_host_before_token", "GET", "/api/status", {{"host", "localhost:{port}"}}, 403},
    {"bearer_in_lower_case", "GET", "/api/status", {{"host", "{host}"}, {"authorization", "bearer {token}"}}, 401},
    {"two_spaces", "GET", "/api/status", {{"host", "{host}"}, {"authorization", "Bearer  {token}"}}, 401},
    {"token_in_upper_case", "GET", "/api/status", {{"host", "{host}"}, {"authorization", "Bearer {TOKEN}"}}, 401},
    {"token_without_scheme", "GET", "/api/status", {{"host", "{host}"}, {"authorization", "{token}"}}, 401},
    {"token_repeated_first_right", "GET", "/api/status", {{"host", "{host}"}, {"authorization", "{auth}"}, {"authorization", "Bearer x"}}, 200},
    {"token_repeated_first_wrong", "GET", "/api/status", {{"host", "{host}"}, {"authorization", "Bearer x"}, {"authorization", "{auth}"}}, 401},

    {"api_without_slash", "GET", "/api", {{"host", "{host}"}}, 404},
    {"api_in_capitals", "GET", "/API/status", {{"host", "{host}"}}, 404},
    {"unknown_api_path_without_token", "GET", "/api/nothing", {{"host", "{host}"}}, 401},
    {"unknown_api_path_with_token", "GET", "/api/nothing", {{"host", "{host}"}, {"authorization", "{auth}"}}, 404},
    {"get_cards_with_token", "GET", "/api/cards", {{"host", "{host}"}, {"authorization", "{auth}"}}, 405, {}, true},
};
// clang-format on

class Guard : public DashboardBothProtocols {
 protected:
  std::string expand(std::string text) const {
    std::string upper_token = token();
    for (char& c : upper_token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string port = host().substr(host().find(':') + 1);
    const std::pair<std::string, std::string> names[] = {
        {"{host}", host()},
        {"{origin}", origin()},
        {"{auth}", authorization()},
        {"{token}", token()},
        {"{TOKEN}", upper_token},
        {"{port}", port},
        {"{other_port}", std::to_string(std::stoul(port) == 65535 ? 1 : std::stoul(port) + 1)},
    };
    for (const auto& [name, value] : names) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }
};

TEST_P(Guard, DecidesEveryCaseOfTheTable) {
  const unsigned page = dashboard_assets::find("index.html") ? 200 : 404;
  for (const GuardCase& c : kGuardCases) {
    SCOPED_TRACE(c.name);
    ClientRequest request{c.method, c.target, {}, c.body};
    for (const auto& [name, value] : c.fields) request.fields.push_back({name, expand(value)});
    const ClientResponse response = send(request);
    EXPECT_EQ(response.status, c.status == kPage ? page : c.status);
    expect_security_headers(response);
    const bool refused = c.status == 401 || c.status == 403 || c.status == 405;
    if (refused && !c.from_route_table) expect_bare(response);
  }
}

// The host comes from the Host field only, never from the target or the HTTP/2 authority.
TEST_P(Guard, ARequestWithoutAHostFieldIsForbidden) {
  if (GetParam() == Protocol::http1) {
    net::testing::Http1Client client(endpoint());
    client.send_raw("GET /api/status HTTP/1.0\r\nAuthorization: " + authorization() + "\r\n\r\n");
    const ClientResponse old = client.read_response();
    EXPECT_EQ(old.status, 403U);
    expect_bare(old);
    net::testing::Http1Client absolute(endpoint());
    absolute.send_raw("GET http://" + host() +
                      "/api/status HTTP/1.1\r\nAuthorization: " + authorization() + "\r\n\r\n");
    // The host in an absolute-form target stands for nothing: the HTTP layer refuses that form
    // before the guard, and the answer still carries the security fields.
    const ClientResponse refused = absolute.read_response();
    EXPECT_EQ(refused.status, 400U);
    expect_security_headers(refused);
  } else {
    ClientRequest request{"GET", "/api/status", {{"authorization", authorization()}}, {}};
    const ClientResponse response = net::testing::Http2Client(endpoint()).request(request, host());
    EXPECT_EQ(response.status, 403U);
    expect_security_headers(response);
    expect_bare(response);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, Guard, ::testing::Values(Protocol::http1, Protocol::http2),
                         protocol_test_name);

// Over HTTP/2 a second Host field is a protocol error of its own; over HTTP/1.1 it reaches us.
TEST_F(DashboardTest, TheFirstHostFieldDecides) {
  ClientRequest first_right = page_request("GET", "/api/status");
  first_right.fields.insert(first_right.fields.begin() + 1, {"host", "localhost"});
  EXPECT_EQ(send(Protocol::http1, first_right).status, 200U);
  ClientRequest first_wrong = page_request("GET", "/api/status");
  first_wrong.fields.insert(first_wrong.fields.begin(), {"host", "localhost"});
  EXPECT_EQ(send(Protocol::http1, first_wrong).status, 403U);
}

// A target that is not a path would name a route past the guard's "/api/" test: none of these
// reaches a route, with the right Host and no token. HTTP/2 resets such a stream.
TEST_P(Guard, ATargetThatIsNotAPathReachesNoRoute) {
  for (const char* target : {"Xapi/status", "*api/status", "@api/status", "Xfonts/dm-sans.ttf", "*",
                             "http://127.0.0.1/api/status"}) {
    SCOPED_TRACE(target);
    const ClientRequest request{"GET", target, {{"host", host()}}, {}};
    if (GetParam() == Protocol::http2) {
      EXPECT_THROW(send(request), std::runtime_error);
      continue;
    }
    const ClientResponse response = send(request);
    EXPECT_EQ(response.status, 400U);
    expect_bare(response);
    expect_security_headers(response);
  }
}

// A card call without the token is refused on its head: the client that waits to be told to go
// on is never told, gets its 401 without sending a byte of its megabyte, and the connection ends.
TEST_F(DashboardTest, ARefusedCardCallIsAnsweredWithoutItsBody) {
  net::testing::RawClient client(endpoint());
  ASSERT_TRUE(client.send("POST /api/cards HTTP/1.1\r\nHost: " + host() +
                          "\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n"
                          "Expect: 100-continue\r\n\r\n"));
  const std::string answer = client.read(1U << 20U, std::chrono::seconds(10));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << answer;
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
  EXPECT_NE(answer.find("\r\nconnection: close\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vellumar::tray::testing
