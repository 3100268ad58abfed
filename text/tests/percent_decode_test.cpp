/*
 * Runs a table of inputs through percent_decode twice, once for each way of treating a stray '%'.
 * The two results agree for well-formed input and differ only where a '%' lacks its two hex
 * digits: refusing then gives no value at all, while keeping leaves that '%' in place and goes on
 * decoding.
 */
#include "text/percent_decode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumar::text {
namespace {

struct DecodeCase {
  const char* name;
  std::string text;
  // Empty optional means refused, which differs from the empty string that empty input decodes to.
  std::optional<std::string> refused_stray;  // what StrayPercent::refuse gives
  std::string kept_stray;                    // what StrayPercent::keep gives
};

TEST(PercentDecode, EscapesDecodeAndAStrayPercentIsRefusedOrKept) {
  // The NUL case gives its length explicitly, as a plain literal would end at the first zero byte.
  // "%2541" gives "%41" because decoding resumes after the escape.
  const DecodeCase cases[] = {
      {.name = "plain", .text = "abc", .refused_stray = "abc", .kept_stray = "abc"},
      {.name = "empty", .text = "", .refused_stray = "", .kept_stray = ""},
      {.name = "either_case",
       .text = "%2f%2F%c3%A9",
       .refused_stray = "//\xc3\xa9",
       .kept_stray = "//\xc3\xa9"},
      {.name = "nul_and_high_bytes",
       .text = "%00%ff",
       .refused_stray = std::string("\0\xff", 2),
       .kept_stray = std::string("\0\xff", 2)},
      {.name = "decoded_percent_is_not_read_again",
       .text = "%2541",
       .refused_stray = "%41",
       .kept_stray = "%41"},
      {.name = "percent_at_the_end",
       .text = "a%",
       .refused_stray = std::nullopt,
       .kept_stray = "a%"},
      {.name = "one_digit_at_the_end",
       .text = "a%4",
       .refused_stray = std::nullopt,
       .kept_stray = "a%4"},
      {.name = "not_hex", .text = "%g1x", .refused_stray = std::nullopt, .kept_stray = "%g1x"},
      {.name = "second_digit_not_hex",
       .text = "%4g",
       .refused_stray = std::nullopt,
       .kept_stray = "%4g"},
      {.name = "stray_before_an_escape",
       .text = "%%41",
       .refused_stray = std::nullopt,
       .kept_stray = "%A"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percent_decode(c.text, StrayPercent::refuse), c.refused_stray);
    EXPECT_EQ(percent_decode(c.text, StrayPercent::keep), c.kept_stray);
  }
}

}  // namespace
}  // namespace vellumar::text
