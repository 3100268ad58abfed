#include "tray/platform/allocator.hpp"

namespace vellumar::tray::platform {

// The Windows heap returns large blocks to the system on its own.
void give_large_blocks_back_when_freed() {}

}  // namespace vellumar::tray::platform
