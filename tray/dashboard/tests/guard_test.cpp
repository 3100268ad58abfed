/*
 * Sends requests to a running dashboard over HTTP/1.1 and HTTP/2 and checks which are turned away,
 * with what status and with how little in the answer. Most of it is a table of templates: expand()
 * fills in this run's port and token, and one loop sends each case on a fresh connection. The
 * table also fixes the order of the checks: a wrong host gives 403 before the method gives 405,
 * and the method gives 405 before a missing token gives 401. The remaining tests need raw bytes or
 * an outcome that differs by protocol. No card hook is installed, so an admitted card POST ends in
 * 503.
 */
#include "tray/dashboard/embedded_assets.hpp"
#include "tray/dashboard/tests/dashboard_fixture.hpp"

#include "net/testing/raw_client.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <string>
#include <utility>
#include <vector>

namespace vellumar::tray::dashboard {
namespace {

// The page's own answer: the route exists once the front-end file is embedded.
constexpr unsigned kPage = 1;

// One request and the status it must get. The port and token are new on each run, so the field
// values hold placeholders that are replaced just before sending; the table itself stays constant
// and serves both protocols.
struct GuardCase {
  const char* name;
  // Sent as written, so that "get" and "FETCH" reach the server unchanged and show that methods
  // are matched exactly.
  std::string method;
  // Not run through expand(): a placeholder here would go out literally.
  std::string target;
  // "{host}", "{origin}", "{auth}", "{token}", "{port}" and "{other_port}" stand for this run's.
  std::vector<std::pair<std::string, std::string>> fields;
  // Either a real HTTP status or kPage, which the table test swaps for 200 or 404 before
  // comparing.
  unsigned status;
  // The default lets a case without a body leave this out.
  std::string body = {};
  bool from_route_table = false;  // a 405 that the guard let through
};

// One case a line.
// clang-format off
const std::vector<GuardCase> kGuardCases = {
    {.name = "page_needs_no_token", .method = "GET", .target = "/", .fields = {{"host", "{host}"}}, .status = kPage},
    {.name = "api_with_host_and_token", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}}, .status = 200},
    {.name = "query_does_not_matter", .method = "GET", .target = "/api/status?x=1", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}}, .status = 200},

    {.name = "host_localhost", .method = "GET", .target = "/api/status", .fields = {{"host", "localhost:{port}"}, {"authorization", "{auth}"}}, .status = 403},
    {.name = "host_without_port", .method = "GET", .target = "/api/status", .fields = {{"host", "127.0.0.1"}, {"authorization", "{auth}"}}, .status = 403},
    {.name = "host_zero_padded", .method = "GET", .target = "/api/status", .fields = {{"host", "127.000.000.001:{port}"}, {"authorization", "{auth}"}}, .status = 403},
    {.name = "host_port_leading_zero", .method = "GET", .target = "/api/status", .fields = {{"host", "127.0.0.1:0{port}"}, {"authorization", "{auth}"}}, .status = 403},
    {.name = "host_ipv6_loopback", .method = "GET", .target = "/", .fields = {{"host", "[::1]:{port}"}}, .status = 403},
    {.name = "host_other_port", .method = "GET", .target = "/", .fields = {{"host", "127.0.0.1:{other_port}"}}, .status = 403},

    {.name = "origin_right", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"origin", "{origin}"}, {"authorization", "{auth}"}}, .status = 200},
    {.name = "origin_null", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"origin", "null"}, {"authorization", "{auth}"}}, .status = 403},
    {.name = "origin_other_port", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"origin", "http://127.0.0.1:{other_port}"}, {"authorization", "{auth}"}}, .status = 403},
    {.name = "origin_https", .method = "GET", .target = "/", .fields = {{"host", "{host}"}, {"origin", "https://{host}"}}, .status = 403},
    {.name = "origin_repeated_first_wrong", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"origin", "null"}, {"origin", "{origin}"}, {"authorization", "{auth}"}}, .status = 403},

    {.name = "cross_site_page", .method = "GET", .target = "/", .fields = {{"host", "{host}"}, {"sec-fetch-site", "cross-site"}}, .status = 403},
    {.name = "cross_site_with_everything_right", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"origin", "{origin}"}, {"sec-fetch-site", "cross-site"}, {"authorization", "{auth}"}}, .status = 403},
    {.name = "same_origin", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"sec-fetch-site", "same-origin"}, {"authorization", "{auth}"}}, .status = 200},
    {.name = "same_site", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"sec-fetch-site", "same-site"}, {"authorization", "{auth}"}}, .status = 200},
    {.name = "fetch_site_none", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"sec-fetch-site", "none"}, {"authorization", "{auth}"}}, .status = 200},
    {.name = "cross_site_in_capitals", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"sec-fetch-site", "Cross-Site"}, {"authorization", "{auth}"}}, .status = 200},

    {.name = "head_page", .method = "HEAD", .target = "/", .fields = {{"host", "{host}"}}, .status = 405},
    {.name = "head_page_wrong_host", .method = "HEAD", .target = "/", .fields = {{"host", "localhost:{port}"}}, .status = 403},
    {.name = "options_cards", .method = "OPTIONS", .target = "/api/cards", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}}, .status = 405},
    {.name = "options_cards_wrong_host", .method = "OPTIONS", .target = "/api/cards", .fields = {{"host", "localhost:{port}"}, {"authorization", "{auth}"}}, .status = 403},
    {.name = "post_status", .method = "POST", .target = "/api/status", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}}, .status = 405},
    {.name = "post_status_without_token", .method = "POST", .target = "/api/status", .fields = {{"host", "{host}"}}, .status = 405},
    {.name = "post_cards_trailing_slash", .method = "POST", .target = "/api/cards/", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}, {"content-type", "application/json"}}, .status = 405, .body = "{}"},
    {.name = "post_cards_with_query", .method = "POST", .target = "/api/cards?x=1", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}, {"content-type", "application/json"}}, .status = 503, .body = "{}"},
    {.name = "post_page", .method = "POST", .target = "/", .fields = {{"host", "{host}"}}, .status = 405},
    {.name = "put_cards", .method = "PUT", .target = "/api/cards", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}}, .status = 405},
    {.name = "delete_cards", .method = "DELETE", .target = "/api/cards", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}}, .status = 405},
    {.name = "patch_cards", .method = "PATCH", .target = "/api/cards", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}}, .status = 405},
    {.name = "get_in_lower_case", .method = "get", .target = "/api/status", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}}, .status = 405},
    {.name = "extension_method", .method = "FETCH", .target = "/", .fields = {{"host", "{host}"}}, .status = 405},

    {.name = "no_token", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}}, .status = 401},
    {.name = "wrong_host_before_token", .method = "GET", .target = "/api/status", .fields = {{"host", "localhost:{port}"}}, .status = 403},
    {.name = "bearer_in_lower_case", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"authorization", "bearer {token}"}}, .status = 401},
    {.name = "two_spaces", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"authorization", "Bearer  {token}"}}, .status = 401},
    {.name = "token_in_upper_case", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"authorization", "Bearer {TOKEN}"}}, .status = 401},
    {.name = "token_without_scheme", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"authorization", "{token}"}}, .status = 401},
    {.name = "token_repeated_first_right", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}, {"authorization", "Bearer x"}}, .status = 200},
    {.name = "token_repeated_first_wrong", .method = "GET", .target = "/api/status", .fields = {{"host", "{host}"}, {"authorization", "Bearer x"}, {"authorization", "{auth}"}}, .status = 401},

    {.name = "api_without_slash", .method = "GET", .target = "/api", .fields = {{"host", "{host}"}}, .status = 404},
    {.name = "api_in_capitals", .method = "GET", .target = "/API/status", .fields = {{"host", "{host}"}}, .status = 404},
    {.name = "unknown_api_path_without_token", .method = "GET", .target = "/api/nothing", .fields = {{"host", "{host}"}}, .status = 401},
    {.name = "unknown_api_path_with_token", .method = "GET", .target = "/api/nothing", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}}, .status = 404},
    {.name = "get_cards_with_token", .method = "GET", .target = "/api/cards", .fields = {{"host", "{host}"}, {"authorization", "{auth}"}}, .status = 405, .body = {}, .from_route_table = true},
};
// clang-format on

class Guard : public DashboardBothProtocols {
 protected:
  std::string expand(std::string text) const {
    std::string upper_token = token();
    // std::toupper is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (char& c : upper_token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // host() is an IPv4 address and a port, so its first colon is the one before the port.
    const std::string port = host().substr(host().find(':') + 1);
    // Names match with their braces and by case, so "{port}" is not found inside "{other_port}",
    // nor "{token}" inside "{TOKEN}". The other port is the next one up, except that 65535 wraps
    // to 1 to remain a valid port number.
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
      // Each search starts again from the front of the text, so the loop ends only because no
      // value contains its own placeholder. Keep that true when adding a name.
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }
};

// Runs the whole table against one server. The checks are EXPECTs, so a failing case does not hide
// the later ones, and the trace names the case that failed.
TEST_P(Guard, DecidesEveryCaseOfTheTable) {
  // Builds without the front-end file have no route for "/". There the page cases expect 404,
  // which still shows that the guard let them through, since its own refusals are 401, 403 and
  // 405.
  const unsigned page = assets::find("index.html") ? 200 : 404;
  for (const GuardCase& c : kGuardCases) {
    SCOPED_TRACE(c.name);
    ClientRequest request{c.method, c.target, {}, c.body};
    // Only values are expanded. The order of the fields is kept, which the cases with a repeated
    // origin or authorization depend on.
    for (const auto& [name, value] : c.fields) request.fields.push_back({name, expand(value)});
    // Over HTTP/2 the authority is the right host in every case, so a case with a wrong Host gets
    // its 403 from the field alone.
    const ClientResponse response = send(request);
    EXPECT_EQ(response.status, c.status == kPage ? page : c.status);
    expect_security_headers(response);
    // These are the statuses the guard itself answers with. A 404 or 503 in the table comes from
    // behind it and is not held to a bare answer here.
    const bool refused = c.status == 401 || c.status == 403 || c.status == 405;
    // A GET of /api/cards with the token passes the guard and gets its 405 from the route table,
    // which may add fields of its own, so only the status and security headers are checked.
    if (refused && !c.from_route_table) expect_bare(response);
  }
}

// The host comes from the Host field only, never from the target or the HTTP/2 authority.
TEST_P(Guard, ARequestWithoutAHostFieldIsForbidden) {
  if (GetParam() == Protocol::http1) {
    net::testing::Http1Client client(endpoint());
    // HTTP/1.0 does not require a Host field, so this request can reach the guard without one. The
    // token is right, which leaves the missing host as the reason for the 403.
    client.send_raw("GET /api/status HTTP/1.0\r\nAuthorization: " + authorization() + "\r\n\r\n");
    const ClientResponse old = client.read_response();
    EXPECT_EQ(old.status, 403U);
    expect_bare(old);
    // The HTTP/1.0 exchange did not ask to keep its connection, so the second request gets a new
    // one.
    net::testing::Http1Client absolute(endpoint());
    absolute.send_raw("GET http://" + host() +
                      "/api/status HTTP/1.1\r\nAuthorization: " + authorization() + "\r\n\r\n");
    // The host in an absolute-form target stands for nothing: the HTTP layer refuses that form
    // before the guard, and the answer still carries the security fields.
    const ClientResponse refused = absolute.read_response();
    EXPECT_EQ(refused.status, 400U);
    expect_security_headers(refused);
  } else {
    // The authority passed below is the right host and the token is right too. A 403 therefore
    // shows that the authority is not taken in place of the missing field.
    ClientRequest request{"GET", "/api/status", {{"authorization", authorization()}}, {}};
    const ClientResponse response = net::testing::Http2Client(endpoint()).request(request, host());
    EXPECT_EQ(response.status, 403U);
    expect_security_headers(response);
    expect_bare(response);
  }
}

// Runs each TEST_P of Guard once per protocol, including the one defined further down. The TEST_F
// cases of this file are outside it and run once.
INSTANTIATE_TEST_SUITE_P(Both, Guard, ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());

// Over HTTP/2 a second Host field is a protocol error of its own; over HTTP/1.1 it reaches us.
TEST_F(DashboardTest, TheFirstHostFieldDecides) {
  ClientRequest first_right = page_request("GET", "/api/status");
  // page_request() puts host first and authorization second, so this gives the order right host,
  // "localhost", authorization.
  first_right.fields.insert(first_right.fields.begin() + 1, {"host", "localhost"});
  EXPECT_EQ(send(Protocol::http1, first_right).status, 200U);
  ClientRequest first_wrong = page_request("GET", "/api/status");
  // Here "localhost" goes in front of the right host, and the same two values now give 403.
  first_wrong.fields.insert(first_wrong.fields.begin(), {"host", "localhost"});
  EXPECT_EQ(send(Protocol::http1, first_wrong).status, 403U);
}

// A target that is not a path would name a route past the guard's "/api/" test: none of these
// reaches a route, with the right Host and no token. HTTP/2 resets such a stream.
TEST_P(Guard, ATargetThatIsNotAPathReachesNoRoute) {
  // Several of these would match a real route if the first character were skipped unchecked:
  // "Xapi/status" would read as api/status. None begins with "/api/", so a token check tied to
  // that prefix would not stop them.
  for (const char* target : {"Xapi/status", "*api/status", "@api/status", "Xfonts/dm-sans.ttf", "*",
                             "http://127.0.0.1/api/status"}) {
    SCOPED_TRACE(target);
    const ClientRequest request{"GET", target, {{"host", host()}}, {}};
    if (GetParam() == Protocol::http2) {
      // The reset stream brings no response to inspect; the client reports it by throwing.
      EXPECT_THROW(send(request), std::runtime_error);
      continue;
    }
    const ClientResponse response = send(request);
    // 400 rather than 404: the target is refused as malformed, not looked up and missed.
    EXPECT_EQ(response.status, 400U);
    expect_bare(response);
    expect_security_headers(response);
  }
}

// A card call without the token is refused on its head: the client that waits to be told to go
// on is never told, gets its 401 without sending a byte of its megabyte, and the connection ends.
TEST_F(DashboardTest, ARefusedCardCallIsAnsweredWithoutItsBody) {
  net::testing::RawClient client(endpoint());
  // Host and content type are right and only the token is missing. The head announces 1048576
  // bytes of body and none of them is sent, so a server that waited for the body would never
  // answer.
  ASSERT_TRUE(client.send("POST /api/cards HTTP/1.1\r\nHost: " + host() +
                          "\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n"
                          "Expect: 100-continue\r\n\r\n"));
  const std::string answer = client.read(1U << 20U, std::chrono::seconds(10));
  // The 401 must be the very first thing received, so no interim response may come before it.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << answer;
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
  // The announced body was never read. On a connection kept open, the server could not tell later
  // body bytes from a new request.
  EXPECT_NE(answer.find("\r\nconnection: close\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vellumar::tray::dashboard
