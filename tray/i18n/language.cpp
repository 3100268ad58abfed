/*
 * Keeps the process-wide interface language in one atomic cell and maps between languages and
 * their codes. The enum's values double as indices into the code table, so the table's order and
 * the enum's order must stay the same.
 */
#include "tray/i18n/language.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#include "text/ascii.hpp"

namespace vellumar::tray::i18n {
namespace {

constexpr std::array<std::string_view, 5> kCodes{"en", "zh", "ja", "de", "fr"};

// Unset until the first set_language; a plain atomic so readers never see a torn value.
constexpr int kUnset = -1;
std::atomic<int> stored_language{kUnset};

}  // namespace

std::string_view language_code(Language language) {
  return kCodes.at(static_cast<std::size_t>(language));
}

Language normalise_language(std::string_view candidate) {
  const std::string base =
      text::to_ascii_lower(candidate.substr(0, candidate.find_first_of("-.@_")));
  const auto* found = std::find(kCodes.begin(), kCodes.end(), base);
  if (found == kCodes.end()) return Language::english;
  // The position is the enum value: "de_DE.UTF-8" is cut to "de", found at index 3 and returned as
  // Language::german.
  return static_cast<Language>(found - kCodes.begin());
}

bool set_language(Language language) {
  int expected = kUnset;
  // Succeeds only while the cell holds kUnset.
  return stored_language.compare_exchange_strong(expected, static_cast<int>(language));
}

Language current_language() {
  const int value = stored_language.load();
  return value == kUnset ? Language::english : static_cast<Language>(value);
}

}  // namespace vellumar::tray::i18n
