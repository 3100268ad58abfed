/*
 * Holds parse_json_text() and compact_json_text() to what the JSON library makes of the same text.
 * One table of accepted and refused texts runs through both functions, so that they cannot drift
 * apart on what counts as JSON. The other tests give valid text to the compact writer alone and
 * compare its output byte for byte with the library's parse followed by dump(), mostly on objects
 * whose members must be sorted or dropped.
 */
#include "json/json_text.hpp"

#include "net/testing/json_samples.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumar::json_text {
namespace {

using vellumar::net::testing::json_array_of;

// Levels within `inside` come on top: 510 arrays around an object that holds an array make 512,
// the deepest nesting accepted.
std::string nested_arrays(std::size_t levels, const std::string& inside = "") {
  return std::string(levels, '[') + inside + std::string(levels, ']');
}

// `is_json` follows the rules of parse_json_text(), which are stricter than the library's own: the
// library accepts 513 levels and skips a leading byte order mark.
struct TextCase {
  const char* name;
  std::string text;
  bool is_json;
};

// Both readers take the same texts: every case runs through each.
std::vector<TextCase> text_cases() {
  // Refused at the start of a text, while inside a string the same three bytes are an ordinary
  // UTF-8 character.
  const std::string bom = "\xEF\xBB\xBF";
  return {
      {.name = "object", .text = R"({"a":1})", .is_json = true},
      {.name = "white space around", .text = " \t\r\n[1] \n", .is_json = true},
      {.name = "two values", .text = "1 2", .is_json = false},
      {.name = "trailing junk", .text = "{} x", .is_json = false},
      {.name = "empty", .text = "", .is_json = false},
      {.name = "byte order mark first", .text = bom + "{}", .is_json = false},
      {.name = "byte order mark in a string", .text = "\"" + bom + "\"", .is_json = true},
      {.name = "invalid UTF-8 in a string", .text = "\"\xFF\"", .is_json = false},
      {.name = "unfinished object", .text = R"({"a":)", .is_json = false},
      {.name = "number out of range", .text = "[1e400]", .is_json = false},
      {.name = "512 levels", .text = nested_arrays(512), .is_json = true},
      {.name = "512 levels around a value",
       .text = nested_arrays(510, R"({"a":[1]})"),
       .is_json = true},
      {.name = "513 levels", .text = nested_arrays(513), .is_json = false},
      {.name = "513 levels of objects", .text = nested_arrays(512, R"({"a":1})"), .is_json = false},
      {.name = "a million levels", .text = nested_arrays(1'000'000), .is_json = false},
      // 2 MiB of small objects: the size of the largest request body.
      {.name = "699,050 empty objects", .text = json_array_of(699'050, "{}"), .is_json = true},
      {.name = "many objects at many levels",
       .text = json_array_of(20'000, nested_arrays(20, R"({"b":{},"a":[]})")),
       .is_json = true},
  };
}

TEST(JsonText, OneValueOnlyWithoutByteOrderMarkAndNotTooDeep) {
  for (const auto& c : text_cases()) {
    SCOPED_TRACE(c.name);
    const nlohmann::json value = parse_json_text(c.text);
    EXPECT_EQ(!value.is_discarded(), c.is_json);
    // The library's parse() throws on malformed text, so it is asked only about texts that should
    // be accepted.
    if (c.is_json) {
      // What the library's own reader builds from the same text.
      EXPECT_EQ(value, nlohmann::json::parse(c.text));
    }
  }
}

TEST(JsonText, CompactFormRefusesWhatTheReaderRefuses) {
  for (const auto& c : text_cases()) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> compact = compact_json_text(c.text);
    EXPECT_EQ(compact.has_value(), c.is_json);
    if (compact) {
      EXPECT_EQ(*compact, nlohmann::json::parse(c.text).dump());
    }
  }
}

TEST(JsonText, CompactFormIsWhatTheBuiltValueWrites) {
  std::vector<std::string> texts = {
      R"({"z":1, "ok":true,"a":[{"b":2,"a":1}]})",
      R"({"b":1,"a":2,"b":3})",          // the last of a repeated name stays
      R"({"a":1,"a":{"x":1},"a":[2]})",  // ... whatever each value is
      R"({"a":{"d":1,"c":{"f":1,"e":2}},"b":[{"y":1,"x":2},{"x":3}],"0":null})",
      R"({"ab":1,"a":2,"":3,"a\u0000":4,"a\"":5,"a\\":6,"a\n":7,"aé":8,"a\u001f":9})",
      R"({"\t":1,"\b":2," ":3,"\u007f":4,"\u0080":5})",  // escaped names order by their bytes
      R"({"\"":1,"\\":2,"!":3,"#":4,"[":5,"]":6})",
      R"(["\u0001\u001F\u007F/\/\u00e9\ud83d\ude00", "\r\n\t\f\b"])",
      R"([0, -0, 1.0, 1e2, 1E-2, -1.5e300, 18446744073709551615, -9223372036854775808])",
      R"([123456789012345678901234567890, 0.1, 2.5e-320, true, false, null])",
      R"({"a":[], "b":{}, "c":[{}], "d":[[]]})",
      // Objects out of order inside objects out of order, through arrays, with repeated names.
      R"({"b":{"b":{"b":"x","a":0},"a":0},"a":0})",
      R"({"z":[{"y":1,"x":{"b":1,"a":2}}],"a":{"d":[],"c":1},"z":{"q":{"s":1,"r":2},"p":0}})",
      R"([{"b":[{"d":{"f":1,"e":2},"c":3}],"a":[{"h":1,"g":2}]},{"y":{"x":{}},"x":1,"y":2}])",
      R"({"b":1,"a":{"d":1,"c":2,"d":{"f":1,"e":[{"h":1,"g":2,"h":3}]}},"a":{"k":{"m":1,"l":2}}})",
      R"("a string alone")",
      "42",
  };
  std::string deep;  // 511 levels, each out of order, each holding the next
  for (int i = 0; i < 511; ++i) deep += R"({"b":)";
  deep += R"("x")";
  // Closes from the inside out, putting "a" after "b" at each level. The innermost object is
  // sorted in place as it ends; the 510 around it each hold a reordered one, so they are only
  // noted, and finish() recurses through them all.
  for (int i = 0; i < 511; ++i) deep += R"(,"a":)" + std::to_string(i) + "}";
  texts.push_back(deep);
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const std::optional<std::string> compact = compact_json_text(text);
    // Stops here on failure, as the next check dereferences the result.
    ASSERT_TRUE(compact.has_value());
    EXPECT_EQ(*compact, nlohmann::json::parse(text).dump());
  }
}

TEST(JsonText, CompactFormOfALargeObjectInReverseOrderWithRepeatedNames) {
  std::string text = "{";
  nlohmann::json expected = nlohmann::json::object();
  // Names repeat every 20,000 steps: "k1" is written for 40001, 20001 and 1, and the member for 1
  // must win. Each value also holds an object out of order, so the outer object takes the noting
  // path instead of being sorted in place.
  for (int i = 50'000; i > 0; --i) {
    const std::string name = "k" + std::to_string(i % 20'000);
    text +=
        (i == 50'000 ? "\"" : ",\"") + name + "\":[" + std::to_string(i) + ",{\"y\":1,\"x\":2}]";
    // Assignment overwrites the earlier value, which matches keeping the last of repeated names.
    expected[name] = nlohmann::json::array({i, {{"x", 2}, {"y", 1}}});
  }
  text += "}";
  const std::optional<std::string> compact = compact_json_text(text);
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(*compact, expected.dump());
}

}  // namespace
}  // namespace vellumar::json_text
