// Host parsing of the WHATWG URL Standard: domains (through UTS #46), IPv4, IPv6, opaque hosts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tray/url/url.hpp"

namespace vellumar::tray::url {

using HostResult = Parsed<Host>;

// `input` is the host as written (UTF-8, possibly percent-encoded), without port.
// `special` tells whether the scheme is special; non-special schemes get opaque hosts.
HostResult parse_host(std::string_view input, bool special);

// Address parsers, exposed for their tests. The IPv6 input is without the brackets.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);  // without brackets

// True when the last dot-separated label (ignoring one trailing dot) is a number, which makes
// the whole host an IPv4 address or an error.
bool ends_in_a_number(std::string_view domain);

}  // namespace vellumar::tray::url
