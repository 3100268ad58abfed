#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "tray/url/tests/case_printing.hpp"

#include "tray/url/host.hpp"

namespace vellumar::tray::url {
namespace {

struct Ipv4Case {
  std::string_view input;
  std::optional<std::uint32_t> address;

  friend void PrintTo(const Ipv4Case& c, std::ostream* os) {
    testing_support::print_input(c.input, os);
  }
};

class Ipv4 : public testing::TestWithParam<Ipv4Case> {};

TEST_P(Ipv4, ParsesEveryNumberForm) {
  EXPECT_EQ(parse_ipv4(GetParam().input), GetParam().address) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Ipv4,
    testing::Values(Ipv4Case{.input = "1.2.3.4", .address = 0x01020304},
                    Ipv4Case{.input = "1.2.3.4.", .address = 0x01020304},
                    Ipv4Case{.input = "1.2.772", .address = 0x01020304},
                    Ipv4Case{.input = "1.131844", .address = 0x01020304},
                    Ipv4Case{.input = "16909060", .address = 0x01020304},
                    Ipv4Case{.input = "0x1.0X2.03.4", .address = 0x01020304},
                    Ipv4Case{.input = "0x01020304", .address = 0x01020304},
                    Ipv4Case{.input = "0100401404", .address = 0x01020304},
                    Ipv4Case{.input = "0x", .address = 0}, Ipv4Case{.input = "0", .address = 0},
                    Ipv4Case{.input = "4294967295", .address = 0xFFFFFFFF},
                    Ipv4Case{.input = "4294967296", .address = std::nullopt},
                    Ipv4Case{.input = "1.16777216", .address = std::nullopt},
                    Ipv4Case{.input = "1.2.65536", .address = std::nullopt},
                    Ipv4Case{.input = "256.1", .address = std::nullopt},
                    Ipv4Case{.input = "1.2.3.4.5", .address = std::nullopt},
                    Ipv4Case{.input = "08", .address = std::nullopt},
                    Ipv4Case{.input = "0x1g", .address = std::nullopt},
                    Ipv4Case{.input = "1..2", .address = std::nullopt},
                    Ipv4Case{.input = "99999999999999999999999", .address = std::nullopt}));

TEST(Ipv4, SerialisesDottedDecimal) {
  EXPECT_EQ(serialize_ipv4(0x7F000001), "127.0.0.1");
  EXPECT_EQ(serialize_ipv4(0xFFFFFFFF), "255.255.255.255");
  EXPECT_EQ(serialize_ipv4(0), "0.0.0.0");
}

TEST(EndsInANumber, DecidesWhetherAHostIsIpv4) {
  for (const std::string_view yes : {"1", "a.1", "a.1.", "a.0x", "a.0xAB", "a.09"}) {
    EXPECT_TRUE(ends_in_a_number(yes)) << yes;
  }
  for (const std::string_view no : {"a", "1.a", "a.1a", "a.0xg", ".", "a.."}) {
    EXPECT_FALSE(ends_in_a_number(no)) << no;
  }
}

struct Ipv6Case {
  std::string_view input;
  std::optional<std::string_view> serialized;  // nothing when parsing fails

  friend void PrintTo(const Ipv6Case& c, std::ostream* os) {
    testing_support::print_input(c.input, os);
  }
};

class Ipv6 : public testing::TestWithParam<Ipv6Case> {};

TEST_P(Ipv6, ParsesAndSerialisesCompressed) {
  const auto address = parse_ipv6(GetParam().input);
  ASSERT_EQ(address.has_value(), GetParam().serialized.has_value()) << GetParam().input;
  if (address) {
    EXPECT_EQ(serialize_ipv6(*address), *GetParam().serialized);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Ipv6,
    testing::Values(Ipv6Case{.input = "::", .serialized = "::"},
                    Ipv6Case{.input = "::1", .serialized = "::1"},
                    Ipv6Case{.input = "1::", .serialized = "1::"},
                    Ipv6Case{.input = "0:0:0:0:0:0:0:1", .serialized = "::1"},
                    // The first of two equally long zero runs is compressed; a single zero
                    // piece is never compressed.
                    Ipv6Case{.input = "1:0:0:2:0:0:3:4", .serialized = "1::2:0:0:3:4"},
                    Ipv6Case{.input = "1:0:0:2:0:0:0:3", .serialized = "1:0:0:2::3"},
                    Ipv6Case{.input = "1:2:3:4:5:6:0:8", .serialized = "1:2:3:4:5:6:0:8"},
                    Ipv6Case{.input = "ABCD:EF01:0023:4567:89ab:cdef:0:0",
                             .serialized = "abcd:ef01:23:4567:89ab:cdef::"},
                    Ipv6Case{.input = "::ffff:127.0.0.1", .serialized = "::ffff:7f00:1"},
                    Ipv6Case{.input = "1:2:3:4:5:6:1.2.3.4", .serialized = "1:2:3:4:5:6:102:304"},
                    Ipv6Case{.input = "::1.2.3", .serialized = std::nullopt},
                    Ipv6Case{.input = "::1.2.3.4.5", .serialized = std::nullopt},
                    Ipv6Case{.input = "::01.2.3.4", .serialized = std::nullopt},
                    Ipv6Case{.input = "::1.2.3.256", .serialized = std::nullopt},
                    Ipv6Case{.input = "1:2:3:4:5:6:7:1.2.3.4", .serialized = std::nullopt},
                    Ipv6Case{.input = "1:2:3:4:5:6:7:8:9", .serialized = std::nullopt},
                    Ipv6Case{.input = "1:2:3:4:5:6:7", .serialized = std::nullopt},
                    Ipv6Case{.input = "1:2:3:4:5:6:7:8::", .serialized = std::nullopt},
                    Ipv6Case{.input = "1::2::3", .serialized = std::nullopt},
                    Ipv6Case{.input = ":1", .serialized = std::nullopt},
                    Ipv6Case{.input = "1:", .serialized = std::nullopt},
                    Ipv6Case{.input = "12345::", .serialized = std::nullopt},
                    Ipv6Case{.input = "", .serialized = std::nullopt},
                    Ipv6Case{.input = "::1%eth0", .serialized = std::nullopt}));

TEST(ParseHost, OpaqueHostsArePercentEncodedNotLowerCased) {
  const HostResult result = parse_host("Ex\xC3\xA4mple%41", false);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (Host{HostKind::opaque, "Ex%C3%A4mple%41"}));
}

TEST(ParseHost, DomainsArePercentDecodedBeforeUts46) {
  const HostResult result = parse_host("%4D%C3%BCnchen.DE", true);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (Host{HostKind::domain, "xn--mnchen-3ya.de"}));
}

}  // namespace
}  // namespace vellumar::tray::url
