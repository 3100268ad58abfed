/*
 * Reads files through Win32 handles: open stores a handle in an InputFile, read takes bytes from
 * its current position on, and close releases it.
 */
#include "tray/platform/input_file.hpp"

#include "tray/platform/win32/long_path.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace vellumar::tray::platform {
namespace {

HANDLE as_handle(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

SystemResult<InputFile> InputFile::open(const std::filesystem::path& path) {
  // Others may keep writing, renaming or deleting the file while we read it, as on POSIX.
  const HANDLE file = ::CreateFileW(long_path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_system_error();
  return InputFile(reinterpret_cast<NativeHandle>(file));
}

// The field is reset before the handle is closed, so a second call does nothing.
void InputFile::close() noexcept {
  if (handle_ != kNoHandle) ::CloseHandle(as_handle(std::exchange(handle_, kNoHandle)));
}

// A result shorter than the limit means the file ended; the buffer takes the full limit up front.
SystemResult<std::string> InputFile::read(std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    // ReadFile takes a DWORD count; the cap keeps a larger remainder from being truncated by the
    // cast.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(limit - filled, INT_MAX));
    DWORD got = 0;
    if (!::ReadFile(as_handle(handle_), bytes.data() + filled, chunk, &got, nullptr)) {
      return last_system_error();
    }
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

// A missing parent folder counts too, which Windows reports as ERROR_PATH_NOT_FOUND.
bool is_not_found(const std::error_code& error) {
  if (error.category() != std::system_category()) return false;
  return error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND;
}

}  // namespace vellumar::tray::platform
