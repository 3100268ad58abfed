#pragma once

// Where the settings file and the data home are, and "~" in configured paths. Computes paths
// only: nothing here creates, opens or checks a file or folder.

#include "tray/core/error.hpp"
#include "tray/settings/settings.hpp"

#include <filesystem>
#include <optional>

namespace vellumar::tray::settings {

// The configuration folder's "config.toml". Stops the process with "OS configuration directory"
// when the application folders cannot be had.
std::filesystem::path default_config_path();

// The data home: the given home, else VELLUMAR_HOME (even when empty), else storage_dir, else the
// data folder. Stops the process with "OS configuration directory" when it needs the data folder
// and the application folders cannot be had.
std::filesystem::path resolve_home(const Settings& settings,
                                   const std::optional<std::filesystem::path>& home);

// The given home, else the data folder. Does not read VELLUMAR_HOME. Stops the process with
// "OS data directory" when it needs the data folder and the application folders cannot be had.
std::filesystem::path default_data_home(const std::optional<std::filesystem::path>& home);

// A leading "~" (alone, or followed by a slash or backslash) becomes the user's home folder;
// any other path comes back unchanged.
core::Result<std::filesystem::path> expand_home(const std::filesystem::path& path);

}  // namespace vellumar::tray::settings
