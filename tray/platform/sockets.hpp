#pragma once

#include "tray/platform/system_result.hpp"

namespace vellumar::tray::platform {

// Starts the system's socket layer once per process, before the first socket is made; later
// calls return the first call's outcome.
SystemResult<void> start_socket_layer();

}  // namespace vellumar::tray::platform
