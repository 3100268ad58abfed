#include "relay/trigger_messages.hpp"

#include <cstdint>
#include <string>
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
      {"object", R"({"hook":"h","ok":true})", true, 200, R"({"hook":"h","ok":true})"},
      {"mark before an object", bom + R"({"hook":"h","ok":true})", false, 400, R"({"ok":false})"},
      {"mark before a refusal", bom + R"({"ok":false,"error":{"code":"LOCKED"}})", false, 400,
       R"({"ok":false})"},
      {"mark after white space", " " + bom + "{}", false, 400, R"({"ok":false})"},
      {"mark alone", bom, false, 400, R"({"ok":false})"},
      {"mark inside a string", "\"" + bom + "\"", true, 200, "\"" + bom + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!parse_json_text(c.text).is_discarded(), c.is_json);
    const std::vector<std::uint8_t> reply(c.text.begin(), c.text.end());
    const TriggerAnswer answer = answer_for_reply(reply);
    EXPECT_EQ(answer.status, c.reply_status);
    EXPECT_EQ(answer.body, c.reply_answer);
  }
}

}  // namespace
}  // namespace vellumar::relay
