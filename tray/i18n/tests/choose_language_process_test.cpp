// choose_language reads the process's own environment and stores its pick once, so this program
// keeps to one story.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tray/i18n/choose_language.hpp"
#include "tray/i18n/language.hpp"

namespace vellumar::tray::i18n {
namespace {

namespace fs = std::filesystem;

TEST(ChooseLanguage, StoresThePickFromTheProcessOnce) {
  std::string pattern = (fs::temp_directory_path() / "vellumar-language-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  ASSERT_EQ(setenv("VELLUMAR_HOME", home.c_str(), 1), 0);
  ASSERT_EQ(setenv("VELLUMAR_CONFIG", (home / "missing.toml").c_str(), 1), 0);
  ASSERT_EQ(setenv("VELLUMAR_LANG", "ja", 1), 0);

  choose_language(std::vector<NativeString>{"--lang=de"});
  EXPECT_EQ(current_language(), Language::German);

  // The first pick stays, whatever a later call finds.
  choose_language(std::vector<NativeString>{});
  EXPECT_EQ(current_language(), Language::German);
  fs::remove_all(home);
}

TEST(ChooseLanguage, ReadsTheProcessEnvironment) {
  std::string pattern = (fs::temp_directory_path() / "vellumar-language-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path home = pattern;
  ASSERT_EQ(setenv("VELLUMAR_HOME", home.c_str(), 1), 0);
  ASSERT_EQ(setenv("VELLUMAR_CONFIG", (home / "missing.toml").c_str(), 1), 0);
  ASSERT_EQ(setenv("VELLUMAR_LANG", "fr_FR", 1), 0);

  const LanguageSources sources{.arguments = {},
                                .environment = platform::environment_variable,
                                .default_locale = [] { return std::string(); }};
  EXPECT_EQ(pick_language(sources), Language::French);
  fs::remove_all(home);
}

}  // namespace
}  // namespace vellumar::tray::i18n
