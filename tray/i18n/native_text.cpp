/*
 * Checks native text for valid UTF-8 and reads environment variables, keeping a variable set to
 * nothing apart from one that is not set.
 */
#include "tray/i18n/native_text.hpp"
#include "text/utf8.hpp"

#include <cstdlib>
#include <string_view>

namespace vellumar::tray::i18n {
std::optional<std::string> to_unicode(const NativeString& value) {
  if (!text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::optional<NativeString> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return NativeString(value);
}

}  // namespace vellumar::tray::i18n
