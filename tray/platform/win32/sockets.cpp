#include "tray/platform/sockets.hpp"

#include <winsock2.h>

namespace vellumar::tray::platform {

// Windows Sockets 2.2, started once and never cleaned up: sockets live until the process ends.
SystemResult<void> start_socket_layer() {
  static const int started = [] {
    WSADATA data{};
    const int error = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (error != 0) return error;
    if (data.wVersion != MAKEWORD(2, 2)) {
      ::WSACleanup();
      return WSAVERNOTSUPPORTED;
    }
    return 0;
  }();
  if (started != 0) return std::error_code(started, std::system_category());
  return boost::outcome_v2::success();
}

}  // namespace vellumar::tray::platform
