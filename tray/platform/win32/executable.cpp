#include "tray/platform/executable.hpp"

#include <windows.h>

#include <string>

namespace vellumar::tray::platform {

SystemResult<std::filesystem::path> current_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return last_system_error();
    // A cut-off path fills the whole buffer; long paths reach 32,767 units.
    if (size < path.size()) {
      path.resize(size);
      return std::filesystem::path(path);
    }
    if (path.size() >= 32768) return std::make_error_code(std::errc::filename_too_long);
    path.resize(path.size() * 2);
  }
}

}  // namespace vellumar::tray::platform
