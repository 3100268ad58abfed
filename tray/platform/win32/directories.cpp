#include "tray/platform/directories.hpp"

#include "tray/platform/win32/long_path.hpp"

#include <windows.h>

#include <string>

namespace vellumar::tray::platform {
namespace {

bool is_folder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD create_one(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS && is_folder(path)) return ERROR_SUCCESS;
  return error;
}

// `path` in its long form. The standard library's create_directories passes the path on
// unprefixed, where CreateDirectoryW stops at 248 characters, and cannot walk a prefixed one.
DWORD create_long(const std::wstring& path) {
  const DWORD error = create_one(path);
  if (error != ERROR_PATH_NOT_FOUND) return error;
  const std::size_t cut = path.find_last_of(L'\\');
  // Up to the drive or share: nothing left to create.
  if (cut == std::wstring::npos || cut <= path.find(L'\\', 4)) return error;
  if (const DWORD parent = create_long(path.substr(0, cut)); parent != ERROR_SUCCESS) {
    return parent;
  }
  return create_one(path);
}

}  // namespace

SystemResult<void> create_directories(const std::filesystem::path& path) {
  std::wstring wide = long_path(path);
  // A trailing separator names the same folder.
  while (wide.size() > 7 && wide.back() == L'\\') wide.pop_back();
  if (const DWORD error = create_long(wide); error != ERROR_SUCCESS) {
    return std::error_code(static_cast<int>(error), std::system_category());
  }
  return boost::outcome_v2::success();
}

}  // namespace vellumar::tray::platform
