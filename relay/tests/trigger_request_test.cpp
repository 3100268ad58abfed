/*
 * Checks what a trigger call must bring before it reaches slot "a", and which status and body a
 * refusal gets. The room id comes first, then the bearer token, then the hook id with the vault
 * and persona, and last the state of the room. Accepted inputs are checked in the envelope the
 * slot reads, refused ones in the HTTP answer alone. Several tests end with one more good call:
 * slot "a" reads its messages in order, so an envelope wrongly sent for a refused call would turn
 * up in place of the expected one.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relay/tests/trigger_fixture.hpp"

namespace vellumar::relay::testing {
namespace {

// The order of the checks: the first that fails decides.

struct CheckCase {
  const char* name;
  std::string room;
  // With no value the request carries no authorization field at all, which differs from an empty
  // one.
  std::optional<std::string> authorization;
  std::string body;
  std::string vault;
  unsigned status;
  // Empty means that the answer has neither a body nor a content type.
  std::string answer;
};

// No session joins this room, so a call that passes the earlier checks ends in 503. A 400 or 401
// therefore shows that the check in question ran before the room was looked up.
TEST_F(TriggerTest, FirstFailingCheckDecides) {
  const std::string room = room_id('r');
  // The cases before the last would fail a later check as well, so the status tells which check
  // ran first. With 42 characters, no token and the body "x", the answer is 400 with an empty
  // body: the token check would have given 401 and the body check the missing-hook-id text. A bad
  // body and a bad vault share one answer, so their order does not show here.
  const std::vector<CheckCase> cases = {
      {.name = "empty room id",
       .room = "",
       .authorization = std::nullopt,
       .body = "x",
       .vault = "",
       .status = 400,
       .answer = ""},
      {.name = "room id of 42 characters",
       .room = std::string(42, 'r'),
       .authorization = std::nullopt,
       .body = "x",
       .vault = "vault",
       .status = 400,
       .answer = ""},
      {.name = "room id of 44 characters",
       .room = std::string(44, 'r'),
       .authorization = "Bearer t",
       .body = "{}",
       .vault = "vault",
       .status = 400,
       .answer = ""},
      {.name = "full stop in the room id",
       .room = std::string(42, 'r') + ".",
       .authorization = "Bearer t",
       .body = "{}",
       .vault = "vault",
       .status = 400,
       .answer = ""},
      {.name = "equals sign in the room id",
       .room = "=" + std::string(42, 'r'),
       .authorization = "Bearer t",
       .body = "{}",
       .vault = "vault",
       .status = 400,
       .answer = ""},
      {.name = "no token before a body that is not JSON",
       .room = room,
       .authorization = std::nullopt,
       .body = "not json",
       .vault = "vault",
       .status = 401,
       .answer = ""},
      {.name = "body before the room state",
       .room = room,
       .authorization = "Bearer t",
       .body = "not json",
       .vault = "vault",
       .status = 400,
       .answer = kMissingHookId},
      {.name = "vault before the room state",
       .room = room,
       .authorization = "Bearer t",
       .body = R"({"hook":"h"})",
       .vault = "va%01ult",
       .status = 400,
       .answer = kMissingHookId},
      {.name = "no token before an empty vault",
       .room = room,
       .authorization = std::nullopt,
       .body = R"({"hook":"h"})",
       .vault = "",
       .status = 401,
       .answer = ""},
      {.name = "body before an empty vault",
       .room = room,
       .authorization = "Bearer t",
       .body = "[]",
       .vault = "",
       .status = 400,
       .answer = kMissingHookId},
      {.name = "empty vault before the room state",
       .room = room,
       .authorization = "Bearer t",
       .body = R"({"hook":"h"})",
       .vault = "",
       .status = 400,
       .answer = kMissingHookId},
      {.name = "no such rpc room",
       .room = room,
       .authorization = "Bearer t",
       .body = R"({"hook":"h"})",
       .vault = "vault",
       .status = 503,
       .answer = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::Fields fields;
    if (c.authorization) fields.push_back({"authorization", *c.authorization});
    // The fields are passed even when empty, because post would otherwise add its default bearer
    // token and the cases without a token would test nothing.
    const ClientResponse answer = post(trigger_path(c.room, c.vault), c.body, fields);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    if (c.answer.empty()) {
      // Refusals without a body must not claim a content type.
      EXPECT_EQ(answer.header("content-type"), nullptr);
    } else {
      // Fatal, because the pointer is dereferenced next.
      ASSERT_NE(answer.header("content-type"), nullptr);
      EXPECT_EQ(*answer.header("content-type"), "application/json");
    }
  }
  // A refusal must not leave a pending entry behind, whichever check made it.
  EXPECT_TRUE(no_pending());
}

// ---------------------------------------------------------------------------------------------
// The bearer token.

struct TokenCase {
  const char* name;
  std::optional<std::string> authorization;
  std::optional<std::string> token;  // passed on in the envelope; none: 401
};

// Accepted and refused tokens share one room and one slot connection, so a refused call that still
// sent an envelope would upset the accepted case after it.
TEST_F(TriggerTest, BearerTokenIsTakenOrRefused) {
  const std::string room = room_id('t');
  auto slot_a = connect("rpc", room, "a");
  // The scheme may start with either case of its first letter, but "BEARER" is refused, and a
  // space must follow it: a tab or nothing at all does not do. Spaces and tabs around the token
  // are dropped and those inside it are kept, so the padded case yields a.B~c/d+e=_- and the last
  // one keeps its inner tab and quotes. A token with nothing left after trimming, or with a
  // non-ASCII byte, is refused.
  const std::vector<TokenCase> cases = {
      {.name = "no authorization field", .authorization = std::nullopt, .token = std::nullopt},
      {.name = "the scheme alone", .authorization = "Bearer", .token = std::nullopt},
      {.name = "only spaces after the scheme",
       .authorization = "Bearer     ",
       .token = std::nullopt},
      {.name = "the scheme in capitals", .authorization = "BEARER token", .token = std::nullopt},
      {.name = "another scheme", .authorization = "Basic dXNlcjpwYXNz", .token = std::nullopt},
      {.name = "no space after the scheme", .authorization = "Bearertoken", .token = std::nullopt},
      {.name = "a tab instead of the space",
       .authorization = "Bearer\ttoken",
       .token = std::nullopt},
      {.name = "a non-ASCII byte", .authorization = "Bearer tok\xC3\xA9n", .token = std::nullopt},
      {.name = "lower-case first letter", .authorization = "bearer token", .token = "token"},
      {.name = "surrounding spaces and tabs trimmed",
       .authorization = "Bearer \t  a.B~c/d+e=_- \t ",
       .token = "a.B~c/d+e=_-"},
      {.name = "inner spaces and tabs kept",
       .authorization = "Bearer a b\t\"c\"",
       .token = "a b\t\"c\""},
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
    // The token has to arrive in the envelope exactly as trimmed, since the slot's side gets it
    // from there.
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

// An unusable first field is not skipped in favour of a usable later one: "Basic x" before "Bearer
// later" still gives 401. When both are usable, the first is the one passed on.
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
  // Sent as it stands, so it may be something other than JSON, or empty.
  std::string body;
  std::optional<std::string> hook_id;  // none: 400 with the missing-hook-id body
};

// The presence of "hook" decides, not its value. Once the member is there, an empty string, a
// number or null is refused even if "id" could be used; "id" counts only when "hook" is absent.
TEST_F(TriggerTest, HookIdComesFromHookElseId) {
  const std::string room = room_id('h');
  auto slot_a = connect("rpc", room, "a");
  // For a repeated member the last one counts, so "first" followed by 1 is refused although an
  // "id" is there too. Members named "hook" inside other values do not count. In the deep case the
  // outer object adds one level to the 512 arrays, which makes 513, one more than the reader
  // accepts.
  const std::vector<BodyCase> cases = {
      {.name = "hook over id",
       .body = R"({"id":"from-id","hook":"from-hook"})",
       .hook_id = "from-hook"},
      {.name = "id without hook", .body = R"({"id":"from-id","other":1})", .hook_id = "from-id"},
      {.name = "escapes decoded",
       .body = R"({"hook":"h\u00e9\n\"q\""})",
       .hook_id = "h\xC3\xA9\n\"q\""},
      {.name = "hook a number, id usable",
       .body = R"({"hook":7,"id":"from-id"})",
       .hook_id = std::nullopt},
      {.name = "hook null, id usable",
       .body = R"({"hook":null,"id":"from-id"})",
       .hook_id = std::nullopt},
      {.name = "hook empty, id usable",
       .body = R"({"hook":"","id":"from-id"})",
       .hook_id = std::nullopt},
      {.name = "hook an object", .body = R"({"hook":{"id":"x"}})", .hook_id = std::nullopt},
      {.name = "id empty", .body = R"({"id":""})", .hook_id = std::nullopt},
      {.name = "neither member", .body = R"({"name":"x"})", .hook_id = std::nullopt},
      {.name = "an array", .body = R"(["hook","from-hook"])", .hook_id = std::nullopt},
      {.name = "a string", .body = R"("from-hook")", .hook_id = std::nullopt},
      {.name = "not JSON", .body = "hook=from-hook", .hook_id = std::nullopt},
      {.name = "an empty body", .body = "", .hook_id = std::nullopt},
      {.name = "two JSON values", .body = R"({"hook":"a"} {"hook":"b"})", .hook_id = std::nullopt},
      {.name = "a byte order mark first",
       .body = "\xEF\xBB\xBF{\"hook\":\"h\"}",
       .hook_id = std::nullopt},
      {.name = "the last of repeated hooks",
       .body = R"({"hook":"first","hook":"last"})",
       .hook_id = "last"},
      {.name = "a repeated hook that is unusable",
       .body = R"({"hook":"first","hook":1,"id":"i"})",
       .hook_id = std::nullopt},
      {.name = "the last of repeated ids", .body = R"({"id":1,"id":"last"})", .hook_id = "last"},
      {.name = "hook only inside another member",
       .body = R"({"a":{"hook":"x"},"b":[{"hook":"y"}],"id":"i"})",
       .hook_id = "i"},
      {.name = "hook after a long array",
       .body = R"({"a":[{},[],{"hook":"x"}],"hook":"h"})",
       .hook_id = "h"},
      {.name = "too deep",
       .body = R"({"hook":"h","a":)" + std::string(512, '[') + std::string(512, ']') + "}",
       .hook_id = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.hook_id) {
      // A refused call sends nothing to the slot, so the answer is read directly; waiting for an
      // envelope here would block.
      const ClientResponse answer = post(trigger_path(room), c.body);
      EXPECT_EQ(answer.status, 400U);
      EXPECT_EQ(answer.body, kMissingHookId);
      continue;
    }
    const RoundTrip trip = round_trip(post_async(trigger_path(room), c.body), *slot_a, "{}");
    EXPECT_EQ(request_of(trip.envelope).at("id"), *c.hook_id);
    EXPECT_EQ(trip.answer.status, 200U);
  }
  // Ends with an accepted call because the last case in the table is a refusal, and an envelope
  // wrongly sent for it would be read here first.
  const RoundTrip last =
      round_trip(post_async(trigger_path(room), R"({"hook":"last"})"), *slot_a, "{}");
  EXPECT_EQ(request_of(last.envelope).at("id"), "last");
}

// Vault and persona are given percent-encoded, as they go into the request target, while the
// expected pair holds the decoded bytes.
struct SegmentCase {
  const char* name;
  std::string vault;                                           // as written in the path
  std::string persona;                                         // as written in the path
  std::optional<std::pair<std::string, std::string>> decoded;  // none: refused
};

// The check applies to the segments after percent-decoding: %0A is plain ASCII in the path but
// decodes to a line feed and is refused.
TEST_F(TriggerTest, VaultAndPersonaMustBeFreeOfControlCharacters) {
  const std::string room = room_id('s');
  auto slot_a = connect("rpc", room, "a");
  // The bounds match those of is_usable_segment: %C2%9F is still a control, while %C2%A0 is
  // accepted. The path is split before it is decoded, so a%2Fb stays a single segment and reaches
  // the slot as a/b.
  const std::vector<SegmentCase> cases = {
      {.name = "NUL in the vault",
       .vault = "va%00ult",
       .persona = "persona",
       .decoded = std::nullopt},
      {.name = "line feed in the vault",
       .vault = "vault%0A",
       .persona = "persona",
       .decoded = std::nullopt},
      {.name = "unit separator in the persona",
       .vault = "vault",
       .persona = "%1Fpersona",
       .decoded = std::nullopt},
      {.name = "DEL in the persona",
       .vault = "vault",
       .persona = "per%7Fsona",
       .decoded = std::nullopt},
      {.name = "C1 control U+0085 in the persona",
       .vault = "vault",
       .persona = "per%C2%85sona",
       .decoded = std::nullopt},
      {.name = "C1 control U+009F in the vault",
       .vault = "%C2%9F",
       .persona = "persona",
       .decoded = std::nullopt},
      {.name = "empty vault", .vault = "", .persona = "persona", .decoded = std::nullopt},
      {.name = "empty persona", .vault = "vault", .persona = "", .decoded = std::nullopt},
      {.name = "no-break space U+00A0",
       .vault = "va%C2%A0ult",
       .persona = "persona",
       .decoded = {{"va\xC2\xA0ult", "persona"}}},
      {.name = "letters beyond ASCII",
       .vault = "caf%C3%A9",
       .persona = "%E2%82%AC",
       .decoded = {{"caf\xC3\xA9", "\xE2\x82\xAC"}}},
      {.name = "a slash inside a segment",
       .vault = "a%2Fb",
       .persona = "p%20q",
       .decoded = {{"a/b", "p q"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = trigger_path(room, c.vault, c.persona);
    if (!c.decoded) {
      const ClientResponse answer = post(target, R"({"hook":"h"})");
      EXPECT_EQ(answer.status, 400U);
      // A bad segment gets the missing-hook-id text even though the hook in this body is usable.
      EXPECT_EQ(answer.body, kMissingHookId);
      continue;
    }
    const RoundTrip trip = round_trip(post_async(target, R"({"hook":"h"})"), *slot_a, "{}");
    const json request = request_of(trip.envelope);
    EXPECT_EQ(request.at("vault"), c.decoded->first);
    // The persona from the path travels under the name "asset".
    EXPECT_EQ(request.at("asset"), c.decoded->second);
  }
  EXPECT_TRUE(no_pending());
}

// Tests the limit from both sides: a body of exactly 2,097,152 bytes goes through to the slot, and
// one byte more does not.
TEST_F(TriggerTest, BodyLimitIsTheLayersAndContentTypeIsNotLookedAt) {
  const std::string room = room_id('l');
  auto slot_a = connect("rpc", room, "a");
  const std::string head = R"({"hook":"big","pad":")";
  const std::string tail = R"("})";
  // The text around the padding takes 21 + 2 bytes, so 2,097,129 letters fill the body up to the
  // limit.
  const std::string full = head + std::string(2097152 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(full.size(), 2097152U);

  net::Fields fields = bearer("token");
  // The body is read as JSON although the field says text/plain.
  fields.push_back({"content-type", "text/plain"});
  const RoundTrip trip = round_trip(post_async(trigger_path(room), full, fields), *slot_a, "{}");
  EXPECT_EQ(request_of(trip.envelope).at("id"), "big");
  EXPECT_EQ(trip.answer.status, 200U);

  // One byte more is refused by the HTTP layer before the trigger runs, on either protocol.
  const ClientResponse over_http1 = post(trigger_path(room), full + " ");
  // The added byte is a space after the object, which is still valid JSON, so the size alone can
  // be the reason for the refusal. The body is printed on failure to show which layer answered.
  EXPECT_EQ(over_http1.status, 413U) << over_http1.body;
  Http2Client http2(server.endpoint());
  const ClientResponse over_http2 =
      http2.request({"POST", trigger_path(room), bearer("token"), full + " "});
  EXPECT_EQ(over_http2.status, 413U) << over_http2.body;
  // Neither oversized call may have reached the slot; its next message has to be the one with the
  // id "last".
  const RoundTrip last =
      round_trip(post_async(trigger_path(room), R"({"hook":"last"})"), *slot_a, "{}");
  EXPECT_EQ(request_of(last.envelope).at("id"), "last");
}

}  // namespace
}  // namespace vellumar::relay::testing
