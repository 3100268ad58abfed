#include "relay/args.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vellumar::relay {
namespace {

struct AddressCase {
  std::string text;
  std::optional<std::string> endpoint;  // as written back; nullopt when refused
};

// Only literal socket addresses: dotted IPv4 or bracketed IPv6, a colon and a decimal port.
TEST(ListenAddress, OnlyLiteralSocketAddresses) {
  const std::vector<AddressCase> cases = {
      {"0.0.0.0:9000", "0.0.0.0:9000"},
      {"127.0.0.1:8787", "127.0.0.1:8787"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"127.0.0.1:65535", "127.0.0.1:65535"},
      {"127.0.0.1:08787", "127.0.0.1:8787"},
      {"[::1]:8787", "[::1]:8787"},
      {"[::]:80", "[::]:80"},
      {"[::ffff:1.2.3.4]:80", "[::ffff:1.2.3.4]:80"},
      {"localhost:8787", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {":8787", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:4294967376", std::nullopt},
      {"127.0.0.1:+80", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"127.0.0.1:80 ", std::nullopt},
      {" 127.0.0.1:80", std::nullopt},
      {"127.1:80", std::nullopt},
      {"1.2.3.4.5:80", std::nullopt},
      {"0127.0.0.1:80", std::nullopt},
      {"0x7f.0.0.1:80", std::nullopt},
      {"::1:8787", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[::1]80", std::nullopt},
      {"[::1]]:80", std::nullopt},
      {"[1.2.3.4]:80", std::nullopt},
      {"[fe80::1%eth0]:80", std::nullopt},
      {"[localhost]:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<SocketAddress> parsed = parse_socket_address(c.text);
    ASSERT_EQ(parsed.has_value(), c.endpoint.has_value());
    if (!parsed) continue;
    std::ostringstream written;
    written << *parsed;
    EXPECT_EQ(written.str(), *c.endpoint);
  }
}

}  // namespace
}  // namespace vellumar::relay
