/*
 * Runs pick_language on a table of cases, each with its own arguments, variables, files and
 * default locale in a new temporary folder. The fixture's sources() expands the placeholders,
 * writes the files and returns a LanguageSources whose environment lookup reads a map in the
 * fixture instead of the process. SetUp still changes a few variables of the process itself,
 * because the settings code reads those directly. A last test calls read_language_file alone.
 */
#include "tray/i18n/choose_language.hpp"
#include "tests/support/case_name.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vellumar::tray::i18n {
namespace {

namespace fs = std::filesystem;

// Each case runs in a fresh folder with two storage folders, "home" and "other". "{root}",
// "{home}" and "{other}" in arguments, variables and settings files stand for their paths. The
// application folders lie inside it too: the data folder is "data/vellumar", and the default
// settings file "xdg-config/vellumar/config.toml" does not exist.
struct ChoiceCase {
  std::string name;
  // In command-line order and without the program name; placeholders are expanded in each argument
  // separately.
  std::vector<std::string> arguments;
  // Over the base environment, which names "{home}" as VELLUMAR_HOME and a missing settings file
  // as VELLUMAR_CONFIG, so that no case reads the real user's files; nullopt unsets.
  std::map<std::string, std::optional<std::string>> environment;
  // The key is a path below the root, so "data/vellumar" works as well. The folder must exist
  // already, because only the file language.txt is created in it.
  std::map<std::string, std::string> language_files;  // folder ("home", "other") to content
  // Has an effect only when the case also names it through --config or VELLUMAR_CONFIG. Its
  // storage_dir decides where the language file is sought once VELLUMAR_HOME is unset.
  std::optional<std::string> settings_file;           // written to "{root}/config.toml"
  // Returned as it stands by the default_locale callback, without placeholder expansion.
  std::string default_locale;
  // There is no "nothing found" result: a case without any usable source expects English.
  Language expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the name instead of
// the bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* out) {
  *out << c.name;
}

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty, since an empty text matches at every position and the
// loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// GoogleTest builds a new fixture object for each case, so neither the folder nor the variable map
// carries over from one case to the next.
class PickLanguage : public testing::TestWithParam<ChoiceCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellumar-language-XXXXXX").string();
    // mkdtemp replaces the six X in place, which is why it gets the string's own writable buffer,
    // and creates the folder under the resulting unique name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "home");
    fs::create_directory(root_ / "other");
    // Needs the plural form, as "data" itself does not exist yet.
    fs::create_directories(root_ / "data" / "vellumar");
    // settings::resolve_home reads the process's own VELLUMAR_HOME when no home is given, and the
    // default paths follow the process's own XDG variables.
    ASSERT_EQ(unsetenv("VELLUMAR_HOME"), 0);
    // The final 1 lets setenv replace a value that is already there. With 0, a user's own
    // XDG_DATA_HOME would stay, and the cases that fall back to the data folder would look outside
    // the temporary one.
    ASSERT_EQ(setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", (root_ / "xdg-config").c_str(), 1), 0);
  }
  void TearDown() override {
    // Later tests in the same process must not get default paths inside the folder that is removed
    // below.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }

  // With "/tmp/vellumar-language-a1b2c3" as the root, "--config={root}/config.toml" becomes
  // "--config=/tmp/vellumar-language-a1b2c3/config.toml". Text without a placeholder comes back
  // unchanged.
  std::string expand(const std::string& text) const {
    std::string out = replace_all(text, "{root}", root_.string());
    out = replace_all(out, "{home}", (root_ / "home").string());
    return replace_all(out, "{other}", (root_ / "other").string());
  }

  // Puts the bytes down exactly as given, which the cases with invalid UTF-8 and exact lengths
  // rely on. If the folder is missing, the stream fails without an exception and no file appears.
  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  // Must run before pick_language, since it also creates the files that the choice reads. The
  // returned lookup captures `this`, so the sources must not outlive the fixture.
  LanguageSources sources(const ChoiceCase& c) {
    // Language files are written without expansion; only the settings file may hold placeholders.
    for (const auto& [folder, content] : c.language_files) {
      write(root_ / folder / "language.txt", content);
    }
    if (c.settings_file) write(root_ / "config.toml", expand(*c.settings_file));

    // Assigned anew, then changed by the case's entries below. A case that sets VELLUMAR_HOME to
    // nullopt is left with VELLUMAR_CONFIG alone, plus whatever else it adds.
    environment_ = {{"VELLUMAR_HOME", expand("{home}")},
                    {"VELLUMAR_CONFIG", expand("{root}/missing.toml")}};
    for (const auto& [name, value] : c.environment) {
      if (value) {
        // Goes through operator[], which replaces a base value or adds a new name. An empty text
        // stays in the map, so "set but empty" remains different from "not set".
        environment_[name] = expand(*value);
      } else {
        environment_.erase(name);
      }
    }
    LanguageSources sources;
    for (const std::string& argument : c.arguments) sources.arguments.push_back(expand(argument));
    // Answers from the map alone, so LANG or LC_ALL in the shell that runs the tests cannot change
    // a result.
    sources.environment = [this](const char* name) -> std::optional<NativeString> {
      const auto found = environment_.find(name);
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    };
    // Holds its own copy of the text and so does not depend on the lifetime of `c`.
    sources.default_locale = [locale = c.default_locale] { return locale; };
    return sources;
  }

 private:
  fs::path root_;
  // A member, not a local of sources(), because the lookup reads it after that method has
  // returned.
  std::map<std::string, std::string> environment_;
};

// The table's first group fixes the order: the --lang option, VELLUMAR_LANG, the language file,
// LC_ALL, LC_MESSAGES, LANG and last the default locale. The first usable candidate ends the
// search even if it names no supported language: LC_ALL=C gives English although LANG says "de".
TEST_P(PickLanguage, TakesTheFirstCandidateInOrder) {
  EXPECT_EQ(pick_language(sources(GetParam())), GetParam().expected);
}

using Env = std::map<std::string, std::optional<std::string>>;
using Files = std::map<std::string, std::string>;
// The second key makes loading fail while storage_dir still names an existing folder. The cases
// put a different language there, so picking it up from a refused settings file would show.
const std::string kUnknownKey = "storage_dir = \"{other}\"\nno_such_key = 1\n";

// The sources in a case mostly name different languages, so the result tells which one was used.
// Empty or non-Unicode variables are passed over, but "--lang=" counts and gives English. The
// language file is held to a stricter form than a variable: after trimming Unicode white space it
// must be a bare lower-case code, so "DE" and "de-DE" are refused. Only its first 16 bytes count:
// 14 spaces and "de!!" are read as "de", while 16 spaces before "de" leave nothing.
const ChoiceCase kCases[] = {
    // Each source over the next.
    {.name = "LangOptionOverVariable",
     .arguments = {"--lang", "fr"},
     .environment = Env{{"VELLUMAR_LANG", "de"}, {"LC_ALL", "zh"}},
     .language_files = Files{{"home", "ja"}},
     .settings_file = {},
     .default_locale = "ja-JP",
     .expected = Language::french},
    {.name = "VariableOverFile",
     .arguments = {},
     .environment = Env{{"VELLUMAR_LANG", "de"}, {"LC_ALL", "zh"}},
     .language_files = Files{{"home", "ja"}},
     .settings_file = {},
     .default_locale = "ja-JP",
     .expected = Language::german},
    {.name = "FileOverLocaleVariables",
     .arguments = {},
     .environment = Env{{"LC_ALL", "de"}, {"LC_MESSAGES", "de"}, {"LANG", "de"}},
     .language_files = Files{{"home", "fr"}},
     .settings_file = {},
     .default_locale = "ja-JP",
     .expected = Language::french},
    {.name = "LcAllOverLang",
     .arguments = {},
     .environment = Env{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de"}, {"LANG", "ja_JP.UTF-8"}},
     .language_files = {},
     .settings_file = {},
     .default_locale = "zh-CN",
     .expected = Language::french},
    {.name = "LcMessagesOverLang",
     .arguments = {},
     .environment = Env{{"LC_MESSAGES", "de_DE"}, {"LANG", "ja_JP.UTF-8"}},
     .language_files = {},
     .settings_file = {},
     .default_locale = "zh-CN",
     .expected = Language::german},
    {.name = "LangOverLocale",
     .arguments = {},
     .environment = Env{{"LANG", "ja_JP.UTF-8"}},
     .language_files = {},
     .settings_file = {},
     .default_locale = "zh-CN",
     .expected = Language::japanese},
    {.name = "LocaleJapanese",
     .arguments = {},
     .environment = {},
     .language_files = {},
     .settings_file = {},
     .default_locale = "ja-JP",
     .expected = Language::japanese},
    {.name = "LocaleEnglish",
     .arguments = {},
     .environment = {},
     .language_files = {},
     .settings_file = {},
     .default_locale = "en-US",
     .expected = Language::english},
    {.name = "NothingAtAll",
     .arguments = {},
     .environment = {},
     .language_files = {},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::english},
    // A recognised candidate that names no language still ends the search.
    {.name = "CLocaleIsEnglish",
     .arguments = {},
     .environment = Env{{"LC_ALL", "C"}, {"LANG", "de"}},
     .language_files = {},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::english},
    {.name = "UnknownVariableIsEnglish",
     .arguments = {},
     .environment = Env{{"VELLUMAR_LANG", "pt-BR"}},
     .language_files = Files{{"home", "ja"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::english},
    {.name = "VariableTagForms",
     .arguments = {},
     .environment = Env{{"VELLUMAR_LANG", "zh-Hans"}},
     .language_files = {},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::chinese},
    {.name = "VariableLocaleForm",
     .arguments = {},
     .environment = Env{{"VELLUMAR_LANG", "zh_TW.UTF-8"}},
     .language_files = {},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::chinese},
    {.name = "VariableUpperCase",
     .arguments = {},
     .environment = Env{{"VELLUMAR_LANG", "ZH"}},
     .language_files = {},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::chinese},

    // The --lang option.
    {.name = "EmptyLangOptionIsEnglish",
     .arguments = {"--lang="},
     .environment = Env{{"VELLUMAR_LANG", "de"}},
     .language_files = Files{{"home", "ja"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::english},
    {.name = "LangAsLastArgumentClears",
     .arguments = {"--lang", "fr", "--lang"},
     .environment = {},
     .language_files = Files{{"home", "de"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::german},
    {.name = "LaterJoinedLangWins",
     .arguments = {"--lang", "fr", "--lang=ja"},
     .environment = {},
     .language_files = {},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "LangAfterDoubleDashIgnored",
     .arguments = {"--", "--lang", "fr"},
     .environment = {},
     .language_files = Files{{"home", "de"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::german},
    {.name = "LangNotUnicodePassedOver",
     .arguments = {"--lang", "fr\xff"},
     .environment = Env{{"VELLUMAR_LANG", "ja"}},
     .language_files = {},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::japanese},

    // Variables that are set but unusable.
    {.name = "EmptyVariablePassedOver",
     .arguments = {},
     .environment = Env{{"VELLUMAR_LANG", ""}},
     .language_files = Files{{"home", "de"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::german},
    {.name = "VariableNotUnicodePassedOver",
     .arguments = {},
     .environment = Env{{"VELLUMAR_LANG", "fr\xff"}},
     .language_files = Files{{"home", "de"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::german},
    {.name = "VariableWithSurrogatePassedOver",
     .arguments = {},
     .environment = Env{{"VELLUMAR_LANG", "fr\xed\xa0\x80"}},
     .language_files = Files{{"home", "de"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::german},
    {.name = "EmptyLcAllPassedOver",
     .arguments = {},
     .environment = Env{{"LC_ALL", ""}, {"LANG", "fr_FR"}},
     .language_files = {},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::french},

    // The language file.
    {.name = "FileWithTrailingWhiteSpace",
     .arguments = {},
     .environment = Env{{"LANG", "ja"}},
     .language_files = Files{{"home", "de\n  "}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::german},
    {.name = "FileWithUnicodeWhiteSpace",
     .arguments = {},
     .environment = Env{{"LANG", "ja"}},
     .language_files = Files{{"home", "\xe3\x80\x80\xc2\xa0zh\r\n\xe2\x80\xa8"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::chinese},
    {.name = "FileUpperCaseRefused",
     .arguments = {},
     .environment = Env{{"LANG", "ja"}},
     .language_files = Files{{"home", "DE"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "FileTagRefused",
     .arguments = {},
     .environment = Env{{"LANG", "ja"}},
     .language_files = Files{{"home", "de-DE"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "FileNameRefused",
     .arguments = {},
     .environment = Env{{"LANG", "ja"}},
     .language_files = Files{{"home", "german"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "FileWithByteOrderMarkRefused",
     .arguments = {},
     .environment = Env{{"LANG", "ja"}},
     .language_files = Files{{"home",
                              "\xef\xbb\xbf"
                              "de"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "FileNotUtf8Refused",
     .arguments = {},
     .environment = Env{{"LANG", "ja"}},
     .language_files = Files{{"home", "de\xff"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "FileWhiteFirst16BytesRefused",
     .arguments = {},
     .environment = Env{{"LANG", "ja"}},
     .language_files = Files{{"home", std::string(16, ' ') + "de\n\n"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "FileCodeEndingAtByte16",
     .arguments = {},
     .environment = Env{{"LANG", "ja"}},
     .language_files = Files{{"home", std::string(14, ' ') + "de"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::german},
    {.name = "FileReadOnlyTo16Bytes",
     .arguments = {},
     .environment = Env{{"LANG", "ja"}},
     .language_files = Files{{"home", std::string(14, ' ') + "de!!"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::german},

    // Where the language file is sought.
    {.name = "HomeOptionOverVariable",
     .arguments = {"--home", "{other}"},
     .environment = {},
     .language_files = Files{{"home", "de"}, {"other", "ja"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "StorageDirWithoutHome",
     .arguments = {"--config", "{root}/config.toml"},
     .environment = Env{{"VELLUMAR_HOME", std::nullopt}},
     .language_files = Files{{"home", "de"}, {"other", "ja"}},
     .settings_file = "storage_dir = \"{other}\"\n",
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "HomeVariableOverStorageDir",
     .arguments = {"--config={root}/config.toml"},
     .environment = {},
     .language_files = Files{{"home", "de"}, {"other", "ja"}},
     .settings_file = "storage_dir = \"{other}\"\n",
     .default_locale = "",
     .expected = Language::german},
    {.name = "ConfigOptionOverVariable",
     .arguments = {"--config", "{root}/config.toml"},
     .environment =
         Env{{"VELLUMAR_HOME", std::nullopt}, {"VELLUMAR_CONFIG", "{root}/missing.toml"}},
     .language_files = Files{{"other", "ja"}},
     .settings_file = "storage_dir = \"{other}\"\n",
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "ConfigVariable",
     .arguments = {},
     .environment = Env{{"VELLUMAR_HOME", std::nullopt}, {"VELLUMAR_CONFIG", "{root}/config.toml"}},
     .language_files = Files{{"other", "fr"}},
     .settings_file = "storage_dir = \"{other}\"\n",
     .default_locale = "",
     .expected = Language::french},
    {.name = "FailedSettingsFallBackToHomeOption",
     .arguments = {"--config", "{root}/config.toml", "--home", "{home}"},
     .environment = Env{{"VELLUMAR_HOME", std::nullopt}},
     .language_files = Files{{"home", "de"}, {"other", "ja"}},
     .settings_file = kUnknownKey,
     .default_locale = "",
     .expected = Language::german},
    {.name = "FailedSettingsFallBackToHomeVariable",
     .arguments = {"--config", "{root}/config.toml"},
     .environment = {},
     .language_files = Files{{"home", "fr"}, {"other", "ja"}},
     .settings_file = kUnknownKey,
     .default_locale = "",
     .expected = Language::french},
    {.name = "FailedSettingsWithoutHomeFallBackToDataFolder",
     .arguments = {"--config", "{root}/config.toml"},
     .environment = Env{{"VELLUMAR_HOME", std::nullopt}},
     .language_files = Files{{"home", "de"}, {"other", "fr"}, {"data/vellumar", "ja"}},
     .settings_file = kUnknownKey,
     .default_locale = "",
     .expected = Language::japanese},
    {.name = "DefaultSettingsWithoutHomeUseDataFolder",
     .arguments = {},
     .environment = Env{{"VELLUMAR_HOME", std::nullopt}, {"VELLUMAR_CONFIG", std::nullopt}},
     .language_files = Files{{"home", "de"}, {"data/vellumar", "fr"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::french},
    {.name = "MissingNamedSettingsFallBackToHome",
     .arguments = {"--config", "{root}/absent/config.toml"},
     .environment = {},
     .language_files = Files{{"home", "zh"}},
     .settings_file = {},
     .default_locale = "",
     .expected = Language::chinese},
};

// Turns each row into a test of its own, so one failing case does not stop the others;
// test_support::case_name supplies the names.
INSTANTIATE_TEST_SUITE_P(Table, PickLanguage, testing::ValuesIn(kCases), test_support::case_name);

// Covers a folder without the file, a folder that does not exist and a folder that bears the
// file's name. All three give nullopt, so a caller can go on to its next source.
TEST(ReadLanguageFile, NothingFromAMissingFileOrAFolder) {
  std::string pattern = (fs::temp_directory_path() / "vellumar-language-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  EXPECT_EQ(read_language_file(folder), std::nullopt);
  EXPECT_EQ(read_language_file(folder / "absent"), std::nullopt);
  // On POSIX systems opening a folder for reading can succeed and only the read fails, so this is
  // a different path from a missing file.
  fs::create_directory(folder / "language.txt");
  EXPECT_EQ(read_language_file(folder), std::nullopt);
  // The checks above are EXPECT, not ASSERT, so the folder is removed even after one of them
  // fails.
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vellumar::tray::i18n
