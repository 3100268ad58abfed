/*
 * Checks the relay's in-memory building blocks with no server: the bounded outbound queue, the
 * one-shot reply channel, the checks on room ids and slots, and the notice and release steps on a
 * room map. Coroutines run on the test's own thread, through one io_context shared by the tests,
 * which has to be restarted before each new run. The room tests put a queue's sender in a slot and
 * keep its receiver, so a notice shows up as a queued message and a release as a closed queue.
 */
#include "relay/relay_state.hpp"
#include "relay/slot_release.hpp"
#include "tests/support/case_name.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vellumar::relay {
namespace {

using namespace std::chrono_literals;

// Bells made during a test keep timers of this context, so it outlives every test.
boost::asio::io_context& test_context() {
  static boost::asio::io_context io;
  return io;
}

// Runs one coroutine to its end and returns its value. The value comes out through a wrapper:
// co_spawn wants a value it can default-construct, and a Result has no default.
template <class T>
T run(boost::asio::awaitable<T> task) {
  auto& io = test_context();
  std::optional<T> value;
  // The lambda holds value and task by reference, which works because this function does not
  // return before the coroutine has ended.
  auto done = boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { value.emplace(co_await std::move(task)); },
      boost::asio::use_future);
  // A context that ran out of work in an earlier call stays stopped. Without the restart, run()
  // would return at once and done.get() would wait forever.
  io.restart();
  io.run();
  // Rethrows whatever the coroutine threw, so value is read only after it has been filled.
  done.get();
  return std::move(*value);
}

OutboundMessage binary_of(std::string text) {
  return OutboundMessage::binary(SharedBytes::from_string(std::move(text)));
}

// The text of the message the queue hands out next; empty, and a failure, when it hands out none.
std::string next_text(OutboundReceiver& receiver) {
  auto item = receiver.try_receive();
  if (!item) {
    ADD_FAILURE() << "no message";
    return {};
  }
  // Copies the text out, because the item that holds the payload goes when this function returns.
  return std::string(item.value().payload.text());
}

// Why the queue hands out nothing now; nullopt when it handed out a message.
std::optional<OutboundReceiver::Poll> why_nothing(OutboundReceiver& receiver) {
  // This takes a message off the queue if there is one, so call it only where none is expected or
  // its loss does not matter.
  auto item = receiver.try_receive();
  if (item) return std::nullopt;
  return item.error();
}

TEST(OutboundQueue, TakesEightThenRefusesAtOnce) {
  auto [sender, receiver] = make_outbound_queue();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(sender.try_send(binary_of(std::to_string(i))));
  EXPECT_FALSE(sender.try_send(binary_of("ninth")));

  // Order is kept, and taking one item makes room for exactly one more.
  EXPECT_EQ(next_text(receiver), "0");
  EXPECT_TRUE(sender.try_send(binary_of("8")));
  EXPECT_FALSE(sender.try_send(binary_of("9")));
  // "0" has left and "8" has come in, so the queue holds "1" to "8"; the refused "ninth" and "9"
  // left no trace.
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(next_text(receiver), std::to_string(i));
  EXPECT_EQ(why_nothing(receiver), OutboundReceiver::Poll::empty);
}

TEST(OutboundQueue, DroppedReceiverClosesItForEverySender) {
  auto queue = make_outbound_queue();
  OutboundSender clone = queue.first;
  EXPECT_TRUE(clone.try_send(binary_of("queued")));
  { OutboundReceiver gone = std::move(queue.second); }
  // The original sender and its copy must both see the closing, although a message was still
  // queued when the receiver went.
  EXPECT_FALSE(queue.first.try_send(binary_of("late")));
  EXPECT_FALSE(clone.try_send(binary_of("late")));
}

TEST(OutboundQueue, ClosesWhenTheLastCloneOfTheSenderGoes) {
  auto [sender, receiver] = make_outbound_queue();
  std::optional<OutboundSender> first{sender};
  // The copy in first and the moved sender in second are the two live handles. The moved-from
  // binding must not count as a third, or the queue would not close at the end.
  std::optional<OutboundSender> second{std::move(sender)};
  EXPECT_TRUE(first->try_send(binary_of("kept")));
  first.reset();
  // A message outlives the sender that queued it, and the queue stays open while second exists.
  EXPECT_EQ(next_text(receiver), "kept");
  EXPECT_EQ(why_nothing(receiver), OutboundReceiver::Poll::empty);
  second.reset();
  EXPECT_EQ(why_nothing(receiver), OutboundReceiver::Poll::closed);
}

TEST(OutboundQueue, PayloadIsSharedNotCopied) {
  auto [sender, receiver] = make_outbound_queue();
  SharedBytes payload = SharedBytes::from_vector(std::vector<std::uint8_t>(65536, 7));
  // The address of the bytes is the evidence: equal contents would also pass after a copy, an
  // equal address would not.
  const std::byte* original = payload.data();
  ASSERT_TRUE(sender.try_send(OutboundMessage::binary(payload)));
  const auto out = receiver.try_receive();
  ASSERT_TRUE(out);
  EXPECT_EQ(out.value().payload.data(), original);
  EXPECT_EQ(out.value().payload.size(), 65536u);
}

TEST(OneShot, DeliversTheValueSentFromAnotherThread) {
  auto [sender, receiver] = make_reply_channel();
  std::thread replier([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(s.send(ReplyBytes{1, 2, 3}));
  });
  auto value = run(receiver.receive_until(std::chrono::steady_clock::now() + 10s));
  // Joined before the first ASSERT, since a failed one returns from the test and destroying a
  // joinable thread ends the program.
  replier.join();
  ASSERT_TRUE(value);
  EXPECT_EQ(value.value(), (ReplyBytes{1, 2, 3}));
}

TEST(OneShot, DroppedSenderEndsTheWaitWithNothing) {
  auto [sender, receiver] = make_reply_channel();
  std::thread dropper([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(10ms);
    // The local takes the sender over and drops it, unused, when the lambda returns.
    ReplySender gone = std::move(s);
  });
  const auto started = std::chrono::steady_clock::now();
  auto value = run(receiver.receive_until(started + 10s));
  dropper.join();
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), OneShotEnd::sender_gone);
  // Half of the 10 s deadline, so an end brought about by the deadline itself could not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(OneShot, DeadlineEndsTheWaitWithNothing) {
  // The sender stays in scope during the wait; were it dropped, the wait would end with
  // sender_gone instead of timed_out.
  auto [sender, receiver] = make_reply_channel();
  auto value = run(receiver.receive_until(std::chrono::steady_clock::now() + 30ms));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), OneShotEnd::timed_out);
  EXPECT_TRUE(sender.send(ReplyBytes{9}));  // the receiver is still there
}

TEST(OneShot, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_reply_channel();
  { ReplyReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(ReplyBytes{1}));
}

struct RoomIdCase {
  std::string name;
  std::string id;
  bool valid;
};

class RoomIdValidation : public ::testing::TestWithParam<RoomIdCase> {};

TEST_P(RoomIdValidation, AcceptsOnly43AllowedBytes) {
  EXPECT_EQ(is_valid_room_id(GetParam().id), GetParam().valid);
}

// 26 small letters, 10 capitals, 4 digits, the two marks and a final 9 make 43 characters.
const std::string kValidRoom = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9";

// The cases with a forbidden byte keep the length at 43, so only that byte can cause the refusal.
// The two bytes of NonAscii, for example, replace two letters: 2 + 41 = 43.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomIdValidation,
    ::testing::Values(
        RoomIdCase{.name = "AllAllowedKinds", .id = kValidRoom, .valid = true},
        RoomIdCase{.name = "FortyTwo", .id = kValidRoom.substr(0, 42), .valid = false},
        RoomIdCase{.name = "FortyFour", .id = kValidRoom + "x", .valid = false},
        RoomIdCase{.name = "FullStop", .id = kValidRoom.substr(0, 42) + ".", .valid = false},
        RoomIdCase{.name = "EqualsSign", .id = "=" + kValidRoom.substr(1), .valid = false},
        RoomIdCase{.name = "NonAscii", .id = "\xc3\xa9" + kValidRoom.substr(2), .valid = false},
        RoomIdCase{.name = "Empty", .id = "", .valid = false}),
    test_support::case_name);

TEST(Slots, OnlyLowerCaseAOrB) {
  EXPECT_EQ(parse_slot("a"), 0u);
  EXPECT_EQ(parse_slot("b"), 1u);
  for (const char* bad : {"A", "B", "c", "ab", "", " a"}) EXPECT_FALSE(parse_slot(bad)) << bad;
}

TEST(RouteKinds, RoomLimits) {
  EXPECT_EQ(room_limit(RouteKind::channel), 4u);
  EXPECT_EQ(room_limit(RouteKind::rpc), 8u);
}

TEST(ConnectionIds, EachTakeIsTheNextNumber) {
  const std::uint64_t first = take_connection_id();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(take_connection_id(), first + 1);
  // The counter holds the number to be given out next: if first is 1, the second take gives 2 and
  // the counter stands at 3. This holds only while nothing else takes ids.
  EXPECT_EQ(next_connection_id.load(), first + 2);
}

// A room map with its own queues, to watch what release and notice do.
class RoomFixture : public ::testing::Test {
 protected:
  struct Client {
    std::uint64_t id;
    OutboundReceiver receiver;
  };

  // Fills a slot directly, creating the room if it is absent, and sends no notice. The slot gets
  // the only sender, so clearing the slot closes the queue the returned receiver reads.
  Client occupy(std::size_t slot) {
    auto [sender, receiver] = make_outbound_queue();
    const std::uint64_t id = take_connection_id();
    auto map = rooms->lock();
    Slot& place = (*map)[room].slots.at(slot);
    place.connection_id = id;
    place.sender = std::move(sender);
    return {id, std::move(receiver)};
  }

  // Stops at an empty queue and at a closed one alike; use why_nothing to tell them apart.
  static std::vector<std::string> drain(OutboundReceiver& receiver) {
    std::vector<std::string> texts;
    while (auto out = receiver.try_receive()) texts.emplace_back(out.value().payload.text());
    return texts;
  }

  bool room_present() { return rooms->lock()->contains(room); }

  RoomMap rooms = new_shared_map<Room>();
  std::string room = kValidRoom;
};

TEST_F(RoomFixture, NoticeNeedsBothSlots) {
  Client a = occupy(0);
  notify_peer_ready(rooms, room);
  EXPECT_TRUE(drain(a.receiver).empty());
  Client b = occupy(1);
  notify_peer_ready(rooms, room);
  notify_peer_ready(rooms, room);
  // Two notices, not three: the call made while a was alone is not kept for later.
  EXPECT_EQ(drain(a.receiver), (std::vector<std::string>{"peer-ready", "peer-ready"}));
  EXPECT_EQ(drain(b.receiver), (std::vector<std::string>{"peer-ready", "peer-ready"}));
}

TEST_F(RoomFixture, FullQueueLosesOnlyItsOwnNotice) {
  Client a = occupy(0);
  Client b = occupy(1);
  {
    // The inner block gives the lock back before notify_peer_ready works on the same map.
    auto map = rooms->lock();
    for (int i = 0; i < 8; ++i)
      ASSERT_TRUE(map->at(room).slots[0].sender->try_send(binary_of("x")));
  }
  notify_peer_ready(rooms, room);
  // Still the eight fillers; a ninth item would mean the notice had got past the limit.
  EXPECT_EQ(drain(a.receiver).size(), 8u);
  EXPECT_EQ(drain(b.receiver), std::vector<std::string>{"peer-ready"});
}

TEST_F(RoomFixture, NoticeForAnAbsentRoomDoesNothing) {
  notify_peer_ready(rooms, room);
  EXPECT_FALSE(room_present());
}

TEST_F(RoomFixture, ReleaseClosesTheQueueAndRemovesTheLastRoom) {
  Client a = occupy(0);
  Client b = occupy(1);
  release_slot(rooms, room, 0, a.id);
  EXPECT_EQ(why_nothing(a.receiver), OutboundReceiver::Poll::closed);
  EXPECT_TRUE(room_present());
  release_slot(rooms, room, 1, b.id);
  EXPECT_FALSE(room_present());
  // The id starts a new, empty Room.
  Client again = occupy(1);
  auto map = rooms->lock();
  EXPECT_FALSE(map->at(room).slots[0].occupied());
  EXPECT_EQ(map->at(room).slots[1].connection_id, again.id);
}

TEST_F(RoomFixture, ReleaseOfAnotherConnectionLeavesTheSlot) {
  Client a = occupy(0);
  // The first call names the right slot with a foreign id, the second the right id with the wrong
  // slot. Neither may clear anything, so a late release cannot evict a newer connection.
  release_slot(rooms, room, 0, a.id + 1000);
  release_slot(rooms, room, 1, a.id);
  ASSERT_TRUE(room_present());
  EXPECT_EQ(rooms->lock()->at(room).slots[0].connection_id, a.id);
  // Empty rather than closed shows that the slot still holds its sender.
  EXPECT_EQ(why_nothing(a.receiver), OutboundReceiver::Poll::empty);
}

TEST_F(RoomFixture, ReleaseRemovesAnEmptyRoomEvenWhenItClearsNothing) {
  // The lock lasts only for this statement, so release_slot can take the map next.
  rooms->lock()->emplace(room, Room{});
  release_slot(rooms, room, 0, 12345);
  EXPECT_FALSE(room_present());
}

TEST_F(RoomFixture, ReleaseForAnAbsentRoomDoesNothing) {
  release_slot(rooms, room, 0, 1);
  EXPECT_FALSE(room_present());
  // A lookup that inserted missing rooms would leave an entry behind here.
  EXPECT_TRUE(rooms->lock()->empty());
}

TEST_F(RoomFixture, SpawnedReleaseFreesTheSlot) {
  Client a = occupy(0);
  auto& io = test_context();
  spawn_release(io.get_executor(), room, rooms, 0, a.id);
  EXPECT_TRUE(room_present());  // nothing runs before the runtime does
  // Earlier tests may have left the shared context stopped, and then the queued release would not
  // run.
  io.restart();
  io.run();
  EXPECT_FALSE(room_present());
}

}  // namespace
}  // namespace vellumar::relay
