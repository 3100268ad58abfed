#include "tray/platform/descriptor_limit.hpp"

namespace vellumar::platform {

// Handles and sockets have no per-process limit to raise.
void raise_descriptor_limit() {}

}  // namespace vellumar::platform
