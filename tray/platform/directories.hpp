#pragma once

// Folders the tray makes for itself (the data home).

#include "tray/platform/system_result.hpp"

#include <filesystem>

namespace vellumar::tray::platform {

// Creates the folder with every missing parent. A folder that exists already is success; a file
// in its place, or in place of a parent, is an error. On Windows the path may exceed 260
// characters.
SystemResult<void> create_directories(const std::filesystem::path& path);

}  // namespace vellumar::tray::platform
