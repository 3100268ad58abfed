#pragma once

// Sockets that no child process may hold. On Windows Asio opens every socket inheritable, so a
// program the tray starts with inherited handles would keep our listener, and the port, open
// after we close it. POSIX children get only the descriptors they are given.

#include <boost/asio/ip/tcp.hpp>

namespace vellumar::net {

// Clears the handle's inherit flag on Windows; does nothing elsewhere.
void keep_from_children(boost::asio::ip::tcp::acceptor::native_handle_type socket);

}  // namespace vellumar::net
