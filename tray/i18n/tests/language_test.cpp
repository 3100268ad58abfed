/*
 * Checks both directions of the mapping, from locale text to a language and from a language to its
 * code.
 */
#include "tray/i18n/language.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace vellumar::tray::i18n {
namespace {

TEST(NormaliseLanguage, KeepsThePartBeforeTheFirstSeparatorWithoutCase) {
  // Several rows must fall to English: "zhx", because the part before the separator has to match
  // as a whole; "-zh", because that part is empty; and " zh", because white space is not trimmed.
  const std::pair<std::string_view, Language> cases[] = {
      {"zh", Language::chinese},      {"ZH", Language::chinese},
      {"zh-Hans", Language::chinese}, {"zh_TW.UTF-8", Language::chinese},
      {"ja-JP", Language::japanese},  {"jA", Language::japanese},
      {"de@euro", Language::german},  {"de_DE.UTF-8@euro", Language::german},
      {"fr.UTF-8", Language::french}, {"FR_fr", Language::french},
      {"en", Language::english},      {"en-US", Language::english},
      {"pt-BR", Language::english},   {"", Language::english},
      {"C", Language::english},       {"POSIX", Language::english},
      {"zhx", Language::english},     {"-zh", Language::english},
      {" zh", Language::english},     {"\xc3\xa9s", Language::english},
  };
  for (const auto& [candidate, expected] : cases) {
    EXPECT_EQ(normalise_language(candidate), expected) << candidate;
  }
}

// The codes are spelled out here, so reordering the enum or the code table alone fails.
TEST(LanguageCode, NamesEveryLanguage) {
  EXPECT_EQ(language_code(Language::english), "en");
  EXPECT_EQ(language_code(Language::chinese), "zh");
  EXPECT_EQ(language_code(Language::japanese), "ja");
  EXPECT_EQ(language_code(Language::german), "de");
  EXPECT_EQ(language_code(Language::french), "fr");
}

}  // namespace
}  // namespace vellumar::tray::i18n
