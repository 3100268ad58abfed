#pragma once

#include <string>

namespace vellumar::tray::platform {

// Names the calling thread for debuggers and process lists. Best effort: a name the system
// refuses (on Linux, longer than 15 bytes) leaves the thread unnamed.
void name_current_thread(const std::string& name);

}  // namespace vellumar::tray::platform
