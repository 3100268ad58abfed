#pragma once

// The tray's interface language: chosen once at start, then read from anywhere.

#include <array>
#include <cstdint>
#include <string_view>

namespace vellumar::tray::i18n {

enum class Language : std::uint8_t {
  english = 0,
  chinese = 1,
  japanese = 2,
  german = 3,
  french = 4
};

inline constexpr std::array kLanguages{Language::english, Language::chinese, Language::japanese,
                                       Language::german, Language::french};

// The two-letter code: "en", "zh", "ja", "de" or "fr".
std::string_view language_code(Language language);

// Maps a language tag or POSIX locale name such as "zh-Hans", "fr_FR.UTF-8" or "de@euro" to a
// language: the part before the first '-', '.', '@' or '_', compared without ASCII case.
// Anything unrecognised, the empty text included, is English.
Language normalise_language(std::string_view candidate);

// Stores the process's language unless one is stored already; returns whether this call stored it.
// Safe from any thread.
bool set_language(Language language);

// The stored language, or English while none is stored.
Language current_language();

}  // namespace vellumar::tray::i18n
