// The catalogue is fixed for the process by the first `tr`, so this program keeps to one story.
#include <gtest/gtest.h>

#include "tray/i18n/catalogue.hpp"
#include "tray/i18n/language.hpp"

namespace vellumar::tray::i18n {
namespace {

TEST(TrBeforeLanguage, KeepsEnglishForTheRestOfTheProcess) {
  ASSERT_EQ(current_language(), Language::english);
  EXPECT_EQ(tr("Quit tray"), "Quit tray");

  ASSERT_TRUE(set_language(Language::german));
  EXPECT_EQ(current_language(), Language::german);
  EXPECT_EQ(tr("Quit tray"), "Quit tray");
  EXPECT_EQ(tr("Vault locked"), "Vault locked");
}

}  // namespace
}  // namespace vellumar::tray::i18n
