#include "net/socket_inheritance.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vellumar::net {

void keep_from_children(
    [[maybe_unused]] boost::asio::ip::tcp::acceptor::native_handle_type socket) {
#if defined(_WIN32)
  // A socket is a handle; failing leaves it as it was, which only a child could notice.
  const SOCKET handle = socket;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
#endif
}

}  // namespace vellumar::net
