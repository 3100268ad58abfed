/*
 * Runs parse_socket_address over one table of accepted and refused texts, and writes each accepted
 * result back out to compare it with the expected text. Going through the stream operator checks
 * address and port together. The rows share a single test, so a wrong accept or refusal ends the
 * whole run.
 */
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
  // Ports are tried at their edges: 0 and 65535 pass, 65536 does not. 4294967376 is 2^32 + 80,
  // which would look like port 80 if a 32-bit number wrapped. A leading zero is fine in a port,
  // where 08787 comes back as 8787, but not in an IPv4 part such as 0127.
  const std::vector<AddressCase> cases = {
      {.text = "0.0.0.0:9000", .endpoint = "0.0.0.0:9000"},
      {.text = "127.0.0.1:8787", .endpoint = "127.0.0.1:8787"},
      {.text = "127.0.0.1:0", .endpoint = "127.0.0.1:0"},
      {.text = "127.0.0.1:65535", .endpoint = "127.0.0.1:65535"},
      {.text = "127.0.0.1:08787", .endpoint = "127.0.0.1:8787"},
      {.text = "[::1]:8787", .endpoint = "[::1]:8787"},
      {.text = "[::]:80", .endpoint = "[::]:80"},
      {.text = "[::ffff:1.2.3.4]:80", .endpoint = "[::ffff:1.2.3.4]:80"},
      {.text = "localhost:8787", .endpoint = std::nullopt},
      {.text = "127.0.0.1", .endpoint = std::nullopt},
      {.text = "127.0.0.1:", .endpoint = std::nullopt},
      {.text = ":8787", .endpoint = std::nullopt},
      {.text = "127.0.0.1:65536", .endpoint = std::nullopt},
      {.text = "127.0.0.1:4294967376", .endpoint = std::nullopt},
      {.text = "127.0.0.1:+80", .endpoint = std::nullopt},
      {.text = "127.0.0.1:-1", .endpoint = std::nullopt},
      {.text = "127.0.0.1:80 ", .endpoint = std::nullopt},
      {.text = " 127.0.0.1:80", .endpoint = std::nullopt},
      {.text = "127.1:80", .endpoint = std::nullopt},
      {.text = "1.2.3.4.5:80", .endpoint = std::nullopt},
      {.text = "0127.0.0.1:80", .endpoint = std::nullopt},
      {.text = "0x7f.0.0.1:80", .endpoint = std::nullopt},
      {.text = "::1:8787", .endpoint = std::nullopt},
      {.text = "[::1]", .endpoint = std::nullopt},
      {.text = "[::1]:", .endpoint = std::nullopt},
      {.text = "[::1]80", .endpoint = std::nullopt},
      {.text = "[::1]]:80", .endpoint = std::nullopt},
      {.text = "[1.2.3.4]:80", .endpoint = std::nullopt},
      {.text = "[fe80::1%eth0]:80", .endpoint = std::nullopt},
      {.text = "[localhost]:80", .endpoint = std::nullopt},
      {.text = "", .endpoint = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<SocketAddress> parsed = parse_socket_address(c.text);
    // Has to stop the test on a mismatch: past this line a parsed value implies an expected text,
    // so `*c.endpoint` below has something to read.
    ASSERT_EQ(parsed.has_value(), c.endpoint.has_value());
    if (!parsed) continue;
    std::ostringstream written;
    written << *parsed;
    EXPECT_EQ(written.str(), *c.endpoint);
  }
}

}  // namespace
}  // namespace vellumar::relay
