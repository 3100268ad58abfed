#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "net/http2_connection.hpp"

namespace vellumar::net::detail {

// Resets streams that miss their deadlines (which frees what they hold) and, once no stream has
// been open for the idle time, ends the connection with GOAWAY. Runs until the connection is
// finished; c.watch wakes it to look again.
boost::asio::awaitable<void> watch_deadlines(std::shared_ptr<H2Connection> c);

}  // namespace vellumar::net::detail
