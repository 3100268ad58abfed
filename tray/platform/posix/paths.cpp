#include "tray/platform/paths.hpp"

#include <cstdlib>
#include <string_view>

namespace vellumar::tray::platform {
namespace {

// A folder named by the environment: only a set, absolute value counts (the XDG rule: relative
// values are ignored).
std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// $XDG_..._HOME, else the home folder followed by the fallback.
std::optional<std::filesystem::path> xdg_folder(const char* variable, std::string_view fallback) {
  if (auto folder = absolute_from_env(variable)) return folder;
  if (auto home = home_folder()) return *home / fallback;
  return std::nullopt;
}

}  // namespace

std::optional<AppFolders> app_folders() {
  auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
  auto data = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (!config || !data) return std::nullopt;
  return AppFolders{*config / "vellumar", *data / "vellumar"};
}

std::optional<std::filesystem::path> home_folder() {
  return absolute_from_env("HOME");
}

}  // namespace vellumar::tray::platform
