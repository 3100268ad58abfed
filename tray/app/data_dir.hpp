#pragma once

#include "tray/core/error.hpp"

#include <filesystem>

namespace vellumar::tray::app {

// Creates the data home with every missing parent and returns its canonical form: absolute, with
// links resolved. A failure to create is the Io domain error; one to resolve, the system's error.
core::Result<std::filesystem::path> desktop_data_dir(const std::filesystem::path& home);

}  // namespace vellumar::tray::app
