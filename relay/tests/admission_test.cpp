#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"
#include "relay/tests/relay_fixture.hpp"
#include "tests/support/case_name.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace vellumar::relay::testing {
namespace {

using Admission = RelayFixture;

TEST_F(Admission, HealthAnswersOverBothProtocols) {
  auto occupant = connect(channel_path(room_id(1), "a"));
  net::testing::Http1Client http1(server->endpoint());
  const auto one = http1.get("/health");
  EXPECT_EQ(one.status, 200u);
  EXPECT_EQ(one.body, "ok");
  ASSERT_NE(one.header("content-type"), nullptr);
  EXPECT_EQ(*one.header("content-type"), "text/plain; charset=utf-8");

  net::testing::Http2Client http2(server->endpoint());
  const auto two = http2.request({"GET", "/health", {}, {}});
  EXPECT_EQ(two.status, 200u);
  EXPECT_EQ(two.body, "ok");
  ASSERT_NE(two.header("content-type"), nullptr);
  EXPECT_EQ(*two.header("content-type"), "text/plain; charset=utf-8");
}

struct BadTarget {
  std::string name;
  std::string room;
  std::string slot;
};

class BadRequests : public RelayFixture, public ::testing::WithParamInterface<BadTarget> {};

// Refused before a number is taken, on both routes, and nothing is left in the maps.
TEST_P(BadRequests, AreRefusedWith400WithoutConsumingANumber) {
  const BadTarget& bad = GetParam();
  const std::uint64_t before = next_connection_id.load();
  EXPECT_EQ(upgrade_status(channel_path(bad.room, bad.slot)), 400u);
  EXPECT_EQ(upgrade_status(rpc_path(bad.room, bad.slot)), 400u);
  EXPECT_EQ(next_connection_id.load(), before);
  EXPECT_TRUE(state.channel_rooms->lock()->empty());
  EXPECT_TRUE(state.rpc_rooms->lock()->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRequests,
    ::testing::Values(
        BadTarget{.name = "RoomOf42", .room = room_id(1).substr(1), .slot = "a"},
        BadTarget{.name = "RoomOf44", .room = room_id(1) + "x", .slot = "a"},
        BadTarget{.name = "FullStopInRoom", .room = room_id(1).substr(1) + ".", .slot = "a"},
        BadTarget{.name = "EqualsSignInRoom", .room = "=" + room_id(1).substr(1), .slot = "b"},
        BadTarget{.name = "UpperCaseSlot", .room = room_id(1), .slot = "A"},
        BadTarget{.name = "SlotC", .room = room_id(1), .slot = "c"},
        BadTarget{.name = "SlotAb", .room = room_id(1), .slot = "ab"},
        BadTarget{.name = "EmptyRoom", .room = "", .slot = "a"},
        BadTarget{.name = "EmptySlot", .room = room_id(1), .slot = ""},
        BadTarget{.name = "BothEmpty", .room = "", .slot = ""}),
    test_support::case_name);

TEST_F(Admission, TakenSlotGets409AndTheOtherSlotIsAdmitted) {
  const std::string room = room_id(7);
  auto first = connect(channel_path(room, "a"));
  const std::uint64_t before = next_connection_id.load();
  EXPECT_EQ(upgrade_status(channel_path(room, "a")), 409u);
  EXPECT_EQ(next_connection_id.load(), before + 1);  // a refusal after validation uses a number
  auto second = connect(channel_path(room, "b"));
  EXPECT_TRUE(slot_taken(state.channel_rooms, room, 0));
  EXPECT_TRUE(slot_taken(state.channel_rooms, room, 1));
}

struct RoomLimitCase {
  std::string name;
  bool rpc;
  unsigned limit;
};

class RoomLimits : public RelayFixture, public ::testing::WithParamInterface<RoomLimitCase> {};

TEST_P(RoomLimits, NewRoomPastTheLimitGets503WhileAFreeSlotIsStillAdmitted) {
  const RoomLimitCase& route = GetParam();
  const auto path = [&](unsigned n, const char* slot) {
    return route.rpc ? rpc_path(room_id(n), slot) : channel_path(room_id(n), slot);
  };
  const RoomMap& rooms = route.rpc ? state.rpc_rooms : state.channel_rooms;
  std::vector<std::unique_ptr<WebSocketClient>> clients;
  for (unsigned n = 0; n < route.limit; ++n) clients.push_back(connect(path(n, "a")));

  const std::uint64_t before = next_connection_id.load();
  EXPECT_EQ(upgrade_status(path(route.limit, "a")), 503u);
  EXPECT_EQ(next_connection_id.load(), before + 1);
  EXPECT_FALSE(has_room(rooms, room_id(route.limit)));

  clients.push_back(connect(path(0, "b")));
  EXPECT_TRUE(slot_taken(rooms, room_id(0), 1));
  EXPECT_EQ(rooms->lock()->size(), route.limit);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RoomLimits,
    ::testing::Values(RoomLimitCase{.name = "Channel", .rpc = false, .limit = 4},
                      RoomLimitCase{.name = "Rpc", .rpc = true, .limit = 8}),
    test_support::case_name);

TEST_F(Admission, ChannelAndRpcRoomsOfOneIdAreUnrelated) {
  const std::string room = room_id(3);
  auto on_channel = connect(channel_path(room, "a"));
  auto on_rpc = connect(rpc_path(room, "a"));
  auto channel_peer = connect(channel_path(room, "b"));
  on_channel->send_binary("channel");
  EXPECT_EQ(read_data(*channel_peer).payload, "channel");
  // The rpc client in slot "a" has no peer: its Room is another one.
  EXPECT_FALSE(slot_taken(state.rpc_rooms, room, 1));
  on_rpc->send_binary("dropped");
  sync(*on_rpc);
}

TEST_F(Admission, ConnectionNumbersFollowAdmissions) {
  const std::string room = room_id(4);
  const std::uint64_t first = next_connection_id.load();
  auto a = connect(channel_path(room, "a"));
  auto b = connect(rpc_path(room, "b"));
  EXPECT_EQ(slot_connection(state.channel_rooms, room, 0), first);
  EXPECT_EQ(slot_connection(state.rpc_rooms, room, 1), first + 1);
}

TEST_F(Admission, RequestWithoutHandshakeIsRefusedByTheLayerAndMakesNoRoom) {
  const std::string room = room_id(5);
  const std::uint64_t before = next_connection_id.load();
  net::testing::Http1Client http1(server->endpoint());
  EXPECT_EQ(http1.get(channel_path(room, "a")).status, 400u);
  net::testing::Http2Client http2(server->endpoint());
  EXPECT_GE(http2.request({"GET", rpc_path(room, "a"), {}, {}}).status, 400u);
  EXPECT_EQ(next_connection_id.load(), before);
  EXPECT_FALSE(has_room(state.channel_rooms, room));
  EXPECT_FALSE(has_room(state.rpc_rooms, room));
}

// A client that sends the upgrade request and goes at once, with a reset or an orderly close:
// whether the upgrade fails or the session starts and meets the end of the stream, the Slot
// comes free. A reset may also reach the server before it reads the request; then nothing is
// admitted at all.
TEST_F(Admission, ClientLeavingDuringTheUpgradeFreesTheSlot) {
  const std::string room = room_id(6);
  for (int round = 0; round < 20; ++round) {
    const bool reset = round % 2 == 1;
    const std::uint64_t before = next_connection_id.load();
    {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      socket.connect(server->endpoint());
      const std::string request =
          "GET " + channel_path(room, "a") +
          " HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\n"
          "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(request));
      if (reset) socket.set_option(boost::asio::socket_base::linger(true, 0));
    }
    const bool admitted =
        eventually([&] { return next_connection_id.load() > before; }, reset ? 1s : 10s);
    if (!reset) {
      EXPECT_TRUE(admitted) << round;
    }
  }
  // Every one of them let go: a new client gets the Slot (after 409s while one still holds it).
  std::unique_ptr<WebSocketClient> again;
  EXPECT_TRUE(eventually([&] {
    try {
      again = connect(channel_path(room, "a"));
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }));
  EXPECT_EQ(state.channel_rooms->lock()->size(), 1u);
}

// Many short connections leave no Room, Slot or queue behind.
TEST_F(Admission, ConnectDisconnectCyclesLeaveNothingBehind) {
  for (unsigned cycle = 0; cycle < 300; ++cycle) {
    const std::string channel_room = room_id(cycle % 4);
    const std::string rpc_room = room_id(cycle % 8);
    const std::size_t rpc_slot = cycle % 2;
    // The relay frees a Slot only after its connection has closed, so a client that comes
    // back at once may meet its own last session still holding it: wait until it is free.
    ASSERT_TRUE(eventually([&] {
      return !slot_taken(state.channel_rooms, channel_room, 0) &&
             !slot_taken(state.rpc_rooms, rpc_room, rpc_slot);
    })) << "cycle "
        << cycle;
    auto a = connect(channel_path(channel_room, "a"));
    auto b = connect(rpc_path(rpc_room, rpc_slot == 0 ? "a" : "b"));
    if (cycle % 3 == 0) a->send_close();
  }
  EXPECT_TRUE(eventually(
      [&] { return state.channel_rooms->lock()->empty() && state.rpc_rooms->lock()->empty(); }));
}

}  // namespace
}  // namespace vellumar::relay::testing
