// The language and the catalogue are set once per process, so this program keeps to one story.
#include <gtest/gtest.h>

#include <string>

#include "tray/i18n/catalogue.hpp"
#include "tray/i18n/language.hpp"

namespace vellumar::tray::i18n {
namespace {

TEST(TrGerman, TranslatesByExactMatch) {
  ASSERT_TRUE(set_language(Language::german));
  EXPECT_EQ(tr("Quit tray"), "Tray beenden");
  EXPECT_EQ(tr("Could not start daemon"), "Dienst konnte nicht gestartet werden");

  const std::string lower = "quit tray";
  EXPECT_EQ(tr(lower).data(), lower.data());
  EXPECT_EQ(tr("Quit tray "), "Quit tray ");
  EXPECT_EQ(tr("Daemon unavailable"), "Daemon unavailable");
  EXPECT_EQ(tr(""), "");

  // A later language changes neither the cell nor the loaded catalogue.
  EXPECT_FALSE(set_language(Language::french));
  EXPECT_EQ(current_language(), Language::german);
  EXPECT_EQ(tr("Quit tray"), "Tray beenden");
}

}  // namespace
}  // namespace vellumar::tray::i18n
