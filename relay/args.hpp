#pragma once

#include <CLI/CLI.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "relay/result.hpp"

#include <iosfwd>
#include <optional>
#include <string_view>

namespace vellumar::relay {

// A literal socket address: "a.b.c.d:port" or "[v6]:port". Host names are never resolved.
struct SocketAddress {
  boost::asio::ip::tcp::endpoint endpoint;
};

std::optional<SocketAddress> parse_socket_address(std::string_view text);
// Lets the command-line parser convert option values.
std::istream& operator>>(std::istream& in, SocketAddress& address);
std::ostream& operator<<(std::ostream& out, const SocketAddress& address);

// The relay's command line.
struct Args {
  SocketAddress listen{
      boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address_v4("127.0.0.1"), 8787}};

  // The command definition, filling `args` when parsed.
  static void command(CLI::App& app, Args& args);
  // The parsed arguments, or the exit status after the parser has written its own text (an
  // error, the help or the version).
  static Result<Args, int> parse(int argc, const char* const* argv);
};

}  // namespace vellumar::relay
