#include <string>

#include "relay/tests/trigger_fixture.hpp"

namespace vellumar::relay::testing {
namespace {

// The state of the room.

TEST_F(TriggerTest, SlotBOccupiedIsAConflictBeforeAnEmptySlotA) {
  const std::string room = room_id('b');
  auto slot_b = connect("rpc", room, "b");
  ClientResponse answer = post(trigger_path(room), R"({"hook":"h"})");
  EXPECT_EQ(answer.status, 409U);
  EXPECT_EQ(answer.body, kSlotInUse);
  ASSERT_NE(answer.header("content-type"), nullptr);
  EXPECT_EQ(*answer.header("content-type"), "application/json");

  auto slot_a = connect("rpc", room, "a");
  answer = post(trigger_path(room), R"({"hook":"h"})");
  EXPECT_EQ(answer.status, 409U);
  EXPECT_EQ(answer.body, kSlotInUse);
  // Nothing reached slot "a" but the pairing notice.
  EXPECT_EQ(slot_a->read().payload, "peer-ready");
  EXPECT_TRUE(no_pending());
}

TEST_F(TriggerTest, ChannelRoomsAreNotLookedAt) {
  const std::string room = room_id('c');
  auto channel_a = connect("channel", room, "a");
  const ClientResponse answer = post(trigger_path(room), R"({"hook":"h"})");
  EXPECT_EQ(answer.status, 503U);
  EXPECT_EQ(answer.body, "");
}

TEST_F(TriggerTest, SecondCallForAWaitingRoomIsRefusedAtOnce) {
  const std::string room = room_id('w');
  auto slot_a = connect("rpc", room, "a");
  auto first = post_async(trigger_path(room), R"({"hook":"first"})");
  const ClientMessage envelope = slot_a->read();
  EXPECT_EQ(request_of(envelope).at("id"), "first");

  const auto before = Clock::now();
  const ClientResponse second = post(trigger_path(room), R"({"hook":"second"})");
  EXPECT_LT(Clock::now() - before, 5s);
  EXPECT_EQ(second.status, 409U);
  EXPECT_EQ(second.body, kWebhookInFlight);
  EXPECT_TRUE(has_pending(room));

  // Other rooms are not held up.
  const std::string other = room_id('W');
  auto other_a = connect("rpc", other, "a");
  const RoundTrip trip =
      round_trip(post_async(trigger_path(other), R"({"hook":"other"})"), *other_a, "{}");
  EXPECT_EQ(trip.answer.status, 200U);

  slot_a->send_binary(R"({"ok":true})");
  EXPECT_EQ(first.get().status, 200U);
  EXPECT_TRUE(no_pending());
}

// Slot "a" reads nothing while its queue fills, which on a slow build (a sanitizer) can take
// longer than the usual write limit; that limit is not what this case is about.
class TriggerTestPatientWrites : public TriggerTest {
 protected:
  TriggerTestPatientWrites() : TriggerTest(patient_writes()) {}

  static RouteLimits patient_writes() {
    RouteLimits limits;
    limits.rpc.write_timeout = 120s;
    return limits;
  }
};

TEST_F(TriggerTestPatientWrites, FullQueueOfSlotAIsRefusedAtOnceWithoutLeavingAnEntry) {
  const std::string room = room_id('q');
  auto slot_a = connect("rpc", room, "a");
  sync(*slot_a);  // one notice only, so the reads below count the queue exactly
  const std::string bulk(4U << 20U, 'x');
  {
    // Slot "a" reads nothing: one message stalls in its socket, eight fill its queue, the rest
    // are dropped.
    auto slot_b = connect("rpc", room, "b");
    EXPECT_EQ(slot_b->read().payload, "peer-ready");
    for (int i = 0; i < 20; ++i) slot_b->send_binary(bulk);
    slot_b->send_close();
    ASSERT_TRUE(slot_b->wait_closed());
  }
  ASSERT_TRUE(eventually([&] { return !rpc_slot_occupied(room, 1); }));

  const auto before = Clock::now();
  const ClientResponse refused = post(trigger_path(room), R"({"hook":"refused"})");
  EXPECT_LT(Clock::now() - before, 5s);
  EXPECT_EQ(refused.status, 503U);
  EXPECT_EQ(refused.body, "");
  EXPECT_TRUE(no_pending());

  // Slot "a" drains; the refused call put nothing in its queue, and the room takes calls again.
  EXPECT_EQ(slot_a->read().payload, "peer-ready");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(slot_a->read().payload.size(), bulk.size());
  auto next = post_async(trigger_path(room), R"({"hook":"next"})");
  ClientMessage message = slot_a->read();
  while (message.payload.size() == bulk.size()) message = slot_a->read();
  EXPECT_EQ(request_of(message).at("id"), "next");
  slot_a->send_binary("{}");
  EXPECT_EQ(next.get().status, 200U);
}

}  // namespace
}  // namespace vellumar::relay::testing
