#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "relay/outbound_queue.hpp"
#include "relay/trigger.hpp"
#include "relay/webhook_calls.hpp"

#include "relay/tests/trigger_fixture.hpp"

namespace vellumar::relay::testing {
namespace {

// Interleavings that sockets cannot force: the calls run on contexts the test drives by hand,
// and the test hands over replies as the session of slot "a" does.

class TriggerInterleaving : public ::testing::Test {
 protected:
  RelayState state = new_relay_state();
  const std::string room = room_id('i');
  std::optional<OutboundReceiver> slot_a_queue;

  void SetUp() override {
    auto queue = make_outbound_queue();
    state.rpc_rooms->lock()->operator[](room).slots[0].sender = std::move(queue.first);
    slot_a_queue.emplace(std::move(queue.second));
  }

  boost::asio::awaitable<net::Response> call(const std::string& hook) {
    return trigger_automation(room, "vault", "persona", state, bearer("token"),
                              R"({"hook":")" + hook + R"("})");
  }

  // The hook id of the envelope that slot "a" has been sent, if any.
  std::optional<std::string> queued_hook() {
    const auto message = slot_a_queue->try_receive();
    if (!message) return std::nullopt;
    return json::parse(message.value().payload.text()).at("request").at("id").get<std::string>();
  }

  // Takes the room's entry and sends `reply` through it under the lock.
  bool hand_over(const std::string& reply) {
    auto locked = state.pending_hooks->lock();
    const auto found = locked->find(room);
    if (found == locked->end()) return false;
    ReplySender sender = std::move(found->second);
    locked->erase(found);
    return sender.send(ReplyBytes(reply.begin(), reply.end()));
  }

  bool has_pending() {
    auto locked = state.pending_hooks->lock();
    return locked->find(room) != locked->end();
  }
};

// The first call's reply has been handed over, and a second call comes before the first call
// resumes: the first still counts as waiting, so the second is refused at once and leaves the
// room's entry and queue alone. Once the first call's answer is out, the next call goes through.
TEST_F(TriggerInterleaving, CallBeforeTheFirstResumesIsRefusedAndLeavesItAlone) {
  boost::asio::io_context first_context;
  boost::asio::io_context second_context;
  auto first = boost::asio::co_spawn(first_context, call("first"), boost::asio::use_future);
  first_context.poll();
  EXPECT_EQ(queued_hook(), "first");
  ASSERT_TRUE(hand_over(R"({"ok":true})"));

  auto second = boost::asio::co_spawn(second_context, call("second"), boost::asio::use_future);
  second_context.run();
  const net::Response refused = second.get();
  EXPECT_EQ(refused.status, 409U);
  EXPECT_EQ(refused.body, kWebhookInFlight);
  EXPECT_EQ(queued_hook(), std::nullopt);

  first_context.run();
  std::optional<net::Response> answer = first.get();
  EXPECT_EQ(answer->status, 200U);
  EXPECT_FALSE(has_pending());
  answer.reset();  // the answer is out

  boost::asio::io_context next_context;
  auto next = boost::asio::co_spawn(next_context, call("next"), boost::asio::use_future);
  next_context.poll();
  EXPECT_EQ(queued_hook(), "next");
  ASSERT_TRUE(hand_over(R"({"ok":false,"error":{"code":"LOCKED"}})"));
  next_context.run();
  EXPECT_EQ(next.get().status, 423U);
  EXPECT_FALSE(has_pending());
}

}  // namespace
}  // namespace vellumar::relay::testing
