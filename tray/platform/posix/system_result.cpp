/*
 * Copies errno, so call it before another call overwrites that.
 */
#include "tray/platform/system_result.hpp"

#include <cerrno>

namespace vellumar::tray::platform {

std::error_code last_system_error() {
  return {errno, std::system_category()};
}

}  // namespace vellumar::tray::platform
