#pragma once

#include "tray/core/error.hpp"

#include <filesystem>
#include <string_view>

namespace vellumar::tray::desktop {

// File name of the store's program beside a tray installed as "vellumar-tray".
#if defined(_WIN32)
inline constexpr std::string_view kCliFileName = "vellumar.exe";
#else
inline constexpr std::string_view kCliFileName = "vellumar";
#endif

// The store's program for a tray running from tray_executable: the program beside it when the
// tray's stem is "vellumar-tray", otherwise the tray's own executable.
core::Result<std::filesystem::path> locate_cli(const std::filesystem::path& tray_executable);

// The same for the running executable.
core::Result<std::filesystem::path> locate_cli();

}  // namespace vellumar::tray::desktop
