#pragma once

#include <cstdint>

namespace vellumar::tray::platform {

// An open system object: a file descriptor (or a process id) on POSIX, a HANDLE on Windows. Wide
// enough for either, so the interfaces above the layer are the same on every system.
using NativeHandle = std::intptr_t;

// Holds no object. Neither system hands this value out for a pipe, a file or a child process.
inline constexpr NativeHandle kNoHandle = -1;

}  // namespace vellumar::tray::platform
