#pragma once

// The operating system's known folders for the tray. Each system has its own implementation
// behind these declarations.

#include <filesystem>
#include <optional>

namespace vellumar::tray::platform {

struct AppFolders {
  std::filesystem::path config;  // holds the default settings file
  std::filesystem::path data;    // the default data home
};

// Both folders, or none when either cannot be had.
std::optional<AppFolders> app_folders();

// The user's home folder, for "~" in configured paths.
std::optional<std::filesystem::path> home_folder();

}  // namespace vellumar::tray::platform
