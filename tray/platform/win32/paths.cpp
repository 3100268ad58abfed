#include "tray/platform/paths.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

namespace vellumar::tray::platform {
namespace {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr) folder = std::filesystem::path(path);
  // Freed even after a failure, which may still hand out a buffer.
  ::CoTaskMemFree(path);
  return folder;
}

const std::filesystem::path kProject = std::filesystem::path(L"vellumar") / L"vellumar";

}  // namespace

std::optional<AppFolders> app_folders() {
  auto roaming = known_folder(FOLDERID_RoamingAppData);
  auto local = known_folder(FOLDERID_LocalAppData);
  if (!roaming || !local) return std::nullopt;
  return AppFolders{*roaming / kProject / L"config", *local / kProject / L"data"};
}

std::optional<std::filesystem::path> home_folder() {
  return known_folder(FOLDERID_Profile);
}

}  // namespace vellumar::tray::platform
