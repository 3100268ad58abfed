/*
 * Calls the message functions directly, without a server or a room. One test gives the same bytes
 * to the JSON reader and to answer_for_reply, so that both agree on what counts as JSON; the other
 * checks which decoded path segments is_usable_segment accepts.
 */
#include "relay/trigger_messages.hpp"

#include "json/json_text.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vellumar::relay {
namespace {

// A byte order mark before a JSON text makes the bytes not JSON, for the request body and for
// the client's reply alike; the same text without it, or with the mark inside a string, is JSON.
struct JsonTextCase {
  const char* name;
  std::string text;
  // Whether the parser accepts the text. The two reply fields below hold what the same bytes give
  // when slot "a" sends them.
  bool is_json;
  unsigned reply_status;
  std::string reply_answer;
};

TEST(JsonText, ByteOrderMarkIsNotPartOfIt) {
  // U+FEFF encoded as UTF-8.
  const std::string bom = "\xEF\xBB\xBF";
  // The marked refusal tells rejecting the mark from skipping it: skipped, the LOCKED code would
  // give 423, but the expected status is 400.
  const std::vector<JsonTextCase> cases = {
      {.name = "object",
       .text = R"({"hook":"h","ok":true})",
       .is_json = true,
       .reply_status = 200,
       .reply_answer = R"({"hook":"h","ok":true})"},
      {.name = "mark before an object",
       .text = bom + R"({"hook":"h","ok":true})",
       .is_json = false,
       .reply_status = 400,
       .reply_answer = R"({"ok":false})"},
      {.name = "mark before a refusal",
       .text = bom + R"({"ok":false,"error":{"code":"LOCKED"}})",
       .is_json = false,
       .reply_status = 400,
       .reply_answer = R"({"ok":false})"},
      {.name = "mark after white space",
       .text = " " + bom + "{}",
       .is_json = false,
       .reply_status = 400,
       .reply_answer = R"({"ok":false})"},
      {.name = "mark alone",
       .text = bom,
       .is_json = false,
       .reply_status = 400,
       .reply_answer = R"({"ok":false})"},
      {.name = "mark inside a string",
       .text = "\"" + bom + "\"",
       .is_json = true,
       .reply_status = 200,
       .reply_answer = "\"" + bom + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bad input is reported as a discarded value, not as an exception.
    EXPECT_EQ(!json_text::parse_json_text(c.text).is_discarded(), c.is_json);
    const std::vector<std::uint8_t> reply(c.text.begin(), c.text.end());
    const TriggerAnswer answer = answer_for_reply(reply);
    EXPECT_EQ(answer.status, c.reply_status);
    EXPECT_EQ(answer.body, c.reply_answer);
  }
}

struct SegmentCase {
  std::string segment;
  bool usable;
};

// Vault and persona: non-empty, well-formed UTF-8, no C0 control, DEL or C1 control.
TEST(PathSegment, UsableOnlyWithoutControlCharacters) {
  // The explicit length of 6 keeps the NUL and what follows; without it the string would end at
  // "va", which is usable. U+009F is the last C1 control and U+00A0 the first character after
  // them. The malformed cases are a cut-off sequence, an overlong NUL, the surrogate U+D800, a
  // value above U+10FFFF and a lone continuation byte.
  const std::vector<SegmentCase> cases = {
      {.segment = "vault", .usable = true},
      {.segment = "", .usable = false},
      {.segment = std::string("va\0ult", 6), .usable = false},
      {.segment = "tab\t", .usable = false},
      {.segment = "\x1F", .usable = false},
      {.segment = " ", .usable = true},
      {.segment = "~", .usable = true},
      {.segment = "\x7F", .usable = false},
      {.segment = "\xC2\x80", .usable = false},
      {.segment = "p\xC2\x85q", .usable = false},
      {.segment = "\xC2\x9F", .usable = false},
      {.segment = "\xC2\xA0", .usable = true},
      {.segment = "\xC2\xBF\xC2\xA9", .usable = true},
      {.segment = "caf\xC3\xA9", .usable = true},
      {.segment = "\xE2\x82\xAC", .usable = true},
      {.segment = "\xF0\x9F\x98\x80", .usable = true},
      {.segment = "\xC2", .usable = false},
      {.segment = "\xC0\x80", .usable = false},
      {.segment = "\xED\xA0\x80", .usable = false},
      {.segment = "\xF4\x90\x80\x80", .usable = false},
      {.segment = "\x80", .usable = false},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the segment itself labels a failure, printed with its control
    // bytes escaped.
    SCOPED_TRACE(::testing::PrintToString(c.segment));
    EXPECT_EQ(is_usable_segment(c.segment), c.usable);
  }
}

}  // namespace
}  // namespace vellumar::relay
