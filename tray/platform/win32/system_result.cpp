/*
 * Wraps the calling thread's last Win32 error.
 */
#include "tray/platform/system_result.hpp"

#include <windows.h>

namespace vellumar::tray::platform {

// Call before any cleanup, which may overwrite that error.
std::error_code last_system_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace vellumar::tray::platform
