#pragma once

// UTF-16 for the wide Windows calls, from the UTF-8 text used above the layer.

#include <cstddef>
#include <string>
#include <string_view>

namespace vellumar::tray::platform {

// Text that is not valid UTF-8 has each bad sequence replaced by U+FFFD.
std::wstring widen(std::string_view text);

// At most `max_units` units of `text`, one fewer where the last would be the first half of a
// surrogate pair.
inline std::wstring_view cut_units(std::wstring_view text, std::size_t max_units) {
  if (text.size() <= max_units) return text;
  std::size_t size = max_units;
  if (size > 0 && text[size - 1] >= 0xD800 && text[size - 1] <= 0xDBFF) --size;
  return text.substr(0, size);
}

}  // namespace vellumar::tray::platform
