#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "relay/trigger.hpp"

#include "relay/tests/trigger_fixture.hpp"

namespace vellumar::relay::testing {
namespace {

// Calls that end without a reply.

// The program waits 15 s for a reply; the test shortens the wait.
static_assert(RouteLimits{}.reply_timeout == std::chrono::seconds(15));

class TriggerTestShortReplyLimit : public TriggerTest {
 protected:
  static constexpr auto kReplyLimit = 1s;

  TriggerTestShortReplyLimit() : TriggerTest(short_reply_limit()) {}

  static RouteLimits short_reply_limit() {
    RouteLimits limits;
    limits.reply_timeout = kReplyLimit;
    return limits;
  }
};

TEST_F(TriggerTestShortReplyLimit, NoReplyWithinTheLimitThenTheLateReplyGoesToSlotB) {
  const std::string room = room_id('x');
  auto slot_a = connect("rpc", room, "a");
  const auto before = Clock::now();
  auto call = post_async(trigger_path(room), R"({"hook":"slow"})");
  EXPECT_EQ(request_of(slot_a->read()).at("id"), "slow");
  const ClientResponse answer = call.get();
  const auto waited = Clock::now() - before;
  EXPECT_EQ(answer.status, 503U);
  EXPECT_EQ(answer.body, "");
  EXPECT_GE(waited, kReplyLimit);
  EXPECT_LT(waited, kReplyLimit + 10s);
  EXPECT_TRUE(no_pending());

  auto slot_b = connect("rpc", room, "b");
  EXPECT_EQ(slot_a->read().payload, "peer-ready");
  EXPECT_EQ(slot_b->read().payload, "peer-ready");
  slot_a->send_binary(R"({"ok":true})");
  const ClientMessage forwarded = slot_b->read();
  EXPECT_EQ(forwarded.kind, ClientMessageKind::binary);
  EXPECT_EQ(forwarded.payload, R"({"ok":true})");
}

// A caller that gives up and closes its connection while the call waits frees the room at once,
// over either protocol; the envelope stays with slot "a", and the room takes the next call.
TEST_F(TriggerTest, CallerThatGoesAwayFreesTheRoom) {
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    const std::string room = room_id(http2 ? 'G' : 'g');
    auto slot_a = connect("rpc", room, "a");
    std::thread caller([&] {
      // The client closes its connection when its time-out passes.
      const net::testing::ClientRequest call{"POST", trigger_path(room), bearer("token"),
                                             R"({"hook":"gone"})"};
      try {
        if (http2) {
          Http2Client(server.endpoint(), 300ms).request(call);
        } else {
          Http1Client(server.endpoint(), 300ms).request(call);
        }
        ADD_FAILURE() << "the call was answered";
      } catch (const std::runtime_error&) {
      }
    });
    EXPECT_EQ(request_of(slot_a->read()).at("id"), "gone");
    caller.join();
    EXPECT_TRUE(eventually([&] { return !has_pending(room); }, 3s));

    expect_next_call_answered(*slot_a, room, "next");
  }
}

// The HTTP layer abandons a call by cancelling its coroutine or by destroying it; either way
// the call's entry goes, so the room does not answer 409 until slot "a" happens to send.
enum class Abandon { cancelled, destroyed };

TEST_F(TriggerTest, AbandonedCallRemovesItsEntry) {
  for (const Abandon how : {Abandon::cancelled, Abandon::destroyed}) {
    SCOPED_TRACE(how == Abandon::cancelled ? "cancelled" : "destroyed");
    const std::string room = room_id(how == Abandon::cancelled ? 'C' : 'D');
    auto slot_a = connect("rpc", room, "a");
    {
      auto caller = std::make_unique<boost::asio::io_context>();
      boost::asio::cancellation_signal gone;
      auto done = boost::asio::co_spawn(
          *caller,
          trigger_automation(room, "vault", "persona", state, bearer("token"),
                             R"({"hook":"abandoned"})"),
          boost::asio::bind_cancellation_slot(gone.slot(), boost::asio::use_future));
      std::thread runner([&] { caller->run(); });
      EXPECT_EQ(request_of(slot_a->read()).at("id"), "abandoned");
      EXPECT_TRUE(has_pending(room));
      if (how == Abandon::cancelled) {
        boost::asio::post(*caller, [&] { gone.emit(boost::asio::cancellation_type::terminal); });
        runner.join();
        EXPECT_THROW(done.get(), boost::system::system_error);
      } else {
        caller->stop();
        runner.join();
        caller.reset();
      }
    }
    EXPECT_FALSE(has_pending(room));
    expect_next_call_answered(*slot_a, room, "next");
  }
}

}  // namespace
}  // namespace vellumar::relay::testing
