#pragma once

// Standard output and error of the tray, which on Windows is a graphical program without a
// console of its own.

namespace vellumar::tray::platform {

// Call before the first write to standard output or error. On Windows a graphical program has
// only the streams its caller redirected; each one it lacks is connected to the console of the
// program that started it, if that has one, so --help typed at a prompt shows there. Redirected
// streams are left as they are. Nothing to do on POSIX systems.
void attach_parent_console();

}  // namespace vellumar::tray::platform
