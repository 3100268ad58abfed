#include "relay/tests/relay_fixture.hpp"
#include "tests/support/case_name.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

namespace vellumar::relay::testing {
namespace {

// Two clients paired in one Room, both past their first notice.
struct Pair {
  std::unique_ptr<WebSocketClient> a;
  std::unique_ptr<WebSocketClient> b;
};

class Sessions : public RelayFixture {
 protected:
  Pair pair(const std::string& path_a, const std::string& path_b) {
    Pair clients{connect(path_a), nullptr};
    sync(*clients.a);  // a's session has started, so only b's start sends the notice
    clients.b = connect(path_b);
    expect_peer_ready(*clients.a);
    expect_peer_ready(*clients.b);
    return clients;
  }

  Pair channel_pair(const std::string& room) {
    return pair(channel_path(room, "a"), channel_path(room, "b"));
  }
  Pair rpc_pair(const std::string& room) { return pair(rpc_path(room, "a"), rpc_path(room, "b")); }

  static void expect_peer_ready(WebSocketClient& client) {
    const ClientMessage message = client.read();
    EXPECT_EQ(message.kind, ClientMessageKind::text);
    EXPECT_EQ(message.payload, "peer-ready");
  }

  // The Slot is free again once the session has gone.
  void expect_slot_freed(const RoomMap& rooms, const std::string& room, std::size_t slot) {
    EXPECT_TRUE(eventually([&] { return !slot_taken(rooms, room, slot); }));
  }
};

TEST_F(Sessions, PairingNotifiesBothAndARetakenSlotNotifiesAgain) {
  const std::string room = room_id(1);
  Pair clients = channel_pair(room);
  clients.b->send_close();
  EXPECT_TRUE(clients.b->wait_closed());
  expect_slot_freed(state.channel_rooms, room, 1);
  auto again = connect(channel_path(room, "b"));
  expect_peer_ready(*clients.a);
  expect_peer_ready(*again);
  // Nothing else was queued for a: the peer leaving is not announced.
  clients.a->send_ping("after");
  const ClientMessage next = clients.a->read();
  EXPECT_EQ(next.kind, ClientMessageKind::pong);
}

struct ForwardCase {
  std::string name;
  std::size_t size;
};

class Forwarding : public Sessions, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(Forwarding, BinaryMessagesReachThePeerUnchangedBothWays) {
  const std::string room = room_id(2);
  Pair clients = channel_pair(room);
  std::string payload(GetParam().size, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 % 251);
  clients.a->send_binary(payload);
  ClientMessage at_b = read_data(*clients.b);
  EXPECT_EQ(at_b.kind, ClientMessageKind::binary);
  EXPECT_TRUE(at_b.payload == payload);
  clients.b->send_binary(payload);
  ClientMessage at_a = read_data(*clients.a);
  EXPECT_EQ(at_a.kind, ClientMessageKind::binary);
  EXPECT_TRUE(at_a.payload == payload);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Forwarding,
                         ::testing::Values(ForwardCase{.name = "Empty", .size = 0},
                                           ForwardCase{.name = "Of64KiB", .size = 65536},
                                           ForwardCase{.name = "Exactly32MiB",
                                                       .size = 32U * 1024U * 1024U}),
                         test_support::case_name);

TEST_F(Sessions, MessageOver32MiBEndsTheConnection) {
  const std::string room = room_id(3);
  Pair clients = channel_pair(room);
  try {
    clients.a->send_binary(std::string(32U * 1024U * 1024U + 1U, 'x'));
  } catch (const std::runtime_error&) {
    // The relay may cut the connection while the message is still being sent.
  }
  EXPECT_TRUE(clients.a->wait_closed());
  expect_slot_freed(state.channel_rooms, room, 0);
  sync(*clients.b);  // the peer lives on
}

struct RateCase {
  std::string name;
  bool rpc;
  unsigned limit;
};

// The program's windows last a second; the tests shorten them.
static_assert(SessionLimits::for_route(RouteKind::channel).rate_window == 1s);
static_assert(SessionLimits::for_route(RouteKind::rpc).rate_window == 1s);

class RateLimit : public Sessions, public ::testing::WithParamInterface<RateCase> {
 protected:
  static constexpr auto kWindow = 600ms;
  // Long enough for the window that is open to be over.
  static constexpr auto kPastTheWindow = kWindow + 200ms;

  void SetUp() override {
    RouteLimits limits;
    limits.channel.rate_window = kWindow;
    limits.rpc.rate_window = kWindow;
    start(limits);
  }

  Pair route_pair(const std::string& room) {
    return GetParam().rpc ? rpc_pair(room) : channel_pair(room);
  }
  const RoomMap& rooms() { return GetParam().rpc ? state.rpc_rooms : state.channel_rooms; }
};

// The limit counts messages of every kind; the one past it is not forwarded and ends the
// session. Pairing put a's sync ping into its first window, so the test opens a fresh one.
TEST_P(RateLimit, LastAllowedMessagePassesAndTheNextEndsTheSession) {
  const std::string room = room_id(4);
  Pair clients = route_pair(room);
  std::this_thread::sleep_for(kPastTheWindow);  // a new window, opened by the next message

  const unsigned limit = GetParam().limit;
  for (unsigned i = 1; i < limit; ++i) {
    if (i % 3 == 0) {
      clients.a->send_text("counted");
    } else if (i % 3 == 1) {
      clients.a->send_pong("counted");
    } else {
      clients.a->send_ping("counted");
    }
  }
  clients.a->send_binary("last allowed");
  EXPECT_EQ(read_data(*clients.b).payload, "last allowed");
  clients.a->send_binary("one too many");
  EXPECT_TRUE(clients.a->wait_closed());
  expect_slot_freed(rooms(), room, 0);

  // Had the message been forwarded, b would read it before the notice of a new client.
  auto again = connect(GetParam().rpc ? rpc_path(room, "a") : channel_path(room, "a"));
  const ClientMessage next = clients.b->read();
  EXPECT_EQ(next.kind, ClientMessageKind::text);
  EXPECT_EQ(next.payload, "peer-ready");
}

TEST_P(RateLimit, AMessageAfterTheWindowOpensANewWindow) {
  const std::string room = room_id(5);
  Pair clients = route_pair(room);
  std::this_thread::sleep_for(kPastTheWindow);
  const unsigned limit = GetParam().limit;
  for (unsigned i = 1; i < limit; ++i) clients.a->send_text("first window");
  sync(*clients.a, "last of the first window");  // the session has taken them all
  std::this_thread::sleep_for(kPastTheWindow);
  for (unsigned i = 1; i < limit; ++i) clients.a->send_text("second window");
  clients.a->send_binary("still relaying");
  EXPECT_EQ(read_data(*clients.b).payload, "still relaying");
}

INSTANTIATE_TEST_SUITE_P(Routes, RateLimit,
                         ::testing::Values(RateCase{.name = "Channel", .rpc = false, .limit = 16},
                                           RateCase{.name = "Rpc", .rpc = true, .limit = 64}),
                         test_support::case_name);

TEST_F(Sessions, PingIsAnsweredWithItsPayloadAndTextAndPongAreIgnored) {
  const std::string room = room_id(6);
  Pair clients = channel_pair(room);
  clients.a->send_text("ignored");
  clients.a->send_pong("ignored too");
  clients.a->send_ping("payload 123");
  // The protocol library answers too; the session's own pong is the second one.
  for (int i = 0; i < 2; ++i) {
    const ClientMessage pong = clients.a->read();
    EXPECT_EQ(pong.kind, ClientMessageKind::pong);
    EXPECT_EQ(pong.payload, "payload 123");
  }
  // Neither the text nor the pong reached the peer.
  clients.a->send_binary("marker");
  EXPECT_EQ(read_data(*clients.b).payload, "marker");
}

TEST_F(Sessions, CloseEndsTheSessionAndThePeerIsNotTold) {
  const std::string room = room_id(7);
  Pair clients = channel_pair(room);
  clients.a->send_close();
  EXPECT_TRUE(clients.a->wait_closed());
  expect_slot_freed(state.channel_rooms, room, 0);
  EXPECT_TRUE(has_room(state.channel_rooms, room));
  clients.b->send_ping("alive");
  EXPECT_EQ(clients.b->read().kind, ClientMessageKind::pong);
  // The last one out removes the Room.
  clients.b->send_close();
  EXPECT_TRUE(eventually([&] { return !has_room(state.channel_rooms, room); }));
}

TEST_F(Sessions, ChannelForwardWithoutAPeerEndsTheSession) {
  const std::string room = room_id(8);
  auto alone = connect(channel_path(room, "a"));
  alone->send_binary("nobody there");
  EXPECT_TRUE(alone->wait_closed());
  EXPECT_TRUE(eventually([&] { return !has_room(state.channel_rooms, room); }));
}

TEST_F(Sessions, RpcForwardWithoutAPeerDropsTheMessageAndGoesOn) {
  const std::string room = room_id(8);
  auto alone = connect(rpc_path(room, "a"));
  alone->send_binary("nobody there");
  sync(*alone);
  auto peer = connect(rpc_path(room, "b"));
  expect_peer_ready(*alone);
  expect_peer_ready(*peer);
  alone->send_binary("now forwarded");
  EXPECT_EQ(read_data(*peer).payload, "now forwarded");
}

// A peer that never reads: its session's writes stall, its queue fills, and further forwards
// fail. On the channel route that ends the sender; on the rpc route the sender goes on.
TEST_F(Sessions, FullPeerQueueEndsAChannelSenderButNotAnRpcSender) {
  const std::string channel_room = room_id(9);
  Pair channel = channel_pair(channel_room);
  const std::string chunk(1024U * 1024U, 'q');
  bool ended = false;
  for (int i = 0; i < 15 && !ended; ++i) {
    try {
      channel.a->send_binary(chunk);
    } catch (const std::runtime_error&) {
      ended = true;
    }
  }
  EXPECT_TRUE(ended || channel.a->wait_closed());
  expect_slot_freed(state.channel_rooms, channel_room, 0);

  const std::string rpc_room = room_id(10);
  Pair rpc = rpc_pair(rpc_room);
  for (int i = 0; i < 15; ++i) rpc.a->send_binary(chunk);
  // Bounded by the peer's queue, and still relaying.
  sync(*rpc.a);
  EXPECT_TRUE(slot_taken(state.rpc_rooms, rpc_room, 0));
}

// Flooding, oversized messages and a peer that never reads end only their own sessions.
TEST_F(Sessions, HostileClientsLeaveOtherRoomsAlone) {
  const std::string calm_room = room_id(17);
  Pair calm = rpc_pair(calm_room);

  const std::string rough_room = room_id(18);
  Pair rough = channel_pair(rough_room);
  bool flooder_cut = false;
  for (int i = 0; i < 40 && !flooder_cut; ++i) {
    try {
      rough.a->send_text("flood");
    } catch (const std::runtime_error&) {
      flooder_cut = true;
    }
  }
  EXPECT_TRUE(flooder_cut || rough.a->wait_closed());
  try {
    rough.b->send_binary(std::string(32U * 1024U * 1024U + 1U, 'o'));
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(rough.b->wait_closed());
  EXPECT_TRUE(eventually([&] { return !has_room(state.channel_rooms, rough_room); }));

  calm.a->send_binary("to b");
  EXPECT_EQ(read_data(*calm.b).payload, "to b");
  calm.b->send_binary("to a");
  EXPECT_EQ(read_data(*calm.a).payload, "to a");
}

class ShortLimits : public Sessions {
 protected:
  void SetUp() override {
    RouteLimits limits;
    limits.channel.idle_timeout = 400ms;
    limits.channel.lifetime = 1500ms;
    limits.rpc.idle_timeout = 400ms;
    limits.rpc.lifetime = 1500ms;
    limits.rpc.write_timeout = 300ms;
    start(limits);
  }
};

TEST_F(ShortLimits, SilentSessionsEndAfterTheIdleTime) {
  const std::string room = room_id(11);
  auto a = connect(channel_path(room, "a"));
  auto b = connect(rpc_path(room, "a"));
  EXPECT_TRUE(a->wait_closed());
  EXPECT_TRUE(b->wait_closed());
  EXPECT_TRUE(eventually(
      [&] { return !has_room(state.channel_rooms, room) && !has_room(state.rpc_rooms, room); }));
}

// b only receives; what it receives keeps it from the idle ending, until the lifetime ends
// both sessions however busy they are.
TEST_F(ShortLimits, ReceivingKeepsASessionAliveUntilItsLifetimeEnds) {
  const std::string room = room_id(12);
  Pair clients = channel_pair(room);
  const auto started = std::chrono::steady_clock::now();
  bool a_ended = false;
  while (!a_ended) {
    try {
      clients.a->send_binary("tick");
    } catch (const std::runtime_error&) {
      a_ended = true;
      break;
    }
    try {
      EXPECT_EQ(read_data(*clients.b).payload, "tick");
    } catch (const std::runtime_error&) {
      break;  // the lifetime ended b first
    }
    std::this_thread::sleep_for(100ms);
    if (std::chrono::steady_clock::now() - started > 10s) break;
  }
  const auto lasted = std::chrono::steady_clock::now() - started;
  EXPECT_GT(lasted, 800ms);  // twice the idle time, so receiving did keep b alive
  EXPECT_TRUE(clients.a->wait_closed());
  EXPECT_TRUE(clients.b->wait_closed());
  EXPECT_TRUE(eventually([&] { return !has_room(state.channel_rooms, room); }));
}

// Text and pong messages are ignored, but they keep the session from its idle ending.
TEST_F(ShortLimits, ClientMessagesOfAnyKindPostponeTheIdleEnd) {
  const std::string room = room_id(15);
  auto client = connect(rpc_path(room, "a"));
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(150ms);
    if (i % 2 == 0) {
      client->send_text("still here");
    } else {
      client->send_pong("still here");
    }
  }
  // 1.2 s have passed, three times the idle time.
  EXPECT_TRUE(slot_taken(state.rpc_rooms, room, 0));
  EXPECT_TRUE(client->wait_closed());
  EXPECT_TRUE(eventually([&] { return !has_room(state.rpc_rooms, room); }));
}

// Only the write limit is short, so that no other limit can end a session first however slowly
// the sender's messages go out.
class ShortWriteLimit : public Sessions {
 protected:
  void SetUp() override {
    RouteLimits limits;
    limits.rpc.write_timeout = 300ms;
    start(limits);
  }
};

// A client that never reads: its session's writes stall until the write limit cuts the
// connection and frees its Slot, while the sender on the rpc route goes on.
TEST_F(ShortWriteLimit, AWriteThatTakesTooLongEndsTheSession) {
  const std::string room = room_id(16);
  Pair clients = rpc_pair(room);
  const std::string chunk(1024U * 1024U, 'w');
  for (int i = 0; i < 40 && slot_taken(state.rpc_rooms, room, 1); ++i) {
    clients.a->send_binary(chunk);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(eventually([&] { return !slot_taken(state.rpc_rooms, room, 1); }));
  EXPECT_TRUE(slot_taken(state.rpc_rooms, room, 0));
}

// A webhook call waiting for the rpc room takes slot "a"'s next binary message; slot "b"'s
// messages are dropped meanwhile; later messages of "a" go to "b" again.
TEST_F(Sessions, RpcSlotARepliesToAWaitingCallFirst) {
  const std::string room = room_id(13);
  Pair clients = rpc_pair(room);
  boost::asio::io_context io;  // outlives the receiver, whose wait uses it
  auto [reply_sender, reply_receiver] = make_reply_channel();
  state.pending_hooks->lock()->emplace(room, std::move(reply_sender));

  clients.b->send_binary("dropped while a call waits");
  sync(*clients.b);
  clients.a->send_binary("the reply");
  clients.a->send_binary("forwarded");
  EXPECT_EQ(read_data(*clients.b).payload, "forwarded");
  EXPECT_FALSE(state.pending_hooks->lock()->contains(room));

  // The reply as text, empty when none came: co_spawn wants a value it can default-construct.
  auto reply = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::string> {
        const auto bytes =
            co_await reply_receiver.receive_until(std::chrono::steady_clock::now() + 10s);
        co_return bytes ? std::string(bytes.value().begin(), bytes.value().end()) : std::string();
      },
      boost::asio::use_future);
  io.run();
  EXPECT_EQ(reply.get(), "the reply");
}

TEST_F(Sessions, GarbageAfterTheUpgradeEndsTheConnection) {
  const std::string room = room_id(14);
  {
    net::testing::Http1Client raw(server->endpoint());
    raw.send_raw(
        "GET " + channel_path(room, "a") +
        " HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(raw.read_response().status, 101u);
    // An unmasked frame with a reserved opcode: no client may send it.
    raw.send_raw(std::string("\x83\x05hello\xff\xff\xff\xff", 11));
    raw.read_until_closed();
  }
  EXPECT_TRUE(eventually([&] { return !has_room(state.channel_rooms, room); }));
}

// A client frame with an all-zero mask, which leaves the payload as it is.
std::string client_frame(std::uint8_t opcode, bool fin, const std::string& payload) {
  return std::string{static_cast<char>((fin ? 0x80 : 0x00) | opcode),
                     static_cast<char>(0x80 | payload.size())} +
         std::string(4, '\0') + payload;
}

struct FragmentCase {
  std::string name;
  std::string fragment;  // the payload of every continuation frame
};

class FragmentFlood : public Sessions, public ::testing::WithParamInterface<FragmentCase> {};

// A message of as many frames as allowed is relayed whole; a client that sends one frame more,
// empty or not, is cut off with a Close frame 1008 and its Slot freed, while its peer goes on.
TEST_P(FragmentFlood, OneFrameTooManyEndsTheConnectionWithPolicyViolation) {
  const std::string room = room_id(17);
  const std::string& fragment = GetParam().fragment;
  net::testing::Http1Client a(server->endpoint(), 10s);
  a.send_raw("GET " + channel_path(room, "a") +
             " HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  ASSERT_EQ(a.read_response().status, 101U);
  ASSERT_TRUE(eventually([&] { return slot_taken(state.channel_rooms, room, 0); }));
  auto b = connect(channel_path(room, "b"));
  expect_peer_ready(*b);

  const auto message_of = [&](std::size_t frames, bool finished) {
    std::string bytes = client_frame(0x2, false, "first");
    std::string expected = "first";
    for (std::size_t i = 2; i < frames; ++i) {
      bytes += client_frame(0x0, false, fragment);
      expected += fragment;
    }
    bytes += client_frame(0x0, finished, "last");
    return std::pair{bytes, expected + "last"};
  };
  const auto [allowed, relayed] = message_of(net::kMaxFragmentsPerMessage, true);
  a.send_raw(allowed);
  EXPECT_EQ(read_data(*b).payload, relayed);

  a.send_raw(message_of(net::kMaxFragmentsPerMessage + 1, false).first);
  const std::string rest = a.read_until_closed();
  const std::string policy_close("\x88\x02\x03\xf0", 4);
  ASSERT_GE(rest.size(), policy_close.size());
  EXPECT_EQ(rest.substr(rest.size() - policy_close.size()), policy_close);
  expect_slot_freed(state.channel_rooms, room, 0);
  sync(*b);
}

INSTANTIATE_TEST_SUITE_P(Fragments, FragmentFlood,
                         ::testing::Values(FragmentCase{.name = "Empty", .fragment = ""},
                                           FragmentCase{.name = "OneByte", .fragment = "x"}),
                         test_support::case_name);

}  // namespace
}  // namespace vellumar::relay::testing
