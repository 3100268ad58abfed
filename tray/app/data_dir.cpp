/*
 * Creates the folder before resolving it, so a first run with no folder yet still gets a canonical
 * path; either failure returns early with its own error.
 */
#include "tray/app/data_dir.hpp"

#include "tray/desktop/cli.hpp"
#include "tray/platform/canonical_path.hpp"
#include "tray/platform/directories.hpp"

namespace vellumar::tray::app {

core::Result<std::filesystem::path> desktop_data_dir(const std::filesystem::path& home) {
  if (auto created = platform::create_directories(home); !created) {
    return core::Error(core::DomainError::io(created.error()));
  }
  auto canonical = platform::canonical_path(home);
  if (!canonical) return desktop::system_error(canonical.error());
  return std::move(canonical).value();
}

}  // namespace vellumar::tray::app
