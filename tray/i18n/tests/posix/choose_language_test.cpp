#include "tray/i18n/choose_language.hpp"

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
  std::vector<std::string> arguments;
  // Over the base environment, which names "{home}" as VELLUMAR_HOME and a missing settings file
  // as VELLUMAR_CONFIG, so that no case reads the real user's files; nullopt unsets.
  std::map<std::string, std::optional<std::string>> environment;
  std::map<std::string, std::string> language_files;  // folder ("home", "other") to content
  std::optional<std::string> settings_file;           // written to "{root}/config.toml"
  std::string default_locale;
  Language expected;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
  *out << c.name;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class PickLanguage : public testing::TestWithParam<ChoiceCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellumar-language-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "home");
    fs::create_directory(root_ / "other");
    fs::create_directories(root_ / "data" / "vellumar");
    // resolve_home reads the process's own VELLUMAR_HOME when no home is given, and the default
    // paths follow the process's own XDG variables.
    ASSERT_EQ(unsetenv("VELLUMAR_HOME"), 0);
    ASSERT_EQ(setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", (root_ / "xdg-config").c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }

  std::string expand(const std::string& text) const {
    std::string out = replace_all(text, "{root}", root_.string());
    out = replace_all(out, "{home}", (root_ / "home").string());
    return replace_all(out, "{other}", (root_ / "other").string());
  }

  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  LanguageSources sources(const ChoiceCase& c) {
    for (const auto& [folder, content] : c.language_files) {
      write(root_ / folder / "language.txt", content);
    }
    if (c.settings_file) write(root_ / "config.toml", expand(*c.settings_file));

    environment_ = {{"VELLUMAR_HOME", expand("{home}")},
                    {"VELLUMAR_CONFIG", expand("{root}/missing.toml")}};
    for (const auto& [name, value] : c.environment) {
      if (value) {
        environment_[name] = expand(*value);
      } else {
        environment_.erase(name);
      }
    }
    LanguageSources sources;
    for (const std::string& argument : c.arguments) sources.arguments.push_back(expand(argument));
    sources.environment = [this](const char* name) -> std::optional<NativeString> {
      const auto found = environment_.find(name);
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    };
    sources.default_locale = [locale = c.default_locale] { return locale; };
    return sources;
  }

 private:
  fs::path root_;
  std::map<std::string, std::string> environment_;
};

TEST_P(PickLanguage, TakesTheFirstCandidateInOrder) {
  EXPECT_EQ(pick_language(sources(GetParam())), GetParam().expected);
}

using Env = std::map<std::string, std::optional<std::string>>;
using Files = std::map<std::string, std::string>;
const std::string kUnknownKey = "storage_dir = \"{other}\"\nno_such_key = 1\n";

const ChoiceCase kCases[] = {
    // Each source over the next.
    {"LangOptionOverVariable",
     {"--lang", "fr"},
     Env{{"VELLUMAR_LANG", "de"}, {"LC_ALL", "zh"}},
     Files{{"home", "ja"}},
     {},
     "ja-JP",
     Language::french},
    {"VariableOverFile",
     {},
     Env{{"VELLUMAR_LANG", "de"}, {"LC_ALL", "zh"}},
     Files{{"home", "ja"}},
     {},
     "ja-JP",
     Language::german},
    {"FileOverLocaleVariables",
     {},
     Env{{"LC_ALL", "de"}, {"LC_MESSAGES", "de"}, {"LANG", "de"}},
     Files{{"home", "fr"}},
     {},
     "ja-JP",
     Language::french},
    {"LcAllOverLang",
     {},
     Env{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de"}, {"LANG", "ja_JP.UTF-8"}},
     {},
     {},
     "zh-CN",
     Language::french},
    {"LcMessagesOverLang",
     {},
     Env{{"LC_MESSAGES", "de_DE"}, {"LANG", "ja_JP.UTF-8"}},
     {},
     {},
     "zh-CN",
     Language::german},
    {"LangOverLocale", {}, Env{{"LANG", "ja_JP.UTF-8"}}, {}, {}, "zh-CN", Language::japanese},
    {"LocaleJapanese", {}, {}, {}, {}, "ja-JP", Language::japanese},
    {"LocaleEnglish", {}, {}, {}, {}, "en-US", Language::english},
    {"NothingAtAll", {}, {}, {}, {}, "", Language::english},
    // A recognised candidate that names no language still ends the search.
    {"CLocaleIsEnglish", {}, Env{{"LC_ALL", "C"}, {"LANG", "de"}}, {}, {}, "", Language::english},
    {"UnknownVariableIsEnglish",
     {},
     Env{{"VELLUMAR_LANG", "pt-BR"}},
     Files{{"home", "ja"}},
     {},
     "",
     Language::english},
    {"VariableTagForms", {}, Env{{"VELLUMAR_LANG", "zh-Hans"}}, {}, {}, "", Language::chinese},
    {"VariableLocaleForm",
     {},
     Env{{"VELLUMAR_LANG", "zh_TW.UTF-8"}},
     {},
     {},
     "",
     Language::chinese},
    {"VariableUpperCase", {}, Env{{"VELLUMAR_LANG", "ZH"}}, {}, {}, "", Language::chinese},

    // The --lang option.
    {"EmptyLangOptionIsEnglish",
     {"--lang="},
     Env{{"VELLUMAR_LANG", "de"}},
     Files{{"home", "ja"}},
     {},
     "",
     Language::english},
    {"LangAsLastArgumentClears",
     {"--lang", "fr", "--lang"},
     {},
     Files{{"home", "de"}},
     {},
     "",
     Language::german},
    {"LaterJoinedLangWins", {"--lang", "fr", "--lang=ja"}, {}, {}, {}, "", Language::japanese},
    {"LangAfterDoubleDashIgnored",
     {"--", "--lang", "fr"},
     {},
     Files{{"home", "de"}},
     {},
     "",
     Language::german},
    {"LangNotUnicodePassedOver",
     {"--lang", "fr\xff"},
     Env{{"VELLUMAR_LANG", "ja"}},
     {},
     {},
     "",
     Language::japanese},

    // Variables that are set but unusable.
    {"EmptyVariablePassedOver",
     {},
     Env{{"VELLUMAR_LANG", ""}},
     Files{{"home", "de"}},
     {},
     "",
     Language::german},
    {"VariableNotUnicodePassedOver",
     {},
     Env{{"VELLUMAR_LANG", "fr\xff"}},
     Files{{"home", "de"}},
     {},
     "",
     Language::german},
    {"VariableWithSurrogatePassedOver",
     {},
     Env{{"VELLUMAR_LANG", "fr\xed\xa0\x80"}},
     Files{{"home", "de"}},
     {},
     "",
     Language::german},
    {"EmptyLcAllPassedOver",
     {},
     Env{{"LC_ALL", ""}, {"LANG", "fr_FR"}},
     {},
     {},
     "",
     Language::french},

    // The language file.
    {"FileWithTrailingWhiteSpace",
     {},
     Env{{"LANG", "ja"}},
     Files{{"home", "de\n  "}},
     {},
     "",
     Language::german},
    {"FileWithUnicodeWhiteSpace",
     {},
     Env{{"LANG", "ja"}},
     Files{{"home", "\xe3\x80\x80\xc2\xa0zh\r\n\xe2\x80\xa8"}},
     {},
     "",
     Language::chinese},
    {"FileUpperCaseRefused",
     {},
     Env{{"LANG", "ja"}},
     Files{{"home", "DE"}},
     {},
     "",
     Language::japanese},
    {"FileTagRefused",
     {},
     Env{{"LANG", "ja"}},
     Files{{"home", "de-DE"}},
     {},
     "",
     Language::japanese},
    {"FileNameRefused",
     {},
     Env{{"LANG", "ja"}},
     Files{{"home", "german"}},
     {},
     "",
     Language::japanese},
    {"FileWithByteOrderMarkRefused",
     {},
     Env{{"LANG", "ja"}},
     Files{{"home",
            "\xef\xbb\xbf"
            "de"}},
     {},
     "",
     Language::japanese},
    {"FileNotUtf8Refused",
     {},
     Env{{"LANG", "ja"}},
     Files{{"home", "de\xff"}},
     {},
     "",
     Language::japanese},
    {"FileWhiteFirst16BytesRefused",
     {},
     Env{{"LANG", "ja"}},
     Files{{"home", std::string(16, ' ') + "de\n\n"}},
     {},
     "",
     Language::japanese},
    {"FileCodeEndingAtByte16",
     {},
     Env{{"LANG", "ja"}},
     Files{{"home", std::string(14, ' ') + "de"}},
     {},
     "",
     Language::german},
    {"FileReadOnlyTo16Bytes",
     {},
     Env{{"LANG", "ja"}},
     Files{{"home", std::string(14, ' ') + "de!!"}},
     {},
     "",
     Language::german},

    // Where the language file is sought.
    {"HomeOptionOverVariable",
     {"--home", "{other}"},
     {},
     Files{{"home", "de"}, {"other", "ja"}},
     {},
     "",
     Language::japanese},
    {"StorageDirWithoutHome",
     {"--config", "{root}/config.toml"},
     Env{{"VELLUMAR_HOME", std::nullopt}},
     Files{{"home", "de"}, {"other", "ja"}},
     "storage_dir = \"{other}\"\n",
     "",
     Language::japanese},
    {"HomeVariableOverStorageDir",
     {"--config={root}/config.toml"},
     {},
     Files{{"home", "de"}, {"other", "ja"}},
     "storage_dir = \"{other}\"\n",
     "",
     Language::german},
    {"ConfigOptionOverVariable",
     {"--config", "{root}/config.toml"},
     Env{{"VELLUMAR_HOME", std::nullopt}, {"VELLUMAR_CONFIG", "{root}/missing.toml"}},
     Files{{"other", "ja"}},
     "storage_dir = \"{other}\"\n",
     "",
     Language::japanese},
    {"ConfigVariable",
     {},
     Env{{"VELLUMAR_HOME", std::nullopt}, {"VELLUMAR_CONFIG", "{root}/config.toml"}},
     Files{{"other", "fr"}},
     "storage_dir = \"{other}\"\n",
     "",
     Language::french},
    {"FailedSettingsFallBackToHomeOption",
     {"--config", "{root}/config.toml", "--home", "{home}"},
     Env{{"VELLUMAR_HOME", std::nullopt}},
     Files{{"home", "de"}, {"other", "ja"}},
     kUnknownKey,
     "",
     Language::german},
    {"FailedSettingsFallBackToHomeVariable",
     {"--config", "{root}/config.toml"},
     {},
     Files{{"home", "fr"}, {"other", "ja"}},
     kUnknownKey,
     "",
     Language::french},
    {"FailedSettingsWithoutHomeFallBackToDataFolder",
     {"--config", "{root}/config.toml"},
     Env{{"VELLUMAR_HOME", std::nullopt}},
     Files{{"home", "de"}, {"other", "fr"}, {"data/vellumar", "ja"}},
     kUnknownKey,
     "",
     Language::japanese},
    {"DefaultSettingsWithoutHomeUseDataFolder",
     {},
     Env{{"VELLUMAR_HOME", std::nullopt}, {"VELLUMAR_CONFIG", std::nullopt}},
     Files{{"home", "de"}, {"data/vellumar", "fr"}},
     {},
     "",
     Language::french},
    {"MissingNamedSettingsFallBackToHome",
     {"--config", "{root}/absent/config.toml"},
     {},
     Files{{"home", "zh"}},
     {},
     "",
     Language::chinese},
};

INSTANTIATE_TEST_SUITE_P(Table, PickLanguage, testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

TEST(ReadLanguageFile, NothingFromAMissingFileOrAFolder) {
  std::string pattern = (fs::temp_directory_path() / "vellumar-language-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  EXPECT_EQ(read_language_file(folder), std::nullopt);
  EXPECT_EQ(read_language_file(folder / "absent"), std::nullopt);
  fs::create_directory(folder / "language.txt");
  EXPECT_EQ(read_language_file(folder), std::nullopt);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vellumar::tray::i18n
