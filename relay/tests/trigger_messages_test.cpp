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
  bool is_json;
  unsigned reply_status;
  std::string reply_answer;
};

TEST(JsonText, ByteOrderMarkIsNotPartOfIt) {
  const std::string bom = "\xEF\xBB\xBF";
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
    EXPECT_EQ(!json_text::parse_json_text(c.text).is_discarded(), c.is_json);
    const std::vector<std::uint8_t> reply(c.text.begin(), c.text.end());
    const TriggerAnswer answer = answer_for_reply(reply);
    EXPECT_EQ(answer.status, c.reply_status);
    EXPECT_EQ(answer.body, c.reply_answer);
  }
}

// Vault and persona: non-empty, well-formed UTF-8, no C0 control, DEL or C1 control.
TEST(PathSegment, UsableOnlyWithoutControlCharacters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"vault", true},
      {"", false},
      {std::string("va\0ult", 6), false},
      {"tab\t", false},
      {"\x1F", false},
      {" ", true},
      {"~", true},
      {"\x7F", false},
      {"\xC2\x80", false},
      {"p\xC2\x85q", false},
      {"\xC2\x9F", false},
      {"\xC2\xA0", true},
      {"\xC2\xBF\xC2\xA9", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC2", false},
      {"\xC0\x80", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\x80", false},
  };
  for (const auto& [segment, usable] : cases) {
    SCOPED_TRACE(::testing::PrintToString(segment));
    EXPECT_EQ(is_usable_segment(segment), usable);
  }
}

}  // namespace
}  // namespace vellumar::relay
