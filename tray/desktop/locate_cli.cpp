#include "tray/desktop/locate_cli.hpp"

#include "tray/desktop/cli.hpp"
#include "tray/platform/executable.hpp"
#include "tray/platform/file_kind.hpp"

namespace vellumar::tray::desktop {

core::Result<std::filesystem::path> locate_cli(const std::filesystem::path& tray_executable) {
  if (tray_executable.stem() != "vellumar-tray") return tray_executable;
  std::filesystem::path cli = tray_executable.parent_path() / kCliFileName;
  // Follows links: a dangling link or a link to a folder is refused like a missing file.
  if (!platform::is_regular_file(cli)) {
    return core::Error("Keep the Vellumar CLI beside the tray executable");
  }
  return cli;
}

core::Result<std::filesystem::path> locate_cli() {
  auto executable = platform::current_executable();
  if (!executable) return system_error(executable.error());
  return locate_cli(executable.value());
}

}  // namespace vellumar::tray::desktop
