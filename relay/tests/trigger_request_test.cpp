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

}  // namespace
}  // namespace vellumar::relay::testing
