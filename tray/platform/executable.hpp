#pragma once

#include "tray/platform/system_result.hpp"

#include <filesystem>

namespace vellumar::tray::platform {

// Absolute path of the running program's executable file.
SystemResult<std::filesystem::path> current_executable();

}  // namespace vellumar::tray::platform
