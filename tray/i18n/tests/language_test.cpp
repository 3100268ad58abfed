#include "tray/i18n/language.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace vellumar::tray::i18n {
namespace {

TEST(NormaliseLanguage, KeepsThePartBeforeTheFirstSeparatorWithoutCase) {
  const std::pair<std::string_view, Language> cases[] = {
      {"zh", Language::Chinese},      {"ZH", Language::Chinese},
      {"zh-Hans", Language::Chinese}, {"zh_TW.UTF-8", Language::Chinese},
      {"ja-JP", Language::Japanese},  {"jA", Language::Japanese},
      {"de@euro", Language::German},  {"de_DE.UTF-8@euro", Language::German},
      {"fr.UTF-8", Language::French}, {"FR_fr", Language::French},
      {"en", Language::English},      {"en-US", Language::English},
      {"pt-BR", Language::English},   {"", Language::English},
      {"C", Language::English},       {"POSIX", Language::English},
      {"zhx", Language::English},     {"-zh", Language::English},
      {" zh", Language::English},     {"\xc3\xa9s", Language::English},
  };
  for (const auto& [candidate, expected] : cases) {
    EXPECT_EQ(normalise_language(candidate), expected) << candidate;
  }
}

TEST(LanguageCode, NamesEveryLanguage) {
  EXPECT_EQ(language_code(Language::English), "en");
  EXPECT_EQ(language_code(Language::Chinese), "zh");
  EXPECT_EQ(language_code(Language::Japanese), "ja");
  EXPECT_EQ(language_code(Language::German), "de");
  EXPECT_EQ(language_code(Language::French), "fr");
}

}  // namespace
}  // namespace vellumar::tray::i18n
