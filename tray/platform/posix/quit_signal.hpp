#pragma once

// Between the quit signals and the event loop (POSIX only).

namespace vellumar::tray::platform {

// The read end of the pipe that a quit signal writes a byte into, or -1 before
// catch_quit_signals has run. Non-blocking.
int quit_signal_descriptor();

}  // namespace vellumar::tray::platform
