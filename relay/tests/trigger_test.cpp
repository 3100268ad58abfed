#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "net/testing/h2_frames.hpp"
#include "net/testing/http1_client.hpp"
#include "net/testing/http2_client.hpp"
#include "net/testing/json_samples.hpp"
#include "net/testing/raw_client.hpp"
#include "net/testing/server_thread.hpp"
#include "net/testing/websocket_client.hpp"
#include "relay/outbound_queue.hpp"
#include "relay/relay_state.hpp"
#include "relay/routes.hpp"
#include "relay/trigger.hpp"
#include "relay/webhook_calls.hpp"
#include "tests/support/eventually.hpp"

namespace vellumar::relay {
namespace {

using namespace std::chrono_literals;
using net::testing::ClientMessage;
using net::testing::ClientMessageKind;
using net::testing::ClientRequest;
using net::testing::ClientResponse;
using net::testing::h2_frame;
using net::testing::h2_literal;
using net::testing::Http1Client;
using net::testing::Http2Client;
using net::testing::json_array_of;
using net::testing::kH2Preface;
using net::testing::WebSocketClient;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kMissingHookId = R"({"error":"missing hook id in body.hook"})";
const std::string kSlotInUse =
    R"({"error":{"code":"CONFLICT","message":"relay client slot is in use"},"ok":false})";
const std::string kWebhookInFlight =
    R"({"error":{"code":"CONFLICT","message":"relay webhook is in flight"},"ok":false})";

std::string room_id(char fill) {
  return std::string(43, fill);
}

std::string trigger_path(const std::string& room, const std::string& vault = "vault",
                         const std::string& persona = "persona") {
  return "/v1/persona/" + room + "/" + vault + "/" + persona + "/automation/trigger";
}

net::Fields bearer(const std::string& token) {
  return {{"authorization", "Bearer " + token}};
}

// A relay with a route table over its own state; the test looks into the state directly.
class TriggerTest : public ::testing::Test {
 protected:
  explicit TriggerTest(RouteLimits limits = {}) : server{build_router(state, limits), 4} {}

  RelayState state = new_relay_state();
  net::testing::ServerThread server;

  // Sessions end once their clients are gone; their queues must not outlive the server's
  // context, which the state's maps would otherwise keep alive.
  void TearDown() override {
    EXPECT_TRUE(eventually(
        [&] { return state.rpc_rooms->lock()->empty() && state.channel_rooms->lock()->empty(); }));
    EXPECT_TRUE(no_pending());
  }

  ClientResponse post(const std::string& target, std::string body,
                      net::Fields fields = bearer("token")) {
    Http1Client client(server.endpoint());
    return client.request({"POST", target, std::move(fields), std::move(body)});
  }

  std::future<ClientResponse> post_async(std::string target, std::string body,
                                         net::Fields fields = bearer("token")) {
    return std::async(std::launch::async,
                      [this, target = std::move(target), body = std::move(body),
                       fields = std::move(fields)] { return post(target, body, fields); });
  }

  std::unique_ptr<WebSocketClient> connect(const std::string& route, const std::string& room,
                                           const std::string& slot) {
    return std::make_unique<WebSocketClient>(server.endpoint(),
                                             "/v1/" + route + "/" + room + "/" + slot);
  }

  // Waits until the session of `client` runs: its own pong comes back after the protocol
  // library's. A session announces its peer as it starts, so a peer admitted before then would
  // be announced twice.
  static void sync(WebSocketClient& client) {
    client.send_ping("sync");
    int pongs = 0;
    while (pongs < 2) {
      const ClientMessage message = client.read();
      if (message.kind == ClientMessageKind::pong && message.payload == "sync") ++pongs;
    }
  }

  bool has_pending(const std::string& room) {
    auto locked = state.pending_hooks->lock();
    return locked->find(room) != locked->end();
  }
  bool no_pending() { return state.pending_hooks->lock()->empty(); }

  // Whether the rpc Room holds slot `index`; polled by tests that wait for a release.
  bool rpc_slot_occupied(const std::string& room, std::size_t index) {
    auto locked = state.rpc_rooms->lock();
    const auto found = locked->find(room);
    return found != locked->end() && found->second.slots[index].occupied();
  }

  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = 5s) {
    return test_support::eventually(condition, limit, 5ms);
  }
};

struct RoundTrip {
  ClientMessage envelope;
  ClientResponse answer;
};

// One call that slot "a" receives and answers with `reply`.
RoundTrip round_trip(std::future<ClientResponse> call, WebSocketClient& slot_a,
                     const std::string& reply) {
  RoundTrip trip;
  trip.envelope = slot_a.read();
  slot_a.send_binary(reply);
  trip.answer = call.get();
  return trip;
}

json request_of(const ClientMessage& envelope) {
  EXPECT_EQ(envelope.kind, ClientMessageKind::binary);
  return json::parse(envelope.payload).at("request");
}

// ---------------------------------------------------------------------------------------------
// The order of the checks: the first that fails decides.

struct CheckCase {
  const char* name;
  std::string room;
  std::optional<std::string> authorization;
  std::string body;
  std::string vault;
  unsigned status;
  std::string answer;
};

TEST_F(TriggerTest, FirstFailingCheckDecides) {
  const std::string room = room_id('r');
  const std::vector<CheckCase> cases = {
      {"empty room id", "", std::nullopt, "x", "", 400, ""},
      {"room id of 42 characters", std::string(42, 'r'), std::nullopt, "x", "vault", 400, ""},
      {"room id of 44 characters", std::string(44, 'r'), "Bearer t", "{}", "vault", 400, ""},
      {"full stop in the room id", std::string(42, 'r') + ".", "Bearer t", "{}", "vault", 400, ""},
      {"equals sign in the room id", "=" + std::string(42, 'r'), "Bearer t", "{}", "vault", 400,
       ""},
      {"no token before a body that is not JSON", room, std::nullopt, "not json", "vault", 401, ""},
      {"body before the room state", room, "Bearer t", "not json", "vault", 400, kMissingHookId},
      {"vault before the room state", room, "Bearer t", R"({"hook":"h"})", "va%01ult", 400,
       kMissingHookId},
      {"no token before an empty vault", room, std::nullopt, R"({"hook":"h"})", "", 401, ""},
      {"body before an empty vault", room, "Bearer t", "[]", "", 400, kMissingHookId},
      {"empty vault before the room state", room, "Bearer t", R"({"hook":"h"})", "", 400,
       kMissingHookId},
      {"no such rpc room", room, "Bearer t", R"({"hook":"h"})", "vault", 503, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::Fields fields;
    if (c.authorization) fields.push_back({"authorization", *c.authorization});
    const ClientResponse answer = post(trigger_path(c.room, c.vault), c.body, fields);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    if (c.answer.empty()) {
      EXPECT_EQ(answer.header("content-type"), nullptr);
    } else {
      ASSERT_NE(answer.header("content-type"), nullptr);
      EXPECT_EQ(*answer.header("content-type"), "application/json");
    }
  }
  EXPECT_TRUE(no_pending());
}

// ---------------------------------------------------------------------------------------------
// The bearer token.

struct TokenCase {
  const char* name;
  std::optional<std::string> authorization;
  std::optional<std::string> token;  // passed on in the envelope; none: 401
};

TEST_F(TriggerTest, BearerTokenIsTakenOrRefused) {
  const std::string room = room_id('t');
  auto slot_a = connect("rpc", room, "a");
  const std::vector<TokenCase> cases = {
      {"no authorization field", std::nullopt, std::nullopt},
      {"the scheme alone", "Bearer", std::nullopt},
      {"only spaces after the scheme", "Bearer     ", std::nullopt},
      {"the scheme in capitals", "BEARER token", std::nullopt},
      {"another scheme", "Basic dXNlcjpwYXNz", std::nullopt},
      {"no space after the scheme", "Bearertoken", std::nullopt},
      {"a tab instead of the space", "Bearer\ttoken", std::nullopt},
      {"a non-ASCII byte", "Bearer tok\xC3\xA9n", std::nullopt},
      {"lower-case first letter", "bearer token", "token"},
      {"surrounding spaces and tabs trimmed", "Bearer \t  a.B~c/d+e=_- \t ", "a.B~c/d+e=_-"},
      {"inner spaces and tabs kept", "Bearer a b\t\"c\"", "a b\t\"c\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::Fields fields;
    if (c.authorization) fields.push_back({"authorization", *c.authorization});
    if (!c.token) {
      // A refused token wins over a body that is not JSON.
      const ClientResponse answer = post(trigger_path(room), "not json", fields);
      EXPECT_EQ(answer.status, 401U);
      EXPECT_EQ(answer.body, "");
      continue;
    }
    const RoundTrip trip =
        round_trip(post_async(trigger_path(room), R"({"hook":"h"})", fields), *slot_a, "{}");
    EXPECT_EQ(request_of(trip.envelope).at("token"), *c.token);
    EXPECT_EQ(trip.answer.status, 200U);
  }
  // The refusals queued nothing: the next message slot "a" sees is this call's.
  const RoundTrip last =
      round_trip(post_async(trigger_path(room), R"({"hook":"last"})"), *slot_a, "{}");
  EXPECT_EQ(request_of(last.envelope).at("id"), "last");
  EXPECT_TRUE(no_pending());
}

TEST_F(TriggerTest, FirstAuthorizationFieldCounts) {
  const std::string room = room_id('f');
  auto slot_a = connect("rpc", room, "a");
  EXPECT_EQ(post(trigger_path(room), R"({"hook":"h"})",
                 {{"authorization", "Basic x"}, {"authorization", "Bearer later"}})
                .status,
            401U);
  const RoundTrip trip =
      round_trip(post_async(trigger_path(room), R"({"hook":"h"})",
                            {{"authorization", "Bearer first"}, {"authorization", "Bearer later"}}),
                 *slot_a, "{}");
  EXPECT_EQ(request_of(trip.envelope).at("token"), "first");
}

// ---------------------------------------------------------------------------------------------
// The hook id and the vault and persona segments.

struct BodyCase {
  const char* name;
  std::string body;
  std::optional<std::string> hook_id;  // none: 400 with the missing-hook-id body
};

TEST_F(TriggerTest, HookIdComesFromHookElseId) {
  const std::string room = room_id('h');
  auto slot_a = connect("rpc", room, "a");
  const std::vector<BodyCase> cases = {
      {"hook over id", R"({"id":"from-id","hook":"from-hook"})", "from-hook"},
      {"id without hook", R"({"id":"from-id","other":1})", "from-id"},
      {"escapes decoded", R"({"hook":"h\u00e9\n\"q\""})", "h\xC3\xA9\n\"q\""},
      {"hook a number, id usable", R"({"hook":7,"id":"from-id"})", std::nullopt},
      {"hook null, id usable", R"({"hook":null,"id":"from-id"})", std::nullopt},
      {"hook empty, id usable", R"({"hook":"","id":"from-id"})", std::nullopt},
      {"hook an object", R"({"hook":{"id":"x"}})", std::nullopt},
      {"id empty", R"({"id":""})", std::nullopt},
      {"neither member", R"({"name":"x"})", std::nullopt},
      {"an array", R"(["hook","from-hook"])", std::nullopt},
      {"a string", R"("from-hook")", std::nullopt},
      {"not JSON", "hook=from-hook", std::nullopt},
      {"an empty body", "", std::nullopt},
      {"two JSON values", R"({"hook":"a"} {"hook":"b"})", std::nullopt},
      {"a byte order mark first", "\xEF\xBB\xBF{\"hook\":\"h\"}", std::nullopt},
      {"the last of repeated hooks", R"({"hook":"first","hook":"last"})", "last"},
      {"a repeated hook that is unusable", R"({"hook":"first","hook":1,"id":"i"})", std::nullopt},
      {"the last of repeated ids", R"({"id":1,"id":"last"})", "last"},
      {"hook only inside another member", R"({"a":{"hook":"x"},"b":[{"hook":"y"}],"id":"i"})", "i"},
      {"hook after a long array", R"({"a":[{},[],{"hook":"x"}],"hook":"h"})", "h"},
      {"too deep", R"({"hook":"h","a":)" + std::string(512, '[') + std::string(512, ']') + "}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.hook_id) {
      const ClientResponse answer = post(trigger_path(room), c.body);
      EXPECT_EQ(answer.status, 400U);
      EXPECT_EQ(answer.body, kMissingHookId);
      continue;
    }
    const RoundTrip trip = round_trip(post_async(trigger_path(room), c.body), *slot_a, "{}");
    EXPECT_EQ(request_of(trip.envelope).at("id"), *c.hook_id);
    EXPECT_EQ(trip.answer.status, 200U);
  }
  const RoundTrip last =
      round_trip(post_async(trigger_path(room), R"({"hook":"last"})"), *slot_a, "{}");
  EXPECT_EQ(request_of(last.envelope).at("id"), "last");
}

struct SegmentCase {
  const char* name;
  std::string vault;                                           // as written in the path
  std::string persona;                                         // as written in the path
  std::optional<std::pair<std::string, std::string>> decoded;  // none: refused
};

TEST_F(TriggerTest, VaultAndPersonaMustBeFreeOfControlCharacters) {
  const std::string room = room_id('s');
  auto slot_a = connect("rpc", room, "a");
  const std::vector<SegmentCase> cases = {
      {"NUL in the vault", "va%00ult", "persona", std::nullopt},
      {"line feed in the vault", "vault%0A", "persona", std::nullopt},
      {"unit separator in the persona", "vault", "%1Fpersona", std::nullopt},
      {"DEL in the persona", "vault", "per%7Fsona", std::nullopt},
      {"C1 control U+0085 in the persona", "vault", "per%C2%85sona", std::nullopt},
      {"C1 control U+009F in the vault", "%C2%9F", "persona", std::nullopt},
      {"empty vault", "", "persona", std::nullopt},
      {"empty persona", "vault", "", std::nullopt},
      {"no-break space U+00A0", "va%C2%A0ult", "persona", {{"va\xC2\xA0ult", "persona"}}},
      {"letters beyond ASCII", "caf%C3%A9", "%E2%82%AC", {{"caf\xC3\xA9", "\xE2\x82\xAC"}}},
      {"a slash inside a segment", "a%2Fb", "p%20q", {{"a/b", "p q"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = trigger_path(room, c.vault, c.persona);
    if (!c.decoded) {
      const ClientResponse answer = post(target, R"({"hook":"h"})");
      EXPECT_EQ(answer.status, 400U);
      EXPECT_EQ(answer.body, kMissingHookId);
      continue;
    }
    const RoundTrip trip = round_trip(post_async(target, R"({"hook":"h"})"), *slot_a, "{}");
    const json request = request_of(trip.envelope);
    EXPECT_EQ(request.at("vault"), c.decoded->first);
    EXPECT_EQ(request.at("asset"), c.decoded->second);
  }
  EXPECT_TRUE(no_pending());
}

TEST_F(TriggerTest, BodyLimitIsTheLayersAndContentTypeIsNotLookedAt) {
  const std::string room = room_id('l');
  auto slot_a = connect("rpc", room, "a");
  const std::string head = R"({"hook":"big","pad":")";
  const std::string tail = R"("})";
  const std::string full = head + std::string(2097152 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(full.size(), 2097152U);

  net::Fields fields = bearer("token");
  fields.push_back({"content-type", "text/plain"});
  const RoundTrip trip = round_trip(post_async(trigger_path(room), full, fields), *slot_a, "{}");
  EXPECT_EQ(request_of(trip.envelope).at("id"), "big");
  EXPECT_EQ(trip.answer.status, 200U);

  // One byte more is refused by the HTTP layer before the trigger runs, on either protocol.
  const ClientResponse over_http1 = post(trigger_path(room), full + " ");
  EXPECT_EQ(over_http1.status, 413U) << over_http1.body;
  Http2Client http2(server.endpoint());
  const ClientResponse over_http2 =
      http2.request({"POST", trigger_path(room), bearer("token"), full + " "});
  EXPECT_EQ(over_http2.status, 413U) << over_http2.body;
  const RoundTrip last =
      round_trip(post_async(trigger_path(room), R"({"hook":"last"})"), *slot_a, "{}");
  EXPECT_EQ(request_of(last.envelope).at("id"), "last");
}

// ---------------------------------------------------------------------------------------------
// The envelope.

TEST_F(TriggerTest, SlotAReceivesTheEnvelopeByteForByte) {
  const std::string room = room_id('e');
  auto slot_a = connect("rpc", room, "a");
  const RoundTrip trip =
      round_trip(post_async(trigger_path(room, "v%22%5C", "p%C3%A9"), R"({"hook":"h\u0001/"})",
                            {{"authorization", "Bearer t\"k\\"}}),
                 *slot_a, "{}");
  EXPECT_EQ(trip.envelope.kind, ClientMessageKind::binary);
  EXPECT_EQ(trip.envelope.payload,
            R"({"capability":null,"request":{"asset":"p)"
            "\xC3\xA9"
            R"(","id":"h\u0001/","op":"persona_automation_trigger","source":"webhook",)"
            R"("token":"t\"k\\","vault":"v\"\\"},"version":1})");
}

// ---------------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------------
// The reply.

struct ReplyCase {
  const char* name;
  std::string reply;
  unsigned status;
  std::string answer;
};

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(TriggerTest, ReplyDecidesTheAnswer) {
  const std::string room = room_id('p');
  auto slot_a = connect("rpc", room, "a");
  const std::vector<ReplyCase> cases = {
      {"ok true, members sorted and compact", R"({"z":1, "ok":true,"a":[{"b":2,"a":1}]})", 200,
       R"({"a":[{"a":1,"b":2}],"ok":true,"z":1})"},
      {"LOCKED", R"({"ok":false,"error":{"code":"LOCKED","message":"m"}})", 423,
       R"({"error":{"code":"LOCKED","message":"m"},"ok":false})"},
      {"CONFLICT", R"({"ok":false,"error":{"code":"CONFLICT"}})", 409,
       R"({"error":{"code":"CONFLICT"},"ok":false})"},
      {"UNAUTHORIZED", R"({"ok":false,"error":{"code":"UNAUTHORIZED"}})", 401,
       R"({"error":{"code":"UNAUTHORIZED"},"ok":false})"},
      {"PERMISSION_DENIED", R"({"ok":false,"error":{"code":"PERMISSION_DENIED"}})", 401,
       R"({"error":{"code":"PERMISSION_DENIED"},"ok":false})"},
      {"code in lower case", R"({"ok":false,"error":{"code":"locked"}})", 400,
       R"({"error":{"code":"locked"},"ok":false})"},
      {"another code", R"({"ok":false,"error":{"code":"NOT_FOUND"}})", 400,
       R"({"error":{"code":"NOT_FOUND"},"ok":false})"},
      {"code not a string", R"({"ok":false,"error":{"code":423}})", 400,
       R"({"error":{"code":423},"ok":false})"},
      {"error not an object", R"({"ok":false,"error":"LOCKED"})", 400,
       R"({"error":"LOCKED","ok":false})"},
      {"no error", R"({"ok":false})", 400, R"({"ok":false})"},
      {"ok a string", R"({"ok":"false","error":{"code":"LOCKED"}})", 200,
       R"({"error":{"code":"LOCKED"},"ok":"false"})"},
      {"ok null", R"({"ok":null,"error":{"code":"LOCKED"}})", 200,
       R"({"error":{"code":"LOCKED"},"ok":null})"},
      {"object without ok", R"({"error":{"code":"LOCKED"}})", 200,
       R"({"error":{"code":"LOCKED"}})"},
      {"an array", "[1, 2]", 200, "[1,2]"},
      {"a string", R"("done")", 200, R"("done")"},
      {"a number", "4.5", 200, "4.5"},
      {"false", "false", 200, "false"},
      {"null", " null ", 200, "null"},
      {"not JSON", "{ok:false}", 400, R"({"ok":false})"},
      {"an empty reply", "", 400, R"({"ok":false})"},
      {"two JSON values", "{} {}", 400, R"({"ok":false})"},
      {"512 levels of nesting", nested_arrays(512), 200, nested_arrays(512)},
      {"deeper than 512 levels", nested_arrays(513), 400, R"({"ok":false})"},
      {"a million levels", nested_arrays(1000000), 400, R"({"ok":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RoundTrip trip =
        round_trip(post_async(trigger_path(room), R"({"hook":"h"})"), *slot_a, c.reply);
    EXPECT_EQ(trip.answer.status, c.status);
    EXPECT_EQ(trip.answer.body, c.answer);
    ASSERT_NE(trip.answer.header("content-type"), nullptr);
    EXPECT_EQ(*trip.answer.header("content-type"), "application/json");
    EXPECT_TRUE(no_pending());
  }
}

TEST_F(TriggerTest, WorksOverHttp2) {
  const std::string room = room_id('2');
  auto slot_a = connect("rpc", room, "a");
  auto call = std::async(std::launch::async, [&] {
    Http2Client client(server.endpoint());
    return client.request({"POST", trigger_path(room), bearer("token"), R"({"id":"h2"})"});
  });
  const RoundTrip trip =
      round_trip(std::move(call), *slot_a, R"({"ok":false,"error":{"code":"LOCKED"}})");
  EXPECT_EQ(request_of(trip.envelope).at("id"), "h2");
  EXPECT_EQ(trip.answer.status, 423U);
}

// Bodies and replies made of many small objects once cost the reader quadratic time: a 2 MiB
// body of them held an I/O thread for seconds and a reply of a million was never answered.
TEST_F(TriggerTest, LargeBodiesAndRepliesOfSmallObjectsAreAnswered) {
  const std::string room = room_id('o');
  auto slot_a = connect("rpc", room, "a");
  const std::string empty_objects = json_array_of(699'050, "{}");  // within the 2 MiB limit
  ASSERT_LE(empty_objects.size(), 2'097'152U);
  const std::string hook_head = R"({"hook":"many","items":)";
  const std::string body_of_objects = hook_head + json_array_of(699'040, "{}") + "}";
  ASSERT_LE(body_of_objects.size(), 2'097'152U);
  // Members out of order at the top and in every item, with the status decided by the code.
  const std::string locked_reply = R"({"ok":false,"items":)" +
                                   json_array_of(200'000, R"({"b":[1],"a":{}})") +
                                   R"(,"error":{"message":"m","code":"LOCKED"}})";
  const std::string locked_answer = R"({"error":{"code":"LOCKED","message":"m"},"items":)" +
                                    json_array_of(200'000, R"({"a":{},"b":[1]})") +
                                    R"(,"ok":false})";

  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    const auto send = [&](const std::string& body) {
      return std::async(std::launch::async, [&, body] {
        const ClientRequest request{"POST", trigger_path(room), bearer("token"), body};
        return http2 ? Http2Client(server.endpoint()).request(request)
                     : Http1Client(server.endpoint()).request(request);
      });
    };
    // An array body has no hook id.
    const ClientResponse refused = send(empty_objects).get();
    EXPECT_EQ(refused.status, 400U);
    EXPECT_EQ(refused.body, kMissingHookId);

    const RoundTrip million =
        round_trip(send(body_of_objects), *slot_a, json_array_of(1'000'000, "{}"));
    EXPECT_EQ(request_of(million.envelope).at("id"), "many");
    EXPECT_EQ(million.answer.status, 200U);
    EXPECT_EQ(million.answer.body, json_array_of(1'000'000, "{}"));

    const RoundTrip locked = round_trip(send(R"({"hook":"h"})"), *slot_a, locked_reply);
    EXPECT_EQ(locked.answer.status, 423U);
    EXPECT_EQ(locked.answer.body, locked_answer);
  }
  EXPECT_TRUE(no_pending());
}

// ---------------------------------------------------------------------------------------------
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

    const RoundTrip trip =
        round_trip(post_async(trigger_path(room), R"({"hook":"next"})"), *slot_a, "{}");
    EXPECT_EQ(request_of(trip.envelope).at("id"), "next");
    EXPECT_EQ(trip.answer.status, 200U);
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
    const RoundTrip trip =
        round_trip(post_async(trigger_path(room), R"({"hook":"next"})"), *slot_a, "{}");
    EXPECT_EQ(request_of(trip.envelope).at("id"), "next");
    EXPECT_EQ(trip.answer.status, 200U);
  }
}

// ---------------------------------------------------------------------------------------------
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
    OutboundMessage message;
    if (slot_a_queue->try_receive(message) != OutboundReceiver::Poll::item) return std::nullopt;
    return json::parse(message.payload.text()).at("request").at("id").get<std::string>();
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

// ---------------------------------------------------------------------------------------------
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
    const RoundTrip trip =
        round_trip(post_async(trigger_path(room), R"({"hook":"again"})"), *slot_a, "{}");
    EXPECT_EQ(request_of(trip.envelope).at("id"), "again");
    EXPECT_EQ(trip.answer.status, 200U);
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
  const RoundTrip trip =
      round_trip(post_async(trigger_path(room), R"({"hook":"ninth"})"), *slot_a, "{}");
  EXPECT_EQ(request_of(trip.envelope).at("id"), "ninth");
  EXPECT_EQ(trip.answer.status, 200U);
}
}  // namespace
}  // namespace vellumar::relay
