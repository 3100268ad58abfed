/*
 * Checks find_option_value against a table of argument lists, each with the option looked for and
 * the value expected back. Every row runs as a test of its own through one shared body, which
 * compares the result with the row's expectation. The narrow literals and raw bytes such as \xff
 * rely on NativeString being made of bytes, as it is on POSIX systems.
 */
#include "tray/i18n/option_value.hpp"
#include "tests/support/case_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vellumar::tray::i18n {
namespace {

struct OptionCase {
  std::string name;
  std::vector<NativeString> arguments;
  std::string option;
  // Nothing differs from an empty value: "--lang=" yields "", while "--lang" as the last argument
  // yields nothing, even after an earlier "fr".
  std::optional<NativeString> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << c.name;
}

class FindOptionValue : public testing::TestWithParam<OptionCase> {};

TEST_P(FindOptionValue, FindsTheLastValueBeforeDoubleDash) {
  const OptionCase& c = GetParam();
  EXPECT_EQ(find_option_value(c.arguments, c.option), c.expected);
}

// A taken value is kept whole: in {"--home", "--lang", "--lang=ja"} the bare "--lang" takes the
// next argument, so the result is "--lang=ja" and not "ja".
const OptionCase kCases[] = {
    {.name = "NoArguments", .arguments = {}, .option = "--lang", .expected = std::nullopt},
    {.name = "SeparateValue", .arguments = {"--lang", "fr"}, .option = "--lang", .expected = "fr"},
    {.name = "JoinedValue", .arguments = {"--lang=fr"}, .option = "--lang", .expected = "fr"},
    {.name = "JoinedEmptyValue", .arguments = {"--lang="}, .option = "--lang", .expected = ""},
    {.name = "JoinedValueKeepsLaterEquals",
     .arguments = {"--lang=a=b"},
     .option = "--lang",
     .expected = "a=b"},
    {.name = "LastOccurrenceWins",
     .arguments = {"--lang", "fr", "--lang=ja"},
     .option = "--lang",
     .expected = "ja"},
    {.name = "TrailingNameClearsEarlierValue",
     .arguments = {"--lang", "fr", "--lang"},
     .option = "--lang",
     .expected = std::nullopt},
    {.name = "DoubleDashEndsTheScan",
     .arguments = {"--", "--lang", "fr"},
     .option = "--lang",
     .expected = std::nullopt},
    {.name = "ValueBeforeDoubleDashStays",
     .arguments = {"--lang", "fr", "--", "--lang", "de"},
     .option = "--lang",
     .expected = "fr"},
    {.name = "NextArgumentTakenWhateverItHolds",
     .arguments = {"--lang", "--"},
     .option = "--lang",
     .expected = "--"},
    {.name = "TakenValueIsNotScanned",
     .arguments = {"--home", "--home", "x"},
     .option = "--home",
     .expected = "--home"},
    // Only the option looked for takes the next argument.
    {.name = "OtherOptionsTakeNothing",
     .arguments = {"--lang", "--home", "x"},
     .option = "--home",
     .expected = "x"},
    {.name = "NameTakesAnOptionLikeValue",
     .arguments = {"--home", "--lang", "--lang=ja"},
     .option = "--lang",
     .expected = "--lang=ja"},
    {.name = "LongerNameIsNotAMatch",
     .arguments = {"--language=fr", "--langfr"},
     .option = "--lang",
     .expected = std::nullopt},
    {.name = "CaseCounts",
     .arguments = {"--LANG=fr", "--Lang", "de"},
     .option = "--lang",
     .expected = std::nullopt},
    {.name = "SeparateValueNeedNotBeUnicode",
     .arguments = {"--home", "/tmp/\xff"},
     .option = "--home",
     .expected = "/tmp/\xff"},
    {.name = "JoinedFormMustBeUnicode",
     .arguments = {"--home=/tmp/\xff"},
     .option = "--home",
     .expected = std::nullopt},
    {.name = "InvalidJoinedFormIsSkipped",
     .arguments = {"--home=/a", "--home=/tmp/\xc0\xaf"},
     .option = "--home",
     .expected = "/a"},
};

// The last argument makes each test's name from its row; GoogleTest needs these names to be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, FindOptionValue, testing::ValuesIn(kCases),
                         test_support::case_name);

}  // namespace
}  // namespace vellumar::tray::i18n
