#pragma once

#include "tray/platform/system_result.hpp"

#include <filesystem>

namespace vellumar::tray::platform {

// The absolute path of an existing file or folder with every link resolved.
SystemResult<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace vellumar::tray::platform
