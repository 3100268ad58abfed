/*
 * Turns the command line into an Args value or an exit status. Args::parse sets up the parser
 * through command(); the --listen value is then converted by operator>>, which relies on
 * parse_socket_address. A text refused there fails the stream, which the parser reports as an
 * exception that Args::parse catches.
 */
#include "relay/args.hpp"

#include <boost/asio/ip/address.hpp>

#include "console/write.hpp"
#include "text/port.hpp"

#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

namespace vellumar::relay {

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  boost::system::error_code error;
  if (text.starts_with('[')) {
    // Searching for "]:" keeps the address's own colons out of the split: in "[::1]:80" it is
    // found at 4, giving the host "::1" and the port text "80".
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    const std::string host{text.substr(1, close - 1)};
    // A zone index ("%eth0") is not part of a literal socket address here.
    if (host.find('%') != std::string::npos) return std::nullopt;
    const auto address = boost::asio::ip::make_address_v6(host, error);
    const auto port = text::parse_port(text.substr(close + 2));
    if (error || !port) return std::nullopt;
    return SocketAddress{{address, *port}};
  }
  // An IPv6 address without brackets also lands here: "::1:80" splits into "::1" and "80", and the
  // host then fails as IPv4.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host{text.substr(0, colon)};
  const auto address = boost::asio::ip::make_address_v4(host, error);
  const auto port = text::parse_port(text.substr(colon + 1));
  // Only the dotted quad: Windows' parser also takes forms such as "127.1" and "0x7f.0.0.1".
  if (error || !port || address.to_string() != host) return std::nullopt;
  return SocketAddress{{address, *port}};
}

std::istream& operator>>(std::istream& in, SocketAddress& address) {
  // Reads to the end of the stream, blanks included, where extracting a string would stop at the
  // first blank and leave the rest unexamined.
  const std::string text{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  if (auto parsed = parse_socket_address(text)) {
    address = *parsed;
  } else {
    // `address` keeps its earlier value on failure.
    in.setstate(std::ios::failbit);
  }
  return in;
}

std::ostream& operator<<(std::ostream& out, const SocketAddress& address) {
  return out << address.endpoint;
}

void Args::command(CLI::App& app, Args& args) {
  app.name("vellumar-relay");
  app.description("Memory-only encrypted packet relay. Terminate TLS at a reverse proxy.");
  app.set_version_flag("-V,--version", "vellumar-relay " VELLUMAR_RELAY_VERSION);
  // default_str only sets the text shown in the help. The default in force is the initialiser of
  // Args::listen, so the two must be changed together.
  app.add_option("--listen", args.listen, "Address to bind")
      ->type_name("LISTEN")
      ->default_str("127.0.0.1:8787");
}

Result<Args, int> Args::parse(int argc, const char* const* argv) {
  Args args;
  CLI::App app;
  // The option refers to args.listen directly, so `args` must stay in place until parsing is done.
  command(app, args);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::ostringstream output;
    std::ostringstream errors;
    // Help and version requests arrive as exceptions too; for them the status is 0.
    const int status = app.exit(error, output, errors);
    console::write(console::Stream::output, output.str());
    console::write(console::Stream::error, errors.str());
    return status;
  }
  return args;
}

}  // namespace vellumar::relay
