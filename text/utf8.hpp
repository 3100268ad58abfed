#pragma once

// UTF-8 checks shared by every part: path segments, settings text, environment values, URLs.

#include <boost/locale/utf.hpp>

#include <string>
#include <string_view>

namespace vellumar::text {

inline bool is_valid_utf8(std::string_view bytes) noexcept {
  namespace utf = boost::locale::utf;
  for (auto it = bytes.begin(); it != bytes.end();) {
    const utf::code_point c = utf::utf_traits<char>::decode(it, bytes.end());
    if (c == utf::illegal || c == utf::incomplete) return false;
  }
  return true;
}

// The bytes as UTF-8, with each byte that starts no valid sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) {
  namespace utf = boost::locale::utf;
  std::string out;
  out.reserve(bytes.size());
  for (auto it = bytes.begin(); it != bytes.end();) {
    const auto start = it;
    const utf::code_point c = utf::utf_traits<char>::decode(it, bytes.end());
    if (c == utf::illegal || c == utf::incomplete) {
      out += "\xEF\xBF\xBD";
      it = start + 1;
    } else {
      out.append(start, it);
    }
  }
  return out;
}

}  // namespace vellumar::text
