#pragma once

// Picks the interface language once at start, before the command line is parsed.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tray/i18n/language.hpp"
#include "tray/i18n/native_text.hpp"

namespace vellumar::tray::i18n {

// Where the language can come from; tests substitute their own.
struct LanguageSources {
  std::vector<NativeString> arguments;  // without the program name
  EnvironmentLookup environment;
  std::function<std::string()> default_locale;  // the user's default locale name
};

// The code pinned by the file "language.txt" in `storage_dir`: at most its first 16 bytes, valid
// UTF-8, which after trimming Unicode white space are exactly "en", "zh", "ja", "de" or "fr".
// Anything else, a missing or unreadable file included, gives nothing.
std::optional<std::string> read_language_file(const std::filesystem::path& storage_dir);

// The language the sources pick, in this order: --lang (even when empty), VELLUMAR_LANG, the
// language file in the storage directory, LC_ALL, LC_MESSAGES, LANG, the default locale. Values
// that are not valid Unicode, and empty variables, are passed over. Never fails: every problem
// only removes a candidate, and the fallback is English.
Language pick_language(const LanguageSources& sources);

// Picks the language from the process's arguments (without the program name), environment and
// default locale, and stores it unless a language is stored already.
void choose_language(std::span<const NativeString> arguments);

}  // namespace vellumar::tray::i18n
