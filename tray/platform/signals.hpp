#pragma once

// How the system's process-wide notices reach the tray. Both calls belong at the start of the
// program, before it starts any thread or child process.

#include "tray/platform/system_result.hpp"

namespace vellumar::tray::platform {

// Children's exits are noticed again, even when the parent that started us ignored them (an
// ignored SIGCHLD is inherited and makes the system reap our children before we can wait).
void restore_default_child_signal();

// From now on the system's requests to end the program (SIGINT, SIGTERM; on Windows the
// console's Ctrl+C, Ctrl+Break, close, log-off and shut-down) no longer end the process at
// once: they end the event loop as the tray's own Quit does. A request that comes before the
// loop runs ends the loop as soon as it starts.
SystemResult<void> catch_quit_signals();

}  // namespace vellumar::tray::platform
