/*
 * Runs trigger calls end to end over sockets and checks both directions: the envelope that slot
 * "a" receives and the HTTP answer made from what the slot sends back. A test connects slot "a" to
 * an rpc room first and then starts the HTTP request on another thread, because an accepted
 * request returns only after the slot has replied. round_trip joins the two sides: it reads the
 * envelope, sends the reply and then collects the answer. Calls to a room run one after another,
 * so the slot's messages pair up with the calls in order.
 */
#include <string>

#include "relay/tests/trigger_fixture.hpp"

namespace vellumar::relay::testing {
namespace {

// The envelope.

TEST_F(TriggerTest, SlotAReceivesTheEnvelopeByteForByte) {
  const std::string room = room_id('e');
  // The slot has to be taken before the request goes out: a call for an rpc room that does not
  // exist is answered 503.
  auto slot_a = connect("rpc", room, "a");
  const RoundTrip trip =
      round_trip(post_async(trigger_path(room, "v%22%5C", "p%C3%A9"), R"({"hook":"h\u0001/"})",
                            {{"authorization", "Bearer t\"k\\"}}),
                 *slot_a, "{}");
  EXPECT_EQ(trip.envelope.kind, ClientMessageKind::binary);
  // Members are sorted by name at both levels with no white space between them. Quotes,
  // backslashes and U+0001 are escaped again, while the slash and the two UTF-8 bytes of é stay as
  // they are. Those two bytes sit in an ordinary literal because a raw string would not turn \xC3
  // into a byte.
  EXPECT_EQ(trip.envelope.payload,
            R"({"capability":null,"request":{"asset":"p)"
            "\xC3\xA9"
            R"(","id":"h\u0001/","op":"persona_automation_trigger","source":"webhook",)"
            R"("token":"t\"k\\","vault":"v\"\\"},"version":1})");
}

// ---------------------------------------------------------------------------------------------
// The reply.

struct ReplyCase {
  const char* name;
  std::string reply;
  unsigned status;
  std::string answer;
};

// A depth of 2 gives [[]]. The text is already compact, so the same string serves as the reply and
// as the expected answer.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A reply that parses is sent on in sorted, compact form whatever its status. The error code is
// looked at only when "ok" is the JSON value false: the string "false", null or a missing "ok"
// gives 200 even beside a LOCKED error. A reply that does not parse is replaced by {"ok":false}
// with status 400.
TEST_F(TriggerTest, ReplyDecidesTheAnswer) {
  const std::string room = room_id('p');
  auto slot_a = connect("rpc", room, "a");
  // Codes are matched exactly, so "locked" falls to 400 where "LOCKED" gives 423. The nesting
  // limit is inclusive: 512 levels come back unchanged, 513 count as unparsable, and a million
  // must get that same answer.
  const std::vector<ReplyCase> cases = {
      {.name = "ok true, members sorted and compact",
       .reply = R"({"z":1, "ok":true,"a":[{"b":2,"a":1}]})",
       .status = 200,
       .answer = R"({"a":[{"a":1,"b":2}],"ok":true,"z":1})"},
      {.name = "LOCKED",
       .reply = R"({"ok":false,"error":{"code":"LOCKED","message":"m"}})",
       .status = 423,
       .answer = R"({"error":{"code":"LOCKED","message":"m"},"ok":false})"},
      {.name = "CONFLICT",
       .reply = R"({"ok":false,"error":{"code":"CONFLICT"}})",
       .status = 409,
       .answer = R"({"error":{"code":"CONFLICT"},"ok":false})"},
      {.name = "UNAUTHORIZED",
       .reply = R"({"ok":false,"error":{"code":"UNAUTHORIZED"}})",
       .status = 401,
       .answer = R"({"error":{"code":"UNAUTHORIZED"},"ok":false})"},
      {.name = "PERMISSION_DENIED",
       .reply = R"({"ok":false,"error":{"code":"PERMISSION_DENIED"}})",
       .status = 401,
       .answer = R"({"error":{"code":"PERMISSION_DENIED"},"ok":false})"},
      {.name = "code in lower case",
       .reply = R"({"ok":false,"error":{"code":"locked"}})",
       .status = 400,
       .answer = R"({"error":{"code":"locked"},"ok":false})"},
      {.name = "another code",
       .reply = R"({"ok":false,"error":{"code":"NOT_FOUND"}})",
       .status = 400,
       .answer = R"({"error":{"code":"NOT_FOUND"},"ok":false})"},
      {.name = "code not a string",
       .reply = R"({"ok":false,"error":{"code":423}})",
       .status = 400,
       .answer = R"({"error":{"code":423},"ok":false})"},
      {.name = "error not an object",
       .reply = R"({"ok":false,"error":"LOCKED"})",
       .status = 400,
       .answer = R"({"error":"LOCKED","ok":false})"},
      {.name = "no error", .reply = R"({"ok":false})", .status = 400, .answer = R"({"ok":false})"},
      {.name = "ok a string",
       .reply = R"({"ok":"false","error":{"code":"LOCKED"}})",
       .status = 200,
       .answer = R"({"error":{"code":"LOCKED"},"ok":"false"})"},
      {.name = "ok null",
       .reply = R"({"ok":null,"error":{"code":"LOCKED"}})",
       .status = 200,
       .answer = R"({"error":{"code":"LOCKED"},"ok":null})"},
      {.name = "object without ok",
       .reply = R"({"error":{"code":"LOCKED"}})",
       .status = 200,
       .answer = R"({"error":{"code":"LOCKED"}})"},
      {.name = "an array", .reply = "[1, 2]", .status = 200, .answer = "[1,2]"},
      {.name = "a string", .reply = R"("done")", .status = 200, .answer = R"("done")"},
      {.name = "a number", .reply = "4.5", .status = 200, .answer = "4.5"},
      {.name = "false", .reply = "false", .status = 200, .answer = "false"},
      {.name = "null", .reply = " null ", .status = 200, .answer = "null"},
      {.name = "not JSON", .reply = "{ok:false}", .status = 400, .answer = R"({"ok":false})"},
      {.name = "an empty reply", .reply = "", .status = 400, .answer = R"({"ok":false})"},
      {.name = "two JSON values", .reply = "{} {}", .status = 400, .answer = R"({"ok":false})"},
      {.name = "512 levels of nesting",
       .reply = nested_arrays(512),
       .status = 200,
       .answer = nested_arrays(512)},
      {.name = "deeper than 512 levels",
       .reply = nested_arrays(513),
       .status = 400,
       .answer = R"({"ok":false})"},
      {.name = "a million levels",
       .reply = nested_arrays(1000000),
       .status = 400,
       .answer = R"({"ok":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RoundTrip trip =
        round_trip(post_async(trigger_path(room), R"({"hook":"h"})"), *slot_a, c.reply);
    EXPECT_EQ(trip.answer.status, c.status);
    EXPECT_EQ(trip.answer.body, c.answer);
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE(trip.answer.header("content-type"), nullptr);
    EXPECT_EQ(*trip.answer.header("content-type"), "application/json");
    // The room's entry must be gone once the answer is out, since the next case calls the same
    // room.
    EXPECT_TRUE(no_pending());
  }
}

TEST_F(TriggerTest, WorksOverHttp2) {
  const std::string room = room_id('2');
  auto slot_a = connect("rpc", room, "a");
  // The task refers to locals of this test. round_trip waits for the future, so they outlive the
  // task.
  auto call = std::async(std::launch::async, [&] {
    Http2Client client(server.endpoint());
    return client.request({"POST", trigger_path(room), bearer("token"), R"({"id":"h2"})"});
  });
  const RoundTrip trip =
      round_trip(std::move(call), *slot_a, R"({"ok":false,"error":{"code":"LOCKED"}})");
  // The body has no "hook" member, so the envelope's id comes from "id".
  EXPECT_EQ(request_of(trip.envelope).at("id"), "h2");
  EXPECT_EQ(trip.answer.status, 423U);
}

// Bodies and replies made of many small objects once cost the reader quadratic time: a 2 MiB
// body of them held an I/O thread for seconds and a reply of a million was never answered.
TEST_F(TriggerTest, LargeBodiesAndRepliesOfSmallObjectsAreAnswered) {
  const std::string room = room_id('o');
  auto slot_a = connect("rpc", room, "a");
  // Each item takes three bytes with its comma, so the array has 3 * 699,050 + 1 = 2,097,151
  // bytes, one below the limit. Over the limit the call would get 413 and the reader would not be
  // tested.
  const std::string empty_objects = json_array_of(699'050, "{}");  // within the 2 MiB limit
  ASSERT_LE(empty_objects.size(), 2'097'152U);
  const std::string hook_head = R"({"hook":"many","items":)";
  // The array takes 2,097,121 bytes and the text around it 24, which makes 2,097,145 and leaves
  // seven to spare.
  const std::string body_of_objects = hook_head + json_array_of(699'040, "{}") + "}";
  ASSERT_LE(body_of_objects.size(), 2'097'152U);
  // Members out of order at the top and in every item, with the status decided by the code.
  const std::string locked_reply = R"({"ok":false,"items":)" +
                                   json_array_of(200'000, R"({"b":[1],"a":{}})") +
                                   R"(,"error":{"message":"m","code":"LOCKED"}})";
  // Sorting has to reach every level: error, items, ok at the top, code before message in the
  // error, and a before b in each of the 200,000 items.
  const std::string locked_answer = R"({"error":{"code":"LOCKED","message":"m"},"items":)" +
                                    json_array_of(200'000, R"({"a":{},"b":[1]})") +
                                    R"(,"ok":false})";

  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    const auto send = [&](const std::string& body) {
      // The body is copied into the task, so the task does not depend on how long the caller's
      // string lives. The other names are captured by reference, and each future is waited for
      // within the loop pass.
      return std::async(std::launch::async, [&, body] {
        const ClientRequest request{"POST", trigger_path(room), bearer("token"), body};
        return http2 ? Http2Client(server.endpoint()).request(request)
                     : Http1Client(server.endpoint()).request(request);
      });
    };
    // An array body has no hook id.
    const ClientResponse refused = send(empty_objects).get();
    // This call is refused without reaching the slot, so its future is read directly; round_trip
    // would wait for an envelope. Had one been queued, the next read would not give "many".
    EXPECT_EQ(refused.status, 400U);
    EXPECT_EQ(refused.body, kMissingHookId);

    // The reply has 3,000,001 bytes, more than a request body may have, so the 2 MiB limit does
    // not hold for replies.
    const RoundTrip million =
        round_trip(send(body_of_objects), *slot_a, json_array_of(1'000'000, "{}"));
    EXPECT_EQ(request_of(million.envelope).at("id"), "many");
    EXPECT_EQ(million.answer.status, 200U);
    EXPECT_EQ(million.answer.body, json_array_of(1'000'000, "{}"));

    // The code that decides the status comes after all the items, so the whole reply has to be
    // read before 423 can be chosen.
    const RoundTrip locked = round_trip(send(R"({"hook":"h"})"), *slot_a, locked_reply);
    EXPECT_EQ(locked.answer.status, 423U);
    EXPECT_EQ(locked.answer.body, locked_answer);
  }
  EXPECT_TRUE(no_pending());
}

}  // namespace
}  // namespace vellumar::relay::testing
