/*
 * Drives a one-route server with broken, oversized and abandoned input and checks how far the
 * damage reaches. Raw bytes go through the HTTP/1 client, which also sends hand-made HTTP/2
 * prefaces, while requests to /health show what is still served: on an older connection that it
 * was left alone, on a new one that the server still accepts. The last two tests use Server
 * directly on their own io_context, to reach listen() and stop().
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>

#include "net/http.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"
#include "net/testing/server_thread.hpp"
#include "tests/support/eventually.hpp"

namespace vellumar::net::tests {
namespace {

using boost::asio::awaitable;

std::shared_ptr<Router> health_router() {
  auto router = std::make_shared<Router>();
  router->route("GET", "/health", [](Request&, const PathParams&) -> awaitable<Response> {
    co_return text_response(200, "ok");
  });
  return router;
}

// Without a CRLF, find() gives npos and the whole input comes back, so an empty answer stays
// empty.
std::string status_line(const std::string& raw) {
  return raw.substr(0, raw.find("\r\n"));
}

// Each case ends its own connection; a connection opened before it and one opened after it
// are both still served.
TEST(BadInput, EndsOnlyThatConnection) {
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* answer;  // status line sent before closing; empty for none
  };
  // Strings holding NUL bytes are built with an explicit length, since construction from a bare
  // literal would stop at the first NUL.
  const Case cases[] = {
      {.name = "garbage",
       .bytes = std::string("\x16\x03\x01\x00\xff garbage\r\n\r\n", 18),
       .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "bad request line", .bytes = "GET\r\n\r\n", .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "bad header line",
       .bytes = "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
       .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "bad content-length",
       .bytes = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
       .answer = "HTTP/1.1 400 Bad Request"},
      {.name = "oversized header block",
       .bytes = "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       .answer = "HTTP/1.1 431 Request Header Fields Too Large"},
      {.name = "header list of many empty fields",
       .bytes = "GET /health HTTP/1.1\r\nHost: x\r\n" +
                [] {
                  std::string fields;
                  // 3000 fields of four bytes are just 12,000 bytes, against over 70,000 in the
                  // case before. Counted as in the HTTP/2 test below, with 32 bytes added per
                  // field, they come to 3000 * 33 = 99,000.
                  for (int i = 0; i < 3000; ++i) fields += "a:\r\n";
                  return fields;
                }() +
                "\r\n",
       .answer = "HTTP/1.1 431 Request Header Fields Too Large"},
      {.name = "HTTP/2 garbage after the preface",
       .bytes = preface + std::string(64, '\xff'),
       .answer = ""},
      {.name = "HTTP/2 frame on stream 0 of the wrong kind",
       .bytes = preface + std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9) +
                std::string("\x00\x00\x04\x00\x01\x00\x00\x00\x00", 9) + "abcd",
       .answer = ""},
  };
  testing::ServerThread server(health_router());
  // These two connections live through the whole loop, so a case that disturbed them would also
  // show in the cases after it.
  testing::Http1Client before(server.endpoint());
  testing::Http2Client before_h2(server.endpoint());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Http1Client bad(server.endpoint());
    bad.send_raw(c.bytes);
    const std::string answer = bad.read_until_closed();
    // With no expected answer the bytes read stay unchecked, because an HTTP/2 server may send
    // frames of its own before it closes.
    if (*c.answer != '\0') {
      EXPECT_EQ(status_line(answer), c.answer);
    }
    EXPECT_EQ(before.get("/health").status, 200U);
    EXPECT_EQ(before_h2.request({"GET", "/health", {}, {}}).status, 200U);
    EXPECT_EQ(testing::Http1Client(server.endpoint()).get("/health").status, 200U);
  }
}

TEST(BadInput, OversizedHttp2HeaderBlockEndsThatConnection) {
  testing::ServerThread server(health_router());
  testing::Http2Client other(server.endpoint());
  testing::Http2Client client(server.endpoint());
  // The refused client is not used again, since its connection is expected to end; the client
  // opened earlier shows that the others go on.
  EXPECT_THROW(client.request({"GET", "/health", {{"x-big", std::string(70000, 'a')}}, {}}),
               std::runtime_error);
  EXPECT_EQ(other.request({"GET", "/health", {}, {}}).status, 200U);
}

// Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts: names, values and 32 bytes a field, so a list
// of many tiny fields meets the cap long before its bytes would. Only that stream is refused.
TEST(BadInput, Http2HeaderListPastItsCapResetsThatStream) {
  // Numbering from 1000 keeps each name at seven bytes, so a field counts 7 + 0 + 32 = 39 whatever
  // its index.
  const auto fields = [](int count) {
    Fields list;
    for (int i = 0; i < count; ++i) list.push_back({"x-f" + std::to_string(1000 + i), ""});
    return list;  // 39 bytes a field as counted
  };
  testing::ServerThread server(health_router());
  testing::Http2Client client(server.endpoint());
  // 800 fields count as 31,200 and pass, 900 count as 35,100 and are refused, so the cap must lie
  // between; the pseudo-header fields add a little to both.
  EXPECT_EQ(client.request({"GET", "/health", fields(800), {}}).status, 200U);
  EXPECT_THROW(client.request({"GET", "/health", fields(900), {}}), std::runtime_error);
  // Sent on the same client, so it would fail if the refusal had ended the connection and not just
  // the stream.
  EXPECT_EQ(client.request({"GET", "/health", {}, {}}).status, 200U);
}

TEST(BadInput, VanishingClientsLeaveTheServerServing) {
  testing::ServerThread server(health_router());
  {
    testing::Http1Client half_request(server.endpoint());
    // Two of the 100 announced body bytes are sent, so the client goes away while the body is
    // incomplete.
    half_request.send_raw("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab");
    half_request.reset();
  }
  {
    testing::Http1Client half_preface(server.endpoint());
    // These are the first 16 of the preface's 24 bytes, so the client leaves in the middle of it.
    half_preface.send_raw("PRI * HTTP/2.0\r\n");
    half_preface.reset();
  }
  {
    testing::Http1Client silent(server.endpoint());
    silent.reset();
  }
  EXPECT_EQ(testing::Http1Client(server.endpoint()).get("/health").status, 200U);
  EXPECT_EQ(testing::Http2Client(server.endpoint()).request({"GET", "/health", {}, {}}).status,
            200U);
}

TEST(Listener, BindErrorIsReturned) {
  testing::ServerThread first(health_router());
  boost::asio::io_context io;
  Server second(io.get_executor(), health_router());
  // The first server holds the port until the end of the test. The io_context is never run here,
  // so the error has to come from listen() itself.
  const auto ec = second.listen(first.endpoint());
  EXPECT_EQ(ec, boost::asio::error::address_in_use);
}

TEST(Listener, StopEndsAccepting) {
  boost::asio::io_context io;
  Server server(io.get_executor(), health_router());
  // Port 0 lets the system choose a free port, which is why the endpoint is read back after
  // listen(). This fatal check stands before the thread starts: returning with a joinable
  // std::thread would terminate the process.
  ASSERT_FALSE(server.listen({boost::asio::ip::make_address("127.0.0.1"), 0}));
  const auto endpoint = server.local_endpoint();
  server.start();
  std::thread runner([&io] {
    auto guard = boost::asio::make_work_guard(io);
    io.run();
  });
  testing::Http1Client open_before(endpoint);
  // The answer proves that the connection was accepted; one that had merely connected could still
  // be waiting in the backlog when the listener closes.
  EXPECT_EQ(open_before.get("/health").status, 200U);
  server.stop();
  // Once the listener is closed, connecting fails; wait for that rather than for a time.
  EXPECT_TRUE(test_support::eventually(
      [&endpoint] {
        try {
          testing::Http1Client probe(endpoint);
          return false;
        } catch (const boost::system::system_error&) {
          return true;
        }
      },
      std::chrono::seconds(30)));
  // A connection opened before goes on.
  EXPECT_EQ(open_before.get("/health").status, 200U);
  // The work guard keeps run() from returning by itself, so without this stop the join would wait
  // forever.
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace vellumar::net::tests
