#include "tray/platform/canonical_path.hpp"

#include <windows.h>

#include <string>

namespace vellumar::platform {

// The final path of the open file or folder: absolute, links resolved, and kept with its
// extended-length prefix (\\?\), which lifts the length limit for the store beneath it.
SystemResult<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // Backup semantics: needed to open a folder; no access right is asked for.
  const HANDLE file =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetFinalPathNameByHandleW(
        file, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (size == 0) {
      const std::error_code error = last_system_error();
      ::CloseHandle(file);
      return error;
    }
    // Too small a buffer gives the size needed, terminator included.
    if (size < final_path.size()) {
      final_path.resize(size);
      break;
    }
    final_path.resize(size);
  }
  ::CloseHandle(file);
  return std::filesystem::path(final_path);
}

}  // namespace vellumar::platform
