#include "tray/i18n/native_text.hpp"

#include <boost/locale/utf.hpp>

#include <cstdlib>
#include <string_view>

namespace vellumar::tray::i18n {
namespace {

bool is_utf8(std::string_view bytes) {
  namespace utf = boost::locale::utf;
  for (auto it = bytes.begin(); it != bytes.end();) {
    const utf::code_point c = utf::utf_traits<char>::decode(it, bytes.end());
    if (c == utf::illegal || c == utf::incomplete) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> to_unicode(const NativeString& value) {
  if (!is_utf8(value)) return std::nullopt;
  return value;
}

std::optional<NativeString> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return NativeString(value);
}

}  // namespace vellumar::tray::i18n
