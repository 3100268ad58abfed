#include <memory>
#include <string>
#include <vector>

#include "net/testing/h2_frames.hpp"
#include "net/testing/raw_client.hpp"
#include "relay/webhook_calls.hpp"

#include "relay/tests/trigger_fixture.hpp"

namespace vellumar::relay::testing {
namespace {

using net::testing::h2_frame;
using net::testing::h2_literal;
using net::testing::kH2Preface;

// Callers that do not read their answers.

// A trigger call on a bare connection whose caller then reads nothing of the answer: over
// HTTP/1.1 through a small receive buffer, over HTTP/2 with every stream window left at zero.
class UnreadAnswer {
 public:
  UnreadAnswer(const boost::asio::ip::tcp::endpoint& relay, const std::string& room, bool http2)
      : client_(relay, 4096), http2_(http2) {
    const std::string body = R"({"hook":"unread"})";
    const std::string target = trigger_path(room);
    if (!http2) {
      client_.send("POST " + target +
                   " HTTP/1.1\r\nHost: relay\r\nAuthorization: Bearer token\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
      return;
    }
    std::string block = "\x83\x86";  // :method POST, :scheme http
    h2_literal(block, ":path", target);
    h2_literal(block, ":authority", "relay");
    h2_literal(block, "authorization", "Bearer token");
    const std::string zero_window{0, 4, 0, 0, 0, 0};  // SETTINGS_INITIAL_WINDOW_SIZE 0
    client_.send(kH2Preface + h2_frame(4, 0, 0, zero_window) + h2_frame(1, 0x4, 1, block) +
                 h2_frame(0, 0x1, 1, body));
  }

  // Opens the windows (HTTP/2) and reads `size` bytes of what the relay sends.
  std::string read_answer(std::size_t size) {
    if (http2_) {
      const std::string increment{0x40, 0, 0, 0};  // 1 GiB
      client_.send(h2_frame(8, 0, 0, increment) + h2_frame(8, 0, 1, increment));
    }
    return client_.read(size, 10s);
  }

 private:
  net::testing::RawClient client_;
  bool http2_;
};

class TriggerTestUnreadAnswers : public TriggerTest {
 protected:
  // Slot "a" answers the call it has been sent with `reply`; the call then holds its answer.
  void answer(WebSocketClient& slot_a, const std::string& room, const std::string& reply) {
    EXPECT_EQ(request_of(slot_a.read()).at("id"), "unread");
    slot_a.send_binary(reply);
    ASSERT_TRUE(eventually([&] { return !has_pending(room); }));
  }
};

// While its answer is not out, the call keeps its room: the room's next call is refused as if
// the first still waited, and nothing reaches slot "a". Once the caller has read the answer or
// gone, the room takes calls again.
TEST_F(TriggerTestUnreadAnswers, ANextCallWaitsUntilTheAnswerIsOut) {
  const std::string prefix = R"({"data":")";
  const std::string reply = prefix + std::string(8U << 20U, 'r') + R"(","ok":true})";
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    const std::string room = room_id(http2 ? 'U' : 'u');
    auto slot_a = connect("rpc", room, "a");
    sync(*slot_a);
    auto caller = std::make_unique<UnreadAnswer>(server.endpoint(), room, http2);
    answer(*slot_a, room, reply);

    const ClientResponse refused = post(trigger_path(room), R"({"hook":"next"})");
    EXPECT_EQ(refused.status, 409U);
    EXPECT_EQ(refused.body, kWebhookInFlight);

    // Most of the answer is read; the rest fits in the socket buffers.
    EXPECT_GE(caller->read_answer(reply.size()).size(), reply.size());
    ASSERT_TRUE(eventually([&] { return state.webhook_calls->held() == 0; }));
    expect_next_call_answered(*slot_a, room, "again");
  }
}

// Rooms that come and go cannot pile up answers: the relay holds as many calls as the rpc route
// has rooms, and refuses the next until one of them is out.
TEST_F(TriggerTestUnreadAnswers, TheRelayHoldsAsManyCallsAsTheRpcRouteHasRooms) {
  std::vector<std::unique_ptr<UnreadAnswer>> callers;
  for (unsigned i = 0; i < room_limit(RouteKind::rpc); ++i) {
    const std::string room = room_id(static_cast<char>('A' + i));
    auto slot_a = connect("rpc", room, "a");
    sync(*slot_a);
    callers.push_back(std::make_unique<UnreadAnswer>(server.endpoint(), room, true));
    answer(*slot_a, room, "{}");
    slot_a.reset();
    ASSERT_TRUE(eventually([&] { return !rpc_slot_occupied(room, 0); }));
  }

  const std::string room = room_id('z');
  auto slot_a = connect("rpc", room, "a");
  sync(*slot_a);
  const auto before = Clock::now();
  const ClientResponse refused = post(trigger_path(room), R"({"hook":"refused"})");
  EXPECT_LT(Clock::now() - before, 5s);  // at once, not after the reply limit
  EXPECT_EQ(refused.status, 503U);
  EXPECT_EQ(refused.body, "");
  EXPECT_TRUE(no_pending());

  callers.pop_back();
  ASSERT_TRUE(eventually([&] { return state.webhook_calls->held() < room_limit(RouteKind::rpc); }));
  // Slot "a" receives this call first: nothing of the refused one reached it.
  expect_next_call_answered(*slot_a, room, "ninth");
}

}  // namespace
}  // namespace vellumar::relay::testing
