#pragma once

// Between the console's quit requests and the event loop (Windows only).

#include <windows.h>

namespace vellumar::tray::platform {

// An auto-reset event that a quit request sets, or null before catch_quit_signals has run.
HANDLE quit_signal_event();

}  // namespace vellumar::tray::platform
