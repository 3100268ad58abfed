#include "tray/app/data_dir.hpp"

#include "tray/desktop/cli.hpp"
#include "tray/platform/canonical_path.hpp"

namespace vellumar::tray {

Result<std::filesystem::path> desktop_data_dir(const std::filesystem::path& home) {
  std::error_code error;
  std::filesystem::create_directories(home, error);
  if (error) return Error(DomainError::io(error));
  auto canonical = platform::canonical_path(home);
  if (!canonical) return system_error(canonical.error());
  return std::move(canonical).value();
}

}  // namespace vellumar::tray
