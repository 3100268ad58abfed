#pragma once

// UTF-16 for the wide Windows calls, from the UTF-8 text every part keeps. Windows only.

#if defined(_WIN32)

#include <windows.h>

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace vellumar::text {

// Text that is not valid UTF-8 has each bad sequence replaced by U+FFFD.
inline std::wstring to_utf16(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring units(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, units.data(), size);
  return units;
}

}  // namespace vellumar::text

#endif
