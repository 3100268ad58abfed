#include "tray/platform/descriptor_limit.hpp"

namespace vellumar::tray::platform {

// Handles and sockets have no per-process limit to raise.
void raise_descriptor_limit() {}

}  // namespace vellumar::tray::platform
