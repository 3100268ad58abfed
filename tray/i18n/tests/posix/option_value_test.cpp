#include "tray/i18n/option_value.hpp"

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
  std::optional<NativeString> expected;
};

void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << c.name;
}

class FindOptionValue : public testing::TestWithParam<OptionCase> {};

TEST_P(FindOptionValue, FindsTheLastValueBeforeDoubleDash) {
  const OptionCase& c = GetParam();
  EXPECT_EQ(find_option_value(c.arguments, c.option), c.expected);
}

const OptionCase kCases[] = {
    {"NoArguments", {}, "--lang", std::nullopt},
    {"SeparateValue", {"--lang", "fr"}, "--lang", "fr"},
    {"JoinedValue", {"--lang=fr"}, "--lang", "fr"},
    {"JoinedEmptyValue", {"--lang="}, "--lang", ""},
    {"JoinedValueKeepsLaterEquals", {"--lang=a=b"}, "--lang", "a=b"},
    {"LastOccurrenceWins", {"--lang", "fr", "--lang=ja"}, "--lang", "ja"},
    {"TrailingNameClearsEarlierValue", {"--lang", "fr", "--lang"}, "--lang", std::nullopt},
    {"DoubleDashEndsTheScan", {"--", "--lang", "fr"}, "--lang", std::nullopt},
    {"ValueBeforeDoubleDashStays", {"--lang", "fr", "--", "--lang", "de"}, "--lang", "fr"},
    {"NextArgumentTakenWhateverItHolds", {"--lang", "--"}, "--lang", "--"},
    {"TakenValueIsNotScanned", {"--home", "--home", "x"}, "--home", "--home"},
    // Only the option looked for takes the next argument.
    {"OtherOptionsTakeNothing", {"--lang", "--home", "x"}, "--home", "x"},
    {"NameTakesAnOptionLikeValue", {"--home", "--lang", "--lang=ja"}, "--lang", "--lang=ja"},
    {"LongerNameIsNotAMatch", {"--language=fr", "--langfr"}, "--lang", std::nullopt},
    {"CaseCounts", {"--LANG=fr", "--Lang", "de"}, "--lang", std::nullopt},
    {"SeparateValueNeedNotBeUnicode", {"--home", "/tmp/\xff"}, "--home", "/tmp/\xff"},
    {"JoinedFormMustBeUnicode", {"--home=/tmp/\xff"}, "--home", std::nullopt},
    {"InvalidJoinedFormIsSkipped", {"--home=/a", "--home=/tmp/\xc0\xaf"}, "--home", "/a"},
};

INSTANTIATE_TEST_SUITE_P(Table, FindOptionValue, testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace vellumar::tray::i18n
