#include "tray/platform/win32/long_path.hpp"

#include <windows.h>

#include <string_view>

namespace vellumar::tray::platform {

std::wstring long_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  // Device (\\.\) and extended (\\?\) paths go to the system as they are, not normalised.
  if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
  // The full path: absolute, "/" made "\", "." and ".." resolved, which the system no longer
  // does behind the prefix. Not limited to MAX_PATH.
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return given;
    if (size < full.size()) {
      full.resize(size);
      break;
    }
    full.resize(size);
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace vellumar::tray::platform
