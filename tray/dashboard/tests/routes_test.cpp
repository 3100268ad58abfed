#include "tray/dashboard/card_permits.hpp"
#include "tray/dashboard/embedded_assets.hpp"
#include "tray/dashboard/tests/dashboard_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace vellumar::tray::dashboard {
namespace {

using nlohmann::json;

// A suite name of its own, so that these tests are instantiated apart from others on the same
// fixture.
class Routes : public DashboardBothProtocols {};

struct AssetCase {
  const char* path;
  // The name given to assets::find(), which differs from the path: "/" is served from
  // "index.html".
  const char* file;
  const char* content_type;
};

// Which files are embedded depends on the build, so each path is compared with what assets::find()
// returns in this same binary. Content types are compared as whole strings, charset included.
TEST_P(Routes, ServesTheEmbeddedFilesWithTheirTypes) {
  const AssetCase assets[] = {
      {.path = "/", .file = "index.html", .content_type = "text/html; charset=utf-8"},
      {.path = "/app.css", .file = "app.css", .content_type = "text/css; charset=utf-8"},
      {.path = "/app.js", .file = "app.js", .content_type = "text/javascript; charset=utf-8"},
      {.path = "/cards.js",
       .file = "cards.js",
       .content_type = "application/javascript; charset=utf-8"},
      {.path = "/fonts/dm-sans.ttf", .file = "fonts/dm-sans.ttf", .content_type = "font/ttf"},
      {.path = "/fonts/instrument-serif.ttf",
       .file = "fonts/instrument-serif.ttf",
       .content_type = "font/ttf"},
  };
  for (const AssetCase& asset : assets) {
    SCOPED_TRACE(asset.path);
    const ClientResponse response = send(page_request("GET", asset.path));
    expect_security_headers(response);
    const auto bytes = assets::find(asset.file);
    if (!bytes) {
      // Not embedded in this build: no route for it.
      EXPECT_EQ(response.status, 404U);
      continue;
    }
    EXPECT_EQ(response.status, 200U);
    // header() gives a pointer that is dereferenced next, so a missing field has to end the test
    // here.
    ASSERT_NE(response.header("content-type"), nullptr);
    EXPECT_EQ(*response.header("content-type"), asset.content_type);
    EXPECT_EQ(response.body, *bytes);
  }
}

// Paths match exactly: a trailing slash makes another path, and the page is served at "/" but not
// under its file name. page_request() adds the token to "/api/status/", so that one gets past the
// guard and its 404 comes from the routes.
TEST_P(Routes, PathsOutsideTheTableAreNotFound) {
  for (const char* path : {"/index.html", "/favicon.ico", "/app.js/", "/fonts/", "/api/status/"}) {
    SCOPED_TRACE(path);
    const ClientResponse response = send(page_request("GET", path));
    EXPECT_EQ(response.status, 404U);
    expect_security_headers(response);
    expect_bare(response);
  }
}

// shared_ is the object the server was started with, so a record published here is what the next
// request must show. The second record differs from the first, which would expose an answer fixed
// at start.
TEST_P(Routes, StatusIsTheSharedRecordAsJson) {
  // At start the service is unreachable, and the record says so.
  const desktop::TrayStatus offline = shared_->status_snapshot();
  ASSERT_FALSE(offline.connected);
  std::vector<desktop::TrayStatus> records = {
      offline,
      desktop::connected_tray_status(desktop::DesktopStatus{
          .version = "9.1", .initialized = true, .unlocked = false, .details = std::nullopt})};
  for (const desktop::TrayStatus& record : records) {
    shared_->publish(record);
    std::string expected;
    // The expected text comes from the encoder itself. This test ties the route to that encoder
    // and does not check the JSON layout on its own.
    desktop::encode_tray_status(record, expected);
    const ClientResponse response = send(page_request("GET", "/api/status"));
    EXPECT_EQ(response.status, 200U);
    ASSERT_NE(response.header("content-type"), nullptr);
    EXPECT_EQ(*response.header("content-type"), "application/json");
    EXPECT_EQ(response.body, expected);
    expect_security_headers(response);
  }
}

// A card request body with its content type, and the status that shows how far it got.
struct BodyCase {
  const char* name;
  // Empty means that the field is left out, not that it is sent with an empty value.
  std::string content_type;
  std::string body;
  unsigned status;  // 503: read, and on to the permit (no card hook is installed)
};

// A JSON text of exactly `size` bytes.
std::string json_text_of_size(std::size_t size) {
  // The two quotes count towards the size: 5 gives "xxx" in quotes. The size must be at least 2,
  // or the unsigned subtraction wraps round.
  return "\"" + std::string(size - 2, 'x') + "\"";
}

// The limit is 1048576 bytes inclusive: that size gets through and 1048577 gives 413. A wrong or
// absent content type gives 415, and a body that is not exactly one JSON value gives 400, though
// whitespace may follow the value.
TEST_P(Routes, CardBodiesAreReadAsOneJsonValueUpToTheLimit) {
  const std::vector<BodyCase> cases = {
      {.name = "json", .content_type = "application/json", .body = "{}", .status = 503},
      {.name = "json_with_charset",
       .content_type = "application/json; charset=utf-8",
       .body = "{}",
       .status = 503},
      {.name = "structured_suffix",
       .content_type = "Application/Vnd.Cards+JSON",
       .body = "[]",
       .status = 503},
      {.name = "trailing_whitespace",
       .content_type = "application/json",
       .body = "{} \t\r\n",
       .status = 503},
      {.name = "exactly_the_limit",
       .content_type = "application/json",
       .body = json_text_of_size(1024 * 1024),
       .status = 503},
      {.name = "one_byte_over",
       .content_type = "application/json",
       .body = json_text_of_size(1024 * 1024 + 1),
       .status = 413},
      {.name = "text_plain", .content_type = "text/plain", .body = "{}", .status = 415},
      {.name = "no_content_type", .content_type = "", .body = "{}", .status = 415},
      {.name = "empty", .content_type = "application/json", .body = "", .status = 400},
      {.name = "trailing_text", .content_type = "application/json", .body = "{} x", .status = 400},
      {.name = "two_values", .content_type = "application/json", .body = "{}{}", .status = 400},
      // Deeper than the JSON reader goes: refused before it reaches the store's program.
      {.name = "nested_too_deep",
       .content_type = "application/json",
       .body = std::string(600, '[') + std::string(600, ']'),
       .status = 400},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRequest request = page_request("POST", "/api/cards");
    if (!c.content_type.empty()) request.fields.push_back({"content-type", c.content_type});
    request.body = c.body;
    const ClientResponse response = send(request);
    EXPECT_EQ(response.status, c.status);
    expect_security_headers(response);
    if (c.status == 503) expect_bare(response);
  }
}

TEST_P(Routes, ACardCallAnswersItsResultSortedAndCompact) {
  install_standin_hook();
  // Repeated names: the last wins. Integers at both ends of their range pass unchanged.
  standin_answers(R"({"result": {"b": 1, "a": {"d": [], "c": 2}, "a": {"z": 18446744073709551615,)"
                  R"( "y": -9223372036854775808, "x": [true, null, "t", 0.5]}}})");
  const ClientResponse response = send(card_request(R"({"vault": "v", "op": "list"})"));
  EXPECT_EQ(response.status, 200U);
  ASSERT_NE(response.header("content-type"), nullptr);
  EXPECT_EQ(*response.header("content-type"), "application/json");
  EXPECT_EQ(response.body,
            R"({"a":{"x":[true,null,"t",0.5],"y":-9223372036854775808,"z":18446744073709551615},)"
            R"("b":1})");
  expect_security_headers(response);
  // The request was parsed once and reached the program sorted and compact.
  EXPECT_THAT(testing::read_lines(home() / "card-requests.jsonl"),
              ::testing::ElementsAre(R"({"op":"list","vault":"v"})"));
}

// A result that is present but null must not be mistaken for a missing one, which would make the
// call a failure.
TEST_P(Routes, ANullResultIsAnAnswer) {
  install_standin_hook();
  standin_answers(R"({"result": null})");
  const ClientResponse response = send(card_request("{}"));
  EXPECT_EQ(response.status, 200U);
  EXPECT_EQ(response.body, "null");
}

TEST_P(Routes, RunsACardOperationAgainstTheStore) {
  install_standin_hook();
  const ClientResponse response = send(card_request(R"({"op": "type_list", "vault": "v"})"));
  // Anything but 200 ends the test here, since an empty body would make the parse below throw.
  ASSERT_EQ(response.status, 200U);
  const json types = json::parse(response.body);
  ASSERT_TRUE(types.is_array());
  EXPECT_EQ(types.at(0).at("id"), "note");
}

// Three ways to fail: a non-zero exit despite a well-formed result, output that is not JSON, and a
// result nested 600 deep. The caller sees the same bare 403 for each and cannot tell them apart.
TEST_P(Routes, AFailedCardCallIsForbiddenWithoutItsReason) {
  install_standin_hook();
  const std::pair<std::string, int> answers[] = {
      {R"({"result": 5})", 3},  // denied
      {"not json", 0},
      {"{\"result\":" + std::string(600, '[') + std::string(600, ']') + "}", 0},
  };
  for (const auto& [output, exit_status] : answers) {
    // Cut to 20 characters because the last output is over 1200 long.
    SCOPED_TRACE(output.substr(0, 20));
    standin_answers(output, exit_status);
    const ClientResponse response = send(card_request("{}"));
    EXPECT_EQ(response.status, 403U);
    expect_security_headers(response);
    expect_bare(response);
  }
}

TEST_P(Routes, AHookThatThrowsIsForbidden) {
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void, which does not fit the hook.
  shared_->install_card_hook(
      [](const json&) -> core::Result<json> { throw std::runtime_error("x"); });
  const ClientResponse response = send(card_request("{}"));
  EXPECT_EQ(response.status, 403U);
  expect_bare(response);
}

// Four calls hold the four permits while their children wait to be released.
class HeldCalls : public DashboardBothProtocols {
 protected:
  // The base comes first, since it starts the server. The hook is left to each test, because one
  // of them needs the 503 answers given before it is installed.
  void SetUp() override {
    DashboardBothProtocols::SetUp();
    standin_answers(R"({"result": "done"})", 0, /*hold=*/true);
  }
  // The order matters: the held calls end only once their children are released, and the base
  // class then stops the server, which waits for running card calls.
  void TearDown() override {
    release_all();
    for (auto& call : held_) {
      // A future whose answer was already taken is no longer valid, and waiting on it would be
      // undefined.
      if (call.valid()) call.wait();
    }
    DashboardBothProtocols::TearDown();
  }

  // Sends a card request from a thread of its own; its answer comes once its child is released.
  void hold_one() {
    // std::launch::async forces a thread. A deferred call would not send anything until someone
    // waited for it.
    held_.push_back(std::async(std::launch::async, [this] { return send(card_request("{}")); }));
  }

  // The first answer to arrive, taken out of the held calls.
  std::optional<ClientResponse> next_answer() {
    std::optional<ClientResponse> answer;
    test_support::eventually(
        [&] {
          for (auto& call : held_) {
            // Gives each outstanding call a millisecond in turn, so one that is still held cannot
            // block the search.
            if (call.valid() &&
                call.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
              // get() leaves the future invalid, so no answer is handed out twice. It also
              // rethrows whatever send() threw.
              answer = call.get();
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(30));
    return answer;
  }

  // Futures stay here after their answer is taken, so valid() must be checked before using one.
  std::vector<std::future<ClientResponse>> held_;
};

TEST_P(HeldCalls, AFifthCallIsRefusedAtOnceAndAdmittedWhenOneReturns) {
  // Refusals before the hook was there kept no permit.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send(card_request("{}")).status, 503U);
  install_standin_hook();
  for (int i = 0; i < CardPermits::kCount; ++i) hold_one();
  // Sending is not enough: all four children must have started before the permits are known to be
  // taken.
  ASSERT_TRUE(wait_for_children(4));

  const ClientResponse refused = send(card_request("{}"));
  EXPECT_EQ(refused.status, 429U);
  expect_security_headers(refused);
  expect_bare(refused);
  // Still four children, so the refused call never reached the program.
  EXPECT_EQ(calls().size(), 4U);

  // Releases one child only, so the next answer can come from no other call.
  release(child_pid(2));
  const std::optional<ClientResponse> answered = next_answer();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200U);
  EXPECT_EQ(answered->body, R"("done")");
  hold_one();
  // A fifth child shows that the permit was back by the time the answer arrived; otherwise the new
  // call would have been refused and started none.
  EXPECT_TRUE(wait_for_children(5));
}

TEST_P(HeldCalls, AnAbandonedCallGivesItsPermitBackWhileItsChildRunsOn) {
  install_standin_hook();
  for (int i = 0; i < CardPermits::kCount - 1; ++i) hold_one();
  ASSERT_TRUE(wait_for_children(3));
  // The fourth caller goes away while its child still waits.
  if (GetParam() == Protocol::http1) {
    net::testing::Http1Client client(endpoint());
    client.send_raw("POST /api/cards HTTP/1.1\r\nHost: " + host() +
                    "\r\nAuthorization: " + authorization() +
                    "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    // Hanging up before the child has started could end the request before it ever held a permit.
    ASSERT_TRUE(wait_for_children(4));
    client.reset();
  } else {
    net::testing::Http2Client client(endpoint(), std::chrono::seconds(1));
    // The child is held, so no answer comes within the client's one-second limit and the request
    // throws.
    EXPECT_THROW(client.request(card_request("{}"), host()), std::runtime_error);
    ASSERT_TRUE(wait_for_children(4));
  }
  // Children are listed in the order they started. The first three were waited for, so index 3 is
  // the abandoned one.
  const int abandoned = child_pid(3);

  // Its permit is free again although its child has not been released. The server learns of
  // the hang-up on its own time, so a request may still find every permit taken for a moment.
  bool admitted = false;
  // Each attempt sends one call and watches for either a fifth child, which means admitted, or a
  // 429, which means try again.
  for (int attempt = 0; attempt < 500 && !admitted; ++attempt) {
    hold_one();
    for (int wait = 0; wait < 1000; ++wait) {
      if (calls().size() == 5) {
        admitted = true;
        break;
      }
      if (held_.back().wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
        // Taking the refused answer leaves this future invalid, so TearDown() passes over it.
        EXPECT_EQ(held_.back().get().status, 429U);
        break;
      }
    }
  }
  EXPECT_TRUE(admitted);
  // The child must still be running. Had it ended, the permit could have come back for that reason
  // and the test would prove nothing about the hang-up.
  EXPECT_FALSE(testing::process_gone(abandoned));
}

// Each suite needs an instantiation of its own. HeldCalls derives from the shared fixture and not
// from Routes, so this line does not cover it.
INSTANTIATE_TEST_SUITE_P(Both, Routes, ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(Both, HeldCalls, ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace vellumar::tray::dashboard
