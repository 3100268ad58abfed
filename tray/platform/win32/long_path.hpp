#pragma once

// The form in which a path reaches the system: absolute with the extended-length prefix (\\?\),
// which no 260-character limit applies to, whatever the machine's long-path setting.

#include <filesystem>
#include <string>

namespace vellumar::tray::platform {

// "C:\a\..\b" and "C:/b" become "\\?\C:\b", "\\server\share\x" becomes "\\?\UNC\server\share\x",
// a relative path is made absolute against the current folder first; a path that has the
// prefix already is returned as it is.
std::wstring long_path(const std::filesystem::path& path);

}  // namespace vellumar::tray::platform
