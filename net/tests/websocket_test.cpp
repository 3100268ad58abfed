/*
 * Tests the WebSocket side of the server from outside: blocking clients talk to a running server,
 * while its session coroutine writes what it sees into a shared log. A handler notes the room, may
 * wait at a gate, and answers with an upgrade response holding two callbacks; after a successful
 * switch one of them runs the session, otherwise the other notes the failure. The test thread and
 * the server share that log, the weak pointers that show when a callback is destroyed, and the
 * atomic flags that hold a coroutine back. A test therefore waits for a log entry or a reply
 * before it judges what the server did.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"
#include "net/testing/raw_client.hpp"
#include "net/testing/server_thread.hpp"
#include "net/testing/websocket_client.hpp"
#include "net/tests/recorder.hpp"
#include "tests/support/eventually.hpp"
#include "text/ascii.hpp"

namespace vellumar::net::tests {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using testing::ClientMessageKind;

// These names are the prefixes of the log entries that the tests compare literally. The final
// return is reached only for a value outside the enumeration.
std::string kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::text:
      return "text";
    case MessageKind::binary:
      return "binary";
    case MessageKind::ping:
      return "ping";
    case MessageKind::pong:
      return "pong";
    case MessageKind::close:
      return "close";
  }
  return "?";
}

// Copies by range, so zero bytes inside the payload survive. A null payload presents an empty
// range and gives an empty string.
std::string text_of(const Payload& payload) {
  return {payload->begin(), payload->end()};
}

// The session of the test route: notes every message as "kind:payload", echoes data messages,
// and obeys a few text commands.
awaitable<void> session(WebSocket ws, std::shared_ptr<Recorder> log) {
  // Both halves share one connection. When this coroutine returns they are dropped, which closes
  // TCP unless a task started by "push" still holds a copy of the writer.
  auto [reader, writer] = std::move(ws).split();
  for (;;) {
    WsReadResult in = co_await reader.read();
    // The message is valid only without an error, so this test comes first. It is also the one way
    // out of the loop: after "drop" or "close" the session reads again and leaves through here.
    if (in.error) {
      log->note("ended");
      co_return;
    }
    const std::string payload = text_of(in.message.payload);
    // Noted before any reply is written, so a client that has received the reply can rely on the
    // entry being in the log.
    log->note(kind_name(in.message.kind) + ":" + payload);
    // Binary is tested first, so bytes that happen to spell a command are still echoed. All other
    // kinds fall through to the commands by payload alone; text that matches none is noted and
    // gets no answer.
    if (in.message.kind == MessageKind::binary) {
      // The same shared bytes go back out.
      co_await writer.write(in.message);
    } else if (payload == "send-ping") {
      co_await writer.write(MessageKind::ping, make_payload("are you there"));
    } else if (payload == "drop") {
      writer.close_tcp();
    } else if (payload == "close") {
      co_await writer.write(MessageKind::close, make_payload("bye"));
    } else if (payload == "push") {
      // Writes from another task while this one waits in read().
      asio::co_spawn(
          co_await asio::this_coro::executor,
          [](WebSocketWriter w) -> awaitable<void> {
            // The writer comes in as a parameter, which the coroutine frame keeps. A capture would
            // dangle, because the temporary lambda is gone before the spawned task finishes.
            for (int i = 0; i < 3; ++i) {
              // Each write is awaited before the next starts, since a connection allows one
              // outstanding write. This also fixes the order 0, 1, 2.
              co_await w.write(MessageKind::text, make_payload("pushed " + std::to_string(i)));
            }
          }(writer),
          asio::detached);
    } else if (payload == "give-up-a-read") {
      // A read abandoned by its caller loses nothing.
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      // The first to finish cancels the other, and the index tells which: 0 for the read, 1 for
      // the timer. Cancelling read() ends just the wait; the underlying data read stays in flight,
      // and a later read() collects its result from the queue.
      auto outcome = co_await (reader.read() || timer.async_wait(asio::use_awaitable));
      log->note(outcome.index() == 1 ? "read given up" : "read won");
      // Tells the client that the read has already been given up, so whatever it sends next meets
      // the abandoned read.
      co_await writer.write(MessageKind::text, make_payload("armed"));
    }
  }
}

// Shared by the test and the route's handler. A weak pointer that was never set also counts as
// expired, so expired() means something only once the handler has run past its gate.
struct UpgradeOutcome {
  std::shared_ptr<Recorder> log = std::make_shared<Recorder>();
  // Held by the callbacks; expired once both are gone.
  std::weak_ptr<int> upgrade_state;
  std::weak_ptr<int> failed_state;
};

// Builds the router for most tests here. With a null gate the handler answers at once; otherwise
// it holds the upgrade back until the test sets the flag.
std::shared_ptr<Router> websocket_router(std::shared_ptr<UpgradeOutcome> outcome,
                                         std::shared_ptr<std::atomic<bool>> gate = nullptr) {
  auto router = std::make_shared<Router>();
  router->cancel_on_hangup(true);
  router->websocket(
      "/ws/{room}", [outcome, gate](Request&, const PathParams& params) -> awaitable<Response> {
        // Comes before the gate, so a test can wait for this entry and know that the handler has
        // started but not yet answered.
        outcome->log->note("handler:" + params[0]);
        if (gate) {
          // The layer cancels a waiting handler whose client has gone; this one finishes anyway,
          // as a handler that has already decided on the upgrade.
          co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
          asio::steady_timer timer(co_await asio::this_coro::executor);
          // The flag is set from the test's thread and cannot wake a coroutine, so it is polled
          // every 2 ms. The wait is asynchronous and leaves the server's thread free to notice the
          // hangup meanwhile.
          while (!gate->load()) {
            timer.expires_after(std::chrono::milliseconds(2));
            co_await timer.async_wait(asio::use_awaitable);
          }
        }
        // The numbers are irrelevant; what counts is the lifetime. Once the handler's locals are
        // gone, the callback captures are the remaining owners, so each weak pointer expires
        // together with its callback.
        auto upgrade_state = std::make_shared<int>(1);
        auto failed_state = std::make_shared<int>(2);
        outcome->upgrade_state = upgrade_state;
        outcome->failed_state = failed_state;
        Response response = websocket_upgrade(
            {.max_message_size = 1024, .max_frame_size = 1024},
            [log = outcome->log, upgrade_state](WebSocket ws) -> awaitable<void> {
              log->note("upgraded");
              co_await session(std::move(ws), log);
            },
            [log = outcome->log, failed_state](boost::system::error_code) -> awaitable<void> {
              log->note("failed");
              co_return;
            });
        response.fields.push_back({"x-handler", "yes"});
        co_return response;
      });
  // Runs after the handler has returned but before the answer goes out, so the field must show up
  // on the 101 response too.
  router->middleware([](Request& request, const Next& next) -> awaitable<Response> {
    Response response = co_await next(request);
    response.set_header("x-layer", "seen");
    co_return response;
  });
  return router;
}

class WebSocketRoute : public ::testing::Test {
 protected:
  std::shared_ptr<UpgradeOutcome> outcome_ = std::make_shared<UpgradeOutcome>();
  // Must stay below outcome_: members are initialised in order of declaration, and the router
  // takes a copy of that pointer.
  testing::ServerThread server_{websocket_router(outcome_)};
};

TEST_F(WebSocketRoute, UpgradeRunsOnlyTheUpgradeCallback) {
  testing::WebSocketClient client(server_.endpoint(), "/ws/r%20one");
  client.send_binary("x");
  // The echo proves that the session is running, so the upgrade has been decided and both weak
  // pointers have been set.
  EXPECT_EQ(client.read().payload, "x");
  EXPECT_TRUE(outcome_->log->wait_for("upgraded"));
  // The connection lets go of the unused callback on its own thread, maybe after the upgrade ran.
  EXPECT_TRUE(test_support::eventually([this] { return outcome_->failed_state.expired(); },
                                       std::chrono::seconds(10)));
  // The client is still connected, so the session is waiting in read() and its callback must still
  // be alive.
  EXPECT_FALSE(outcome_->upgrade_state.expired());
  EXPECT_EQ(outcome_->log->events().front(), "handler:r one");
  for (const auto& event : outcome_->log->events()) EXPECT_NE(event, "failed");
}

TEST_F(WebSocketRoute, TheSwitchingProtocolsAnswerCarriesMiddlewareFields) {
  testing::Http1Client client(server_.endpoint());
  const auto response = client.request(testing::websocket_handshake_request("/ws/a"));
  EXPECT_EQ(response.status, 101U);
  // These are ASSERTs because a missing field is a null pointer, and the accept field is
  // dereferenced below.
  ASSERT_NE(response.header("x-layer"), nullptr);
  ASSERT_NE(response.header("x-handler"), nullptr);
  ASSERT_NE(response.header("sec-websocket-accept"), nullptr);
  EXPECT_EQ(*response.header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(WebSocketRoute, SessionSeesEveryKindOfMessage) {
  testing::WebSocketClient client(server_.endpoint(), "/ws/a");
  client.send_text("hello");
  // The explicit length is needed: built from the bare literal, the string would end at its
  // leading zero byte and be empty.
  client.send_binary(std::string("\0\1\2", 3));
  // The first thing to come back is the binary echo, as "hello" is noted without an answer.
  EXPECT_EQ(client.read().payload, std::string("\0\1\2", 3));
  client.send_ping("p1");
  // The protocol library answers the ping by itself.
  const auto pong = client.read();
  EXPECT_EQ(pong.kind, ClientMessageKind::pong);
  EXPECT_EQ(pong.payload, "p1");
  client.send_pong("unasked");
  client.send_text("close");
  const auto close = client.read();
  EXPECT_EQ(close.kind, ClientMessageKind::close);
  EXPECT_EQ(close.payload, "bye");
  // The client's answering Close frame completes the server's close; the read then ends.
  EXPECT_TRUE(client.wait_closed());
  ASSERT_TRUE(outcome_->log->wait_for("ended"));
  // The binary entry is 10 bytes long: 7 for "binary:" and 3 for the payload. The client's
  // answering Close frame is used up by the server's own close operation, so no "close:" entry
  // appears. Waiting for "ended" first makes sure the list is complete.
  const std::vector<std::string> expected{
      "handler:a", "upgraded",     "text:hello", std::string("binary:\0\1\2", 10),
      "ping:p1",   "pong:unasked", "text:close", "ended"};
  EXPECT_EQ(outcome_->log->events(), expected);
}

TEST_F(WebSocketRoute, ClientCloseFrameArrivesAsCloseMessage) {
  testing::WebSocketClient client(server_.endpoint(), "/ws/a");
  client.send_close();
  // Nothing follows the colon because the frame carries no reason. The session's next read then
  // reports the error that ends it.
  EXPECT_TRUE(outcome_->log->wait_for("close:"));
  EXPECT_TRUE(outcome_->log->wait_for("ended"));
}

TEST_F(WebSocketRoute, ServerPingIsAnsweredByTheClient) {
  testing::WebSocketClient client(server_.endpoint(), "/ws/a");
  client.send_text("send-ping");
  const auto ping = client.read();
  EXPECT_EQ(ping.kind, ClientMessageKind::ping);
  EXPECT_EQ(ping.payload, "are you there");
  EXPECT_TRUE(outcome_->log->wait_for("pong:are you there"));
}

TEST_F(WebSocketRoute, WritesProceedWhileAReadIsPending) {
  testing::WebSocketClient client(server_.endpoint(), "/ws/a");
  client.send_text("push");
  // The client sends nothing more, so the session is stuck in read() all this time. If writes had
  // to wait for that read, these replies would not come.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.read().payload, "pushed " + std::to_string(i));
}

TEST_F(WebSocketRoute, AnAbandonedReadLosesNothing) {
  testing::WebSocketClient client(server_.endpoint(), "/ws/a");
  client.send_text("give-up-a-read");
  EXPECT_EQ(client.read().payload, "armed");
  // This message completes the read that was started before the timer won; its echo shows that the
  // result reached the following read().
  client.send_binary("after");
  EXPECT_EQ(client.read().payload, "after");
  const auto events = outcome_->log->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "read given up"), events.end());
}

TEST_F(WebSocketRoute, CloseTcpEndsWithoutCloseFrame) {
  testing::WebSocketClient client(server_.endpoint(), "/ws/a");
  client.send_text("drop");
  // No frame precedes the end of the connection, so there is nothing for read() to return and it
  // throws.
  EXPECT_THROW(client.read(), std::runtime_error);
  EXPECT_TRUE(outcome_->log->wait_for("ended"));
}

TEST_F(WebSocketRoute, MessageOverTheLimitClosesTheConnection) {
  testing::WebSocketClient client(server_.endpoint(), "/ws/a");
  // Exactly at the limit of 1024 bytes, so it is echoed; the next message is one byte over.
  // Different letters let the log check tell them apart: "binary:b" is the 7-byte prefix plus the
  // first payload byte.
  client.send_binary(std::string(1024, 'a'));
  EXPECT_EQ(client.read().payload.size(), 1024U);
  client.send_binary(std::string(1025, 'b'));
  EXPECT_TRUE(client.wait_closed());
  EXPECT_TRUE(outcome_->log->wait_for("ended"));
  for (const auto& event : outcome_->log->events()) EXPECT_NE(event.substr(0, 8), "binary:b");
}

TEST_F(WebSocketRoute, InvalidHandshakesAreRefusedBeforeTheHandler) {
  struct Case {
    const char* name;
    const char* method;
    const char* drop_field;  // removed from a valid handshake
    // A null first member means that no field is replaced.
    std::pair<const char*, const char*> replace;
    unsigned status;
  };
  const Case cases[] = {
      {.name = "no upgrade field",
       .method = "GET",
       .drop_field = "Upgrade",
       .replace = {nullptr, nullptr},
       .status = 400},
      {.name = "no connection field",
       .method = "GET",
       .drop_field = "Connection",
       .replace = {nullptr, nullptr},
       .status = 400},
      {.name = "no key",
       .method = "GET",
       .drop_field = "Sec-WebSocket-Key",
       .replace = {nullptr, nullptr},
       .status = 400},
      {.name = "other upgrade",
       .method = "GET",
       .drop_field = nullptr,
       .replace = {"Upgrade", "h2c"},
       .status = 400},
      {.name = "version 8",
       .method = "GET",
       .drop_field = nullptr,
       .replace = {"Sec-WebSocket-Version", "8"},
       .status = 426},
      {.name = "POST",
       .method = "POST",
       .drop_field = nullptr,
       .replace = {nullptr, nullptr},
       .status = 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = testing::websocket_handshake_request("/ws/a");
    request.method = c.method;
    if (c.drop_field != nullptr) {
      std::erase_if(request.fields,
                    [&](const Field& f) { return text::ascii_iequals(f.name, c.drop_field); });
    }
    if (c.replace.first != nullptr) set_field(request.fields, c.replace.first, c.replace.second);
    // A fresh connection per case, so that one refusal cannot influence the next.
    testing::Http1Client client(server_.endpoint());
    EXPECT_EQ(client.request(request).status, c.status);
  }
  // Over HTTP/2 there is no upgrade.
  testing::Http2Client h2(server_.endpoint());
  // The key and version are supplied, so the 400 cannot be put down to either of them being
  // absent.
  EXPECT_EQ(h2.request({"GET",
                        "/ws/a",
                        {{"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="},
                         {"sec-websocket-version", "13"}},
                        {}})
                .status,
            400U);
  // The handler's first act is to write a log entry, so an empty log proves that none of these
  // requests reached it.
  EXPECT_TRUE(outcome_->log->events().empty());
}

TEST(WebSocketUpgrade, ClientGoneBeforeTheSwitchRunsOnlyTheFailedCallback) {
  auto outcome = std::make_shared<UpgradeOutcome>();
  auto gate = std::make_shared<std::atomic<bool>>(false);
  testing::ServerThread server(websocket_router(outcome, gate));
  testing::Http1Client client(server.endpoint());
  client.send_raw(
      "GET /ws/a HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  ASSERT_TRUE(outcome->log->wait_for("handler:a"));
  // The order matters: the handler must be inside the gate when the client goes, and the gate
  // opens afterwards. Opened earlier, the switch could succeed and run the other callback.
  client.reset();
  gate->store(true);
  ASSERT_TRUE(outcome->log->wait_for("failed"));
  // Let the failed task end, then nothing of the upgrade side may have run or be left.
  test_support::eventually(
      [&] { return outcome->failed_state.expired() && outcome->upgrade_state.expired(); },
      std::chrono::seconds(30));
  EXPECT_TRUE(outcome->failed_state.expired());
  EXPECT_TRUE(outcome->upgrade_state.expired());
  for (const auto& event : outcome->log->events()) EXPECT_NE(event, "upgraded");
}

// A session that takes one message and then nothing until released: control frames the client
// sends meanwhile must hold the client back, not pile up in the server.
TEST(WebSocketBackpressure, ControlFramesWaitInTheClientNotTheServer) {
  auto log = std::make_shared<Recorder>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto router = std::make_shared<Router>();
  router->websocket("/ws", [log, release](Request&, const PathParams&) -> awaitable<Response> {
    co_return websocket_upgrade({.max_message_size = 1024, .max_frame_size = 1024},
                                [log, release](WebSocket ws) -> awaitable<void> {
                                  // A pong does not complete the data read that this call starts.
                                  // That read stays in flight while the session sleeps and queues
                                  // further control frames, until the backlog limit is reached and
                                  // the transport stops taking bytes.
                                  if ((co_await ws.read()).error) co_return;
                                  log->note("first");
                                  asio::steady_timer timer(co_await asio::this_coro::executor);
                                  while (!release->load()) {
                                    timer.expires_after(std::chrono::milliseconds(5));
                                    co_await timer.async_wait(asio::use_awaitable);
                                  }
                                  std::size_t pongs = 0;
                                  for (;;) {
                                    WsReadResult in = co_await ws.read();
                                    // Any other kind ends the count, which is how the text message
                                    // "end" stops the loop.
                                    if (in.error || in.message.kind != MessageKind::pong) break;
                                    ++pongs;
                                  }
                                  log->note("pongs:" + std::to_string(pongs));
                                },
                                {});
  });
  testing::ServerThread server(router);
  testing::RawClient client(server.endpoint());
  ASSERT_TRUE(client.send(
      "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  ASSERT_EQ(client.read(12, std::chrono::seconds(10)).substr(0, 12), "HTTP/1.1 101");
  // Masked frames with a zero key: the payload goes as it is.
  const auto frame = [](char opcode, const std::string& payload) {
    // The first byte is the final-frame bit plus the opcode, the second the mask bit plus the
    // length: a pong with "first" starts 0x8A 0x85. The length must not exceed 125, as larger
    // values in these seven bits announce an extended length field.
    return std::string{static_cast<char>(0x80 | opcode),
                       static_cast<char>(0x80 | static_cast<int>(payload.size()))} +
           std::string(4, '\0') + payload;
  };
  ASSERT_TRUE(client.send(frame(0xA, "first")));
  // The session must have taken its one message before the flood starts, or a pong from the flood
  // could be taken in its place and the count would be off.
  ASSERT_TRUE(log->wait_for("first"));

  const std::string pong = frame(0xA, std::string(125, 'p'));
  constexpr std::size_t count = 256U * 1024U;  // 32 MiB of pongs
  std::string flood;
  flood.reserve(count * pong.size());
  for (std::size_t i = 0; i < count; ++i) flood += pong;
  // Each frame is 2 + 4 + 125 = 131 bytes, so the flood is 34,340,864 bytes. A server that kept
  // queueing pongs would take it all; one that holds back leaves the client stalled well before
  // half.
  const std::size_t taken = client.send_until_stalled(flood, std::chrono::milliseconds(500));
  // The socket buffers on both sides hold a few MiB at most.
  EXPECT_LT(taken, flood.size() / 2);

  // Held back, not lost: once the session reads again, every pong arrives.
  release->store(true);
  // Resumes at the exact byte where sending stalled, which may be in the middle of a frame;
  // skipping or repeating a byte would garble every later frame. The session must be released
  // first, or this send would stall as well.
  ASSERT_TRUE(client.send(std::string_view(flood).substr(taken)));
  ASSERT_TRUE(client.send(frame(0x1, "end")));
  // The count is exactly 262144: the opening "first" pong was read before counting began, and
  // "end" is not a pong.
  EXPECT_TRUE(log->wait_for("pongs:" + std::to_string(count)));
}

// After the upgrade only the session times the connection.
TEST(WebSocketUpgrade, HttpDeadlinesDoNotCutTheUpgradedConnection) {
  using namespace std::chrono_literals;
  auto outcome = std::make_shared<UpgradeOutcome>();
  testing::ServerThread server(websocket_router(outcome), 2, testing::uniform_deadlines(100ms));
  testing::WebSocketClient client(server.endpoint(), "/ws/a");
  // Six times the 100 ms deadline, so a deadline still running after the upgrade would have cut
  // the connection before the echo below.
  std::this_thread::sleep_for(600ms);
  client.send_binary("still here");
  EXPECT_EQ(client.read().payload, "still here");
}

}  // namespace
}  // namespace vellumar::net::tests
