#include "tray/platform/console.hpp"

namespace vellumar::platform {

// The streams the program was started with are the caller's.
void attach_parent_console() {}

}  // namespace vellumar::platform
