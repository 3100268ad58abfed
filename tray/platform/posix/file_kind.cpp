/*
 * Asks std::filesystem whether a path leads to a regular file.
 */
#include "tray/platform/file_kind.hpp"

namespace vellumar::tray::platform {

bool is_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  // A failed query gives false, and its error is dropped.
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace vellumar::tray::platform
