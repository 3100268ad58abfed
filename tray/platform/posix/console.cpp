#include "tray/platform/console.hpp"

namespace vellumar::tray::platform {

// The streams the program was started with are the caller's.
void attach_parent_console() {}

}  // namespace vellumar::tray::platform
