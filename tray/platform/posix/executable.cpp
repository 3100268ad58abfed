/*
 * Finds the running program's file by reading the link /proc/self/exe, which Linux provides.
 */
#include "tray/platform/executable.hpp"

namespace vellumar::tray::platform {

SystemResult<std::filesystem::path> current_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return error;
  return path;
}

}  // namespace vellumar::tray::platform
