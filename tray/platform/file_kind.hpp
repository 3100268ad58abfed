#pragma once

// What a path names, asked of the system.

#include <filesystem>

namespace vellumar::tray::platform {

// Whether the path names a regular file, links followed: a dangling link, a folder and a missing
// file are not one. On Windows the path may exceed 260 characters.
bool is_regular_file(const std::filesystem::path& path);

}  // namespace vellumar::tray::platform
