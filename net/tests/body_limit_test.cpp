/*
 * Checks that a body over the router's limit is answered 413 without the handler running, over
 * HTTP/1.1 and HTTP/2. Every server here serves an Upload router, whose handler counts its calls
 * and answers with the body's size, so a test can tell both whether the handler ran and how much
 * reached it. A table walks the edges of the limit with declared and undeclared lengths; the later
 * tests cover 100-continue and what a refusal does to its connection or stream and to others.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/http.hpp"
#include "net/testing/server_thread.hpp"
#include "net/tests/protocols.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;
using testing::ClientRequest;

struct Upload {
  // Shared with the handler's closure, so the test reads the same counter that the server's
  // threads raise; atomic because they run concurrently.
  std::shared_ptr<std::atomic<int>> handled = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Router> router = std::make_shared<Router>();

  explicit Upload(std::optional<std::size_t> limit) {
    router->route("POST", "/upload",
                  [count = handled](Request& request, const PathParams&) -> awaitable<Response> {
                    count->fetch_add(1);
                    co_return text_response(200, std::to_string(request.body.size()));
                  });
    if (limit) router->body_limit(*limit);
  }
};

struct LimitCase {
  const char* name;
  std::optional<std::size_t> limit;  // nullopt: the default
  std::size_t body_size;
  bool chunked;  // HTTP/1.1: chunked instead of content-length; HTTP/2: no content-length
  unsigned status;
};

class BodyLimit : public ::testing::TestWithParam<Protocol> {};

TEST_P(BodyLimit, AnswersTooLargeBeforeTheHandler) {
  // 2 * 1024 * 1024 bytes; one byte over is 2097153.
  constexpr std::size_t two_mib = 2'097'152;
  const LimitCase cases[] = {
      {.name = "default limit, exactly",
       .limit = std::nullopt,
       .body_size = two_mib,
       .chunked = false,
       .status = 200},
      {.name = "default limit, one byte over",
       .limit = std::nullopt,
       .body_size = two_mib + 1,
       .chunked = false,
       .status = 413},
      {.name = "default limit, one byte over while reading",
       .limit = std::nullopt,
       .body_size = two_mib + 1,
       .chunked = true,
       .status = 413},
      {.name = "default limit, exactly while reading",
       .limit = std::nullopt,
       .body_size = two_mib,
       .chunked = true,
       .status = 200},
      {.name = "set limit, exactly",
       .limit = 1024,
       .body_size = 1024,
       .chunked = false,
       .status = 200},
      {.name = "set limit, one byte over",
       .limit = 1024,
       .body_size = 1025,
       .chunked = false,
       .status = 413},
      {.name = "set limit, over while reading",
       .limit = 1024,
       .body_size = 5000,
       .chunked = true,
       .status = 413},
      {.name = "empty body", .limit = 1024, .body_size = 0, .chunked = false, .status = 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Upload upload(c.limit);
    testing::ServerThread server(upload.router);
    ClientRequest request{"POST", "/upload", {}, std::string(c.body_size, 'x')};
    // Only two of the four combinations need a field added here. With a declared length the server
    // can refuse from the head; without one it has to count the bytes as they arrive.
    if (GetParam() == Protocol::http1 && c.chunked) {
      // The client's serializer then writes the body in chunks.
      request.fields.push_back({"Transfer-Encoding", "chunked"});
    } else if (GetParam() == Protocol::http2 && !c.chunked) {
      request.fields.push_back({"content-length", std::to_string(c.body_size)});
    }
    testing::ClientResponse response;
    try {
      response = send_one(GetParam(), server.endpoint(), request);
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << c.name << ": " << error.what();
      continue;
    }
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      // The size in the answer shows that the whole body arrived: 1024 bytes come back as "1024".
      EXPECT_EQ(response.body, std::to_string(c.body_size));
      EXPECT_EQ(upload.handled->load(), 1);
    } else {
      // The status alone would not show that the handler was skipped, so the counter must still be
      // zero.
      EXPECT_EQ(upload.handled->load(), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, BodyLimit, ::testing::Values(Protocol::http1, Protocol::http2),
                         ::testing::PrintToStringParamName());

TEST(BodyLimitHttp1, RefusalClosesTheConnectionAndLeavesOthersServed) {
  Upload upload(1024);
  testing::ServerThread server(upload.router);
  testing::Http1Client other(server.endpoint());
  EXPECT_EQ(other.request({"POST", "/upload", {}, "a"}).status, 200U);

  testing::Http1Client client(server.endpoint());
  const auto response = client.request({"POST", "/upload", {}, std::string(4096, 'x')});
  EXPECT_EQ(response.status, 413U);
  // ASSERT ends the test on a missing field, since the next check dereferences the pointer.
  ASSERT_NE(response.header("connection"), nullptr);
  EXPECT_EQ(*response.header("connection"), "close");
  client.read_until_closed();

  EXPECT_EQ(other.request({"POST", "/upload", {}, "b"}).status, 200U);
}

TEST(BodyLimitHttp1, ExpectContinueIsAnsweredWhenTheBodyFits) {
  Upload upload(std::nullopt);
  testing::ServerThread server(upload.router);
  testing::Http1Client client(server.endpoint());
  // Sent raw so that the body can be held back until the interim 100 answer has arrived.
  client.send_raw(
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.read_response().status, 100U);
  client.send_raw("abc");
  const auto response = client.read_response();
  EXPECT_EQ(response.status, 200U);
  EXPECT_EQ(response.body, "3");
}

TEST(BodyLimitHttp2, RefusalEndsOnlyThatStream) {
  Upload upload(1024);
  testing::ServerThread server(upload.router);
  testing::Http2Client client(server.endpoint());
  // With a limit of 1024, the 5000-byte body is over and the 1000-byte body is under, both sent
  // through one client.
  const auto responses = client.request_all({{"POST", "/upload", {}, std::string(5000, 'x')},
                                             {"POST", "/upload", {}, std::string(1000, 'y')}});
  EXPECT_EQ(responses[0].status, 413U);
  EXPECT_EQ(responses[1].status, 200U);
  // The same client again: its connection must outlive the refused stream, and a one-byte body is
  // answered with "1".
  EXPECT_EQ(client.request({"POST", "/upload", {}, "z"}).body, "1");
}

}  // namespace
}  // namespace vellumar::net::tests
