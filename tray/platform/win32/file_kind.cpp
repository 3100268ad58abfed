#include "tray/platform/file_kind.hpp"

#include "tray/platform/win32/long_path.hpp"

#include <windows.h>

namespace vellumar::tray::platform {

bool is_regular_file(const std::filesystem::path& path) {
  // Opening follows links, which the attributes of the path alone would not; backup semantics
  // let a folder open too, so that it can be told apart. No access right is asked for.
  const HANDLE file = ::CreateFileW(long_path(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool found = ::GetFileInformationByHandle(file, &information) != 0 &&
                     ::GetFileType(file) == FILE_TYPE_DISK &&
                     (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  ::CloseHandle(file);
  return found;
}

}  // namespace vellumar::tray::platform
