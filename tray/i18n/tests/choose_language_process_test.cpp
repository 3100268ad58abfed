// choose_language reads the process's own environment and stores its pick once, so this program
// keeps to one story.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/i18n/choose_language.hpp"
#include "tray/i18n/language.hpp"

namespace vellumar::tray::i18n {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kVariables = {"VELLUMAR_HOME", "VELLUMAR_CONFIG", "VELLUMAR_LANG"};

// The settings path names a file that is not created in the temporary folder, so the language
// under test comes from the arguments or from VELLUMAR_LANG.
test_support::Variables variables(const fs::path& home, const std::string& language) {
  return {{"VELLUMAR_HOME", platform::path_to_utf8(home)},
          {"VELLUMAR_CONFIG", platform::path_to_utf8(home / "missing.toml")},
          {"VELLUMAR_LANG", language}};
}

// The option says German and the variable Japanese, so the first check shows the option winning.
// The second call has no option to find, yet German stays stored.
TEST(ChooseLanguage, StoresThePickFromTheProcessOnce) {
  const test_support::TempFolder home("vellumar-language");
  const test_support::ScopedEnvironment environment(kVariables, variables(home.path(), "ja"));

  // Going through a path turns the UTF-8 text into the platform's native string type.
  choose_language(std::vector<NativeString>{platform::path_from_utf8("--lang=de").native()});
  EXPECT_EQ(current_language(), Language::german);

  // The first pick stays, whatever a later call finds.
  choose_language(std::vector<NativeString>{});
  EXPECT_EQ(current_language(), Language::german);
}

// Looks at what pick_language returns, not at current_language(), so a language stored by the test
// above has no influence.
TEST(ChooseLanguage, ReadsTheProcessEnvironment) {
  const test_support::TempFolder home("vellumar-language");
  const test_support::ScopedEnvironment environment(kVariables, variables(home.path(), "fr_FR"));

  const LanguageSources sources{.arguments = {},
                                .environment = platform::environment_variable,
                                .default_locale = [] { return std::string(); }};
  EXPECT_EQ(pick_language(sources), Language::french);
}

}  // namespace
}  // namespace vellumar::tray::i18n
