/*
 * Creates folders through std::filesystem and reports failure as an error code instead of an
 * exception.
 */
#include "tray/platform/directories.hpp"

namespace vellumar::tray::platform {

SystemResult<void> create_directories(const std::filesystem::path& path) {
  std::error_code error;
  // The returned bool is ignored because false can also mean that the folder already existed.
  std::filesystem::create_directories(path, error);
  if (error) return error;
  return boost::outcome_v2::success();
}

}  // namespace vellumar::tray::platform
