#include "tray/platform/sockets.hpp"

namespace vellumar::tray::platform {

// Sockets need no start-up on POSIX systems.
SystemResult<void> start_socket_layer() {
  return boost::outcome_v2::success();
}

}  // namespace vellumar::tray::platform
