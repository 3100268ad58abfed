/*
 * Checks the embedded translation catalogues and the code that parses and queries them. The layout
 * tests parse the raw JSON on their own, so a fault in a file shows without going through
 * Catalogue. The later tests load catalogues and compare their answers with a table of expected
 * texts, then feed small hand-written JSON texts to the parser, which has to refuse the malformed
 * ones.
 */
#include "tray/i18n/catalogue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace vellumar::tray::i18n {
namespace {

// A catalogue written back in the one layout every catalogue file keeps: members in file order,
// one per line, two spaces in, raw UTF-8, and no escapes but \n and \".
std::string canonical_layout(const nlohmann::ordered_json& catalogue) {
  // Bytes other than the line feed and the double quote are copied as they are, which keeps UTF-8
  // sequences whole. A backslash would come out bare, so the layout test rules it out in keys and
  // values.
  const auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '"') {
        out += "\\\"";
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, value] : catalogue.items()) {
    // The comma goes before a member, not after it, so the last one has none.
    if (!first) out += ",\n";
    first = false;
    out += "  " + quoted(key) + ": " + quoted(value.get<std::string>());
  }
  return out + "\n}\n";
}

// The set is sorted, so comparing two of them ignores the order of members in the files.
std::set<std::string> keys_of(const nlohmann::ordered_json& catalogue) {
  std::set<std::string> keys;
  for (const auto& [key, value] : catalogue.items()) keys.insert(key);
  return keys;
}

TEST(CatalogueFiles, KeepTheLayoutAndShareOneKeySet) {
  const auto english = nlohmann::ordered_json::parse(embedded_catalogue(Language::english));
  for (const Language language : kLanguages) {
    SCOPED_TRACE(std::string(language_code(language)));
    const std::string_view text = embedded_catalogue(language);
    const auto catalogue = nlohmann::ordered_json::parse(text);
    ASSERT_TRUE(catalogue.is_object());
    for (const auto& [key, value] : catalogue.items()) {
      // Has to be fatal: get<std::string>() below throws on a value of another type.
      ASSERT_TRUE(value.is_string()) << key;
      EXPECT_FALSE(value.get<std::string>().empty()) << key;
      // The parser has already decoded the escapes, so a tab found here was written as \t in the
      // file, an escape canonical_layout never produces.
      for (const std::string& part : {key, value.get<std::string>()}) {
        EXPECT_EQ(part.find_first_of("\\\t\r"), std::string::npos) << "needs an escape: " << key;
      }
    }
    // A duplicate key or a stray escape makes the written-back text differ from the file.
    EXPECT_EQ(canonical_layout(catalogue), text);
    // Fails for a missing key as well as for an extra one.
    EXPECT_EQ(keys_of(catalogue), keys_of(english));
  }
}

TEST(CatalogueFiles, EnglishMapsEachKeyToItself) {
  const auto english = nlohmann::ordered_json::parse(embedded_catalogue(Language::english));
  for (const auto& [key, value] : english.items()) EXPECT_EQ(value, key);
}

TEST(CatalogueFiles, CarryTheHelpTextsOfTheTraysOptions) {
  const Catalogue english = load_catalogue(Language::english);
  const Catalogue german = load_catalogue(Language::german);
  for (const std::string_view help :
       {"Local dashboard port; zero selects an available port.",
        "Start without opening a browser window.",
        "Open a browser window even when configuration disables it."}) {
    EXPECT_EQ(english.translate(help), help);
    // A text that is not a key comes back unchanged, so the English check would pass without the
    // key. This inequality shows that the German catalogue has it.
    EXPECT_NE(german.translate(help), help);
  }
}

// One English key with the texts the four other catalogues must give for it.
struct TrayText {
  std::string_view key;
  std::array<std::string_view, 4> translations;  // zh, ja, de, fr
};

// The special punctuation is spelled out, so a look-alike character cannot slip in.
const TrayText kTrayTexts[] = {
    {"Waiting for Vellumar",
     {"正在等待 Vellumar", "Vellumar を待機中", "Warten auf Vellumar", "En attente de Vellumar"}},
    {"Open status dashboard",
     {"打开状态页", "状態ページを開く", "Statusseite öffnen", "Ouvrir la page de statut"}},
    {"Start daemon", {"启动守护进程", "サービスを開始", "Dienst starten", "Démarrer le service"}},
    {"Quit tray",
     {"退出托盘", "トレイを終了", "Tray beenden", "Quitter l\u2019application de statut"}},
    {"Daemon offline",
     {"守护进程不可用", "サービスはオフライン", "Dienst offline", "Service hors ligne"}},
    {"Setup required",
     {"需要初始化", "初期設定が必要", "Einrichtung erforderlich", "Configuration requise"}},
    {"Vault locked", {"保险库已锁定", "保管庫はロック中", "Tresor gesperrt", "Coffre verrouillé"}},
    {"Vault unlocked",
     {"保险库已解锁", "保管庫はロック解除済み", "Tresor entsperrt", "Coffre déverrouillé"}},
    {"Could not start daemon",
     {"无法启动守护进程", "サービスを開始できません", "Dienst konnte nicht gestartet werden",
      "Impossible de démarrer le service"}},
    {"Could not open browser; try Open status dashboard",
     {"无法打开浏览器\uFF0C请点击\u201C打开状态页\u201D重试",
      "ブラウザーを開けません\u3002状態ページを再度開いてください",
      "Browser konnte nicht geöffnet werden; Statusseite erneut öffnen",
      "Impossible d\u2019ouvrir le navigateur ; réessayez depuis le menu"}},
};

TEST(Translate, TheTraysTextsInEveryLanguage) {
  const Catalogue english = load_catalogue(Language::english);
  // Same order as TrayText::translations, because the loop below uses one index for both.
  const std::array translated{load_catalogue(Language::chinese), load_catalogue(Language::japanese),
                              load_catalogue(Language::german), load_catalogue(Language::french)};
  for (const TrayText& text : kTrayTexts) {
    SCOPED_TRACE(std::string(text.key));
    EXPECT_EQ(english.translate(text.key), text.key);
    for (std::size_t i = 0; i < translated.size(); ++i) {
      EXPECT_EQ(translated[i].translate(text.key), text.translations[i]);
    }
  }
}

TEST(Translate, TextsThatAreNotKeysComeBackAsGiven) {
  for (const Language language : kLanguages) {
    SCOPED_TRACE(std::string(language_code(language)));
    const Catalogue catalogue = load_catalogue(language);
    for (const std::string_view text :
         {"Daemon unavailable", "", "quit tray", "Quit tray ", " Quit tray", "QUIT TRAY"}) {
      // Lookup is exact, so a change of case or a space at either end misses the key "Quit tray".
      // On a miss the result points into the argument and is valid only as long as that text.
      const std::string_view result = catalogue.translate(text);
      EXPECT_EQ(result, text);
      EXPECT_EQ(result.data(), text.data());  // the caller's own text, not a copy
    }
  }
}

TEST(ParseCatalogue, RefusesWhatIsNotAnObjectOfStrings) {
  for (const std::string_view text :
       {"", "{", "[\"Quit tray\"]", "\"Quit tray\"", "{\"Quit tray\": 1}", "{\"Quit tray\": null}",
        "{\"Quit tray\": \"Tray beenden\",}", "{\"a\": \"\xff\"}"}) {
    EXPECT_FALSE(parse_catalogue(text)) << text;
  }
  // Escapes are decoded in keys and values alike: the lookup uses a real line feed, and the result
  // holds a plain double quote.
  const auto parsed = parse_catalogue("{\"Quit tray\": \"Tray beenden\", \"a\\nb\": \"c\\\"d\"}");
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed.value().size(), 2u);
  EXPECT_EQ(parsed.value().translate("a\nb"), "c\"d");
}

// EXPECT_DEATH runs its statement in a child process and matches the pattern against what that
// writes to stderr. The first text is broken JSON; the second is well-formed but holds a number,
// and its message has to name the key.
TEST(ValidatedCatalogueDeathTest, ABrokenCatalogueStopsWithTheParsersError) {
  EXPECT_DEATH(validated_catalogue("{\"Quit tray\": "),
               "validated translation catalog: .*parse error");
  EXPECT_DEATH(validated_catalogue("{\"Quit tray\": 1}"),
               "validated translation catalog: .*Quit tray");
}

}  // namespace
}  // namespace vellumar::tray::i18n
