#include "tray/platform/canonical_path.hpp"

#include "tray/platform/win32/long_path.hpp"

#include <windows.h>

#include <string>

namespace vellumar::tray::platform {

// The final path of the open file or folder: absolute, links resolved, and kept with its
// extended-length prefix (\\?\), which lifts the length limit for the store beneath it.
// Paths of up to 32,767 units, and the terminator.
constexpr std::size_t kLongestPath = 32768;

SystemResult<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // Backup semantics: needed to open a folder; no access right is asked for.
  const HANDLE file = ::CreateFileW(long_path(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  // Room for the longest path there is at once: Windows reports a short buffer with the size it
  // needs, Wine with ERROR_MORE_DATA and no size.
  std::wstring final_path(kLongestPath, L'\0');
  const DWORD size = ::GetFinalPathNameByHandleW(
      file, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
  if (size == 0 || size >= final_path.size()) {
    const std::error_code error =
        size == 0 ? last_system_error() : std::make_error_code(std::errc::filename_too_long);
    ::CloseHandle(file);
    return error;
  }
  final_path.resize(size);
  ::CloseHandle(file);
  return std::filesystem::path(final_path);
}

}  // namespace vellumar::tray::platform
