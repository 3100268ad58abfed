/*
 * Runs parse_json_text over texts at the edges of what it accepts: exactly one value, valid UTF-8,
 * no leading byte order mark, and at most 512 levels of nesting.
 */
#include "net/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumar::net {
namespace {

// For example, 2 levels give `[[]]`; the innermost array is empty.
std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

struct TextCase {
  const char* name;
  std::string text;
  bool is_json;
};

TEST(JsonText, OneValueOnlyWithoutByteOrderMarkAndNotTooDeep) {
  const std::string bom = "\xEF\xBB\xBF";
  // Objects count towards the same depth as arrays: 512 brackets around one object make 513 levels
  // and are refused. The million-level text must be refused as well, without using up the stack.
  const std::vector<TextCase> cases = {
      {"object", R"({"a":1})", true},
      {"white space around", " \t\r\n[1] \n", true},
      {"two values", "1 2", false},
      {"trailing junk", "{} x", false},
      {"empty", "", false},
      {"byte order mark first", bom + "{}", false},
      {"byte order mark in a string", "\"" + bom + "\"", true},
      {"invalid UTF-8 in a string", "\"\xFF\"", false},
      {"512 levels", nested_arrays(512), true},
      {"513 levels", nested_arrays(513), false},
      {"513 levels of objects", std::string(512, '[') + "{\"a\":1}" + std::string(512, ']'), false},
      {"a million levels", nested_arrays(1'000'000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused text comes back as a discarded value; an exception here would fail the test.
    const nlohmann::json value = parse_json_text(c.text);
    EXPECT_EQ(!value.is_discarded(), c.is_json);
    if (c.is_json) {
      EXPECT_FALSE(value.dump().empty());  // what is accepted can be written again
    }
  }
}

}  // namespace
}  // namespace vellumar::net
