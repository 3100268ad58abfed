#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tray/url/tests/case_printing.hpp"

#include "tray/url/url.hpp"

namespace vellumar::url {
namespace {

// Every getter of the URL class, as Node's `URL` would report them.
struct GetterCase {
  std::string_view input;
  std::string_view href;
  std::string_view protocol;
  std::string_view username;
  std::string_view password;
  std::string_view hostname;
  std::string_view host;
  std::string_view port;
  std::string_view pathname;
  std::string_view search;
  std::string_view hash;

  friend void PrintTo(const GetterCase& c, std::ostream* os) {
    testing_support::print_input(c.input, os);
  }
};

class ParseGetters : public testing::TestWithParam<GetterCase> {};

TEST_P(ParseGetters, MatchesTheUrlClass) {
  const GetterCase& c = GetParam();
  const ParseResult result = parse(c.input);
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_EQ(result->href(), c.href);
  EXPECT_EQ(result->protocol(), c.protocol);
  EXPECT_EQ(result->username(), c.username);
  EXPECT_EQ(result->password(), c.password);
  EXPECT_EQ(result->hostname(), c.hostname);
  EXPECT_EQ(result->host(), c.host);
  EXPECT_EQ(result->port(), c.port);
  EXPECT_EQ(result->pathname(), c.pathname);
  EXPECT_EQ(result->search(), c.search);
  EXPECT_EQ(result->hash(), c.hash);
}

INSTANTIATE_TEST_SUITE_P(
    Components, ParseGetters,
    testing::Values(
        GetterCase{"HTTPS://User:Pa%20ss@Example.COM:8443/a/./b/../c?q=1#frag",
                   "https://User:Pa%20ss@example.com:8443/a/c?q=1#frag", "https:", "User",
                   "Pa%20ss", "example.com", "example.com:8443", "8443", "/a/c", "?q=1", "#frag"},
        // Default ports vanish, also when written with leading zeros.
        GetterCase{"http://example.com:0080", "http://example.com/", "http:", "", "", "example.com",
                   "example.com", "", "/", "", ""},
        GetterCase{"wss://relay.example:443/ws", "wss://relay.example/ws", "wss:", "", "",
                   "relay.example", "relay.example", "", "/ws", "", ""},
        GetterCase{"ws://relay.example:443/", "ws://relay.example:443/", "ws:", "", "",
                   "relay.example", "relay.example:443", "443", "/", "", ""},
        GetterCase{"ftp://files.example:21/pub", "ftp://files.example/pub", "ftp:", "", "",
                   "files.example", "files.example", "", "/pub", "", ""},
        // Non-special schemes keep their port and an opaque host as written.
        GetterCase{"socks5h://Proxy.Example:1080", "socks5h://Proxy.Example:1080", "socks5h:", "",
                   "", "Proxy.Example", "Proxy.Example:1080", "1080", "", "", ""},
        GetterCase{"mailto:someone@example.com", "mailto:someone@example.com", "mailto:", "", "",
                   "", "", "", "someone@example.com", "", ""},
        // Present but empty query and fragment: in href, not in search and hash.
        GetterCase{"https://example.com/?#", "https://example.com/?#", "https:", "", "",
                   "example.com", "example.com", "", "/", "", ""},
        // Tabs and line breaks vanish anywhere; C0 controls and spaces only at the ends.
        GetterCase{" \x01ht\ntp://exa\tmple.com/p\ra th\n \x1f", "http://example.com/pa%20th",
                   "http:", "", "", "example.com", "example.com", "", "/pa%20th", "", ""},
        // A path that starts with an empty segment gets "/." when there is no host.
        GetterCase{"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", "web+demo:", "", "", "",
                   "", "", "//not-a-host/", "", ""}));

// How the settings checks see hosts: loopback only in these exact serialisations.
struct HostCase {
  std::string_view input;
  HostKind kind;
  std::string_view hostname;

  friend void PrintTo(const HostCase& c, std::ostream* os) {
    testing_support::print_input(c.input, os);
  }
};

class ParseHosts : public testing::TestWithParam<HostCase> {};

TEST_P(ParseHosts, SerialisesTheHost) {
  const HostCase& c = GetParam();
  const ParseResult result = parse(c.input);
  ASSERT_TRUE(result) << describe(result.error());
  ASSERT_TRUE(result->has_host());
  EXPECT_EQ(result->host_component()->kind, c.kind);
  EXPECT_EQ(result->hostname(), c.hostname);
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, ParseHosts,
    testing::Values(HostCase{"ws://localhost:9000/", HostKind::domain, "localhost"},
                    HostCase{"ws://LOCALHOST/", HostKind::domain, "localhost"},
                    HostCase{"ws://localhost./", HostKind::domain, "localhost."},
                    HostCase{"ws://127.0.0.1/", HostKind::ipv4, "127.0.0.1"},
                    HostCase{"ws://127.1/", HostKind::ipv4, "127.0.0.1"},
                    HostCase{"ws://0x7f.0.0.1/", HostKind::ipv4, "127.0.0.1"},
                    HostCase{"ws://0177.0.0.1/", HostKind::ipv4, "127.0.0.1"},
                    HostCase{"ws://2130706433/", HostKind::ipv4, "127.0.0.1"},
                    HostCase{"ws://%31%32%37.0.0.1/", HostKind::ipv4, "127.0.0.1"},
                    HostCase{"ws://127.0.0.2/", HostKind::ipv4, "127.0.0.2"},
                    HostCase{"ws://[::1]/", HostKind::ipv6, "[::1]"},
                    HostCase{"ws://[0:0:0:0:0:0:0:1]/", HostKind::ipv6, "[::1]"},
                    HostCase{"ws://[::ffff:127.0.0.1]/", HostKind::ipv6, "[::ffff:7f00:1]"}));

INSTANTIATE_TEST_SUITE_P(
    Kinds, ParseHosts,
    testing::Values(HostCase{"https://M\xC3\x9CNCHEN.de/", HostKind::domain, "xn--mnchen-3ya.de"},
                    HostCase{"https://fa\xC3\x9F.de/", HostKind::domain, "xn--fa-hia.de"},
                    HostCase{"https://ex\xC2\xAD"
                             "ample.com/",
                             HostKind::domain, "example.com"},
                    HostCase{"https://-a-.com/", HostKind::domain, "-a-.com"},
                    HostCase{"https://a..b/", HostKind::domain, "a..b"},
                    HostCase{"foo://M\xC3\x9CNCHEN.de/", HostKind::opaque, "M%C3%9CNCHEN.de"},
                    HostCase{"foo://127.1/", HostKind::opaque, "127.1"},
                    HostCase{"foo:///x", HostKind::empty, ""},
                    HostCase{"file:///etc", HostKind::empty, ""},
                    HostCase{"file://localhost/etc", HostKind::empty, ""},
                    HostCase{"file://127.1/etc", HostKind::ipv4, "127.0.0.1"}));

TEST(Parse, NoAuthorityMeansNoHost) {
  for (const std::string_view input : {"mailto:a@b.c", "foo:/path", "urn:isbn:1"}) {
    const ParseResult result = parse(input);
    ASSERT_TRUE(result) << input;
    EXPECT_FALSE(result->has_host()) << input;
  }
}

// Present but empty differs from absent: the settings checks refuse a bare '?' or '#'.
struct PresenceCase {
  std::string_view input;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  friend void PrintTo(const PresenceCase& c, std::ostream* os) {
    testing_support::print_input(c.input, os);
  }
};

class ParsePresence : public testing::TestWithParam<PresenceCase> {};

TEST_P(ParsePresence, KeepsQueryAndFragmentPresence) {
  const PresenceCase& c = GetParam();
  const ParseResult result = parse(c.input);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->query(), c.query);
  EXPECT_EQ(result->fragment(), c.fragment);
}

INSTANTIATE_TEST_SUITE_P(
    QueryAndFragment, ParsePresence,
    testing::Values(PresenceCase{"https://c.example/", std::nullopt, std::nullopt},
                    PresenceCase{"https://c.example/?", "", std::nullopt},
                    PresenceCase{"https://c.example/#", std::nullopt, ""},
                    PresenceCase{"https://c.example?#", "", ""},
                    PresenceCase{"https://c.example/?a#b?c", "a", "b?c"},
                    PresenceCase{"https://c.example/?a'b", "a%27b", std::nullopt},
                    PresenceCase{"foo://c.example/?a'b", "a'b", std::nullopt},
                    PresenceCase{"https://c.example/# a`b", std::nullopt, "%20a%60b"},
                    PresenceCase{"foo:?", "", std::nullopt},
                    PresenceCase{"file:///#", std::nullopt, ""}));

struct PathCase {
  std::string_view input;
  std::string_view pathname;

  friend void PrintTo(const PathCase& c, std::ostream* os) {
    testing_support::print_input(c.input, os);
  }
};

class ParsePaths : public testing::TestWithParam<PathCase> {};

TEST_P(ParsePaths, NormalisesThePath) {
  const PathCase& c = GetParam();
  const ParseResult result = parse(c.input);
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_EQ(result->pathname(), c.pathname);
}

INSTANTIATE_TEST_SUITE_P(
    DotSegments, ParsePaths,
    testing::Values(PathCase{"https://h", "/"}, PathCase{"https://h/a/b/..", "/a/"},
                    PathCase{"https://h/a/b/.", "/a/b/"}, PathCase{"https://h/../../a", "/a"},
                    PathCase{"https://h/a/%2E%2e/b", "/b"}, PathCase{"https://h/a/.%2E/b", "/b"},
                    PathCase{"https://h/a/%2e/b", "/a/b"}, PathCase{"https://h/x/.a/..", "/x/"},
                    PathCase{"file:///a:b/../x", "/x"}, PathCase{"https://h/a/.../b", "/a/.../b"},
                    PathCase{"https://h/a\\b\\..\\c", "/a/c"},
                    PathCase{"foo://h/a\\b\\..\\c", "/a\\b\\..\\c"}, PathCase{"foo://h/..", "/"},
                    PathCase{"foo:/..", "/"},
                    PathCase{"https://h/a b\"<>`{}?", "/a%20b%22%3C%3E%60%7B%7D"},
                    PathCase{"https://h/\xC3\xA9", "/%C3%A9"},
                    PathCase{"foo:a b\x7f\xC3\xA9", "a b%7F%C3%A9"}));

INSTANTIATE_TEST_SUITE_P(
    WindowsDriveLetters, ParsePaths,
    testing::Values(PathCase{"file:///C|/x", "/C:/x"}, PathCase{"file://C|/x", "/C:/x"},
                    PathCase{"file:C:/x", "/C:/x"}, PathCase{"file:///c:/x/../..", "/c:/"},
                    PathCase{"file:///x/C|/y", "/x/C|/y"}, PathCase{"https://h/C|/..", "/"},
                    PathCase{"file:////x", "//x"}));

TEST(Parse, EncodesCredentialsWithTheUserinfoSet) {
  const ParseResult result = parse("http://a b:c@d:e@host/");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->username(), "a%20b");
  EXPECT_EQ(result->password(), "c%40d%3Ae");
  EXPECT_EQ(result->href(), "http://a%20b:c%40d%3Ae@host/");
}

TEST(Parse, EmptyCredentialsAreNotWritten) {
  const ParseResult result = parse("http://:@host/");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->href(), "http://host/");
}

struct FailureCase {
  std::string_view input;
  ParseError error;

  friend void PrintTo(const FailureCase& c, std::ostream* os) {
    testing_support::print_input(c.input, os);
  }
};

class ParseFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(ParseFailures, Fails) {
  const FailureCase& c = GetParam();
  const ParseResult result = parse(c.input);
  ASSERT_FALSE(result) << c.input << " gave " << result->href();
  EXPECT_EQ(result.error(), c.error) << c.input << ": " << describe(result.error());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ParseFailures,
    testing::Values(FailureCase{"", ParseError::missing_scheme},
                    FailureCase{"relay", ParseError::missing_scheme},
                    FailureCase{"//example.com/", ParseError::missing_scheme},
                    FailureCase{"1http://x/", ParseError::missing_scheme},
                    FailureCase{"ht tp://x/", ParseError::missing_scheme},
                    FailureCase{"http:", ParseError::missing_host},
                    FailureCase{"http:///", ParseError::missing_host},
                    FailureCase{"http://user@/", ParseError::missing_host},
                    FailureCase{"foo://user@/", ParseError::missing_host},
                    FailureCase{"http://:80/", ParseError::missing_host},
                    FailureCase{"foo://a b/", ParseError::forbidden_host_code_point},
                    FailureCase{"foo://a^b/", ParseError::forbidden_host_code_point},
                    FailureCase{"http://a b/", ParseError::forbidden_domain_code_point},
                    FailureCase{"http://a%25b/", ParseError::forbidden_domain_code_point},
                    FailureCase{"http://a%00b/", ParseError::forbidden_domain_code_point},
                    FailureCase{"http://xn--a.com/", ParseError::invalid_domain},
                    FailureCase{"http://%C2%AD/", ParseError::invalid_domain},
                    FailureCase{"http://a\xE2\x80\x8D"
                                "b/",
                                ParseError::invalid_domain},
                    FailureCase{"http://1.2.3.4.5/", ParseError::invalid_ipv4},
                    FailureCase{"http://256.0.0.0/", ParseError::invalid_ipv4},
                    FailureCase{"http://4294967296/", ParseError::invalid_ipv4},
                    FailureCase{"http://a.09/", ParseError::invalid_ipv4},
                    FailureCase{"http://[::1/", ParseError::invalid_ipv6},
                    FailureCase{"http://[1::2::3]/", ParseError::invalid_ipv6},
                    FailureCase{"foo://[zz]/", ParseError::invalid_ipv6},
                    FailureCase{"http://x:8a/", ParseError::invalid_port},
                    FailureCase{"http://x:-1/", ParseError::invalid_port},
                    FailureCase{"http://x:65536/", ParseError::port_out_of_range},
                    FailureCase{"http://x:99999999999999999999/", ParseError::port_out_of_range},
                    FailureCase{"http://x/\xFF", ParseError::invalid_utf8},
                    FailureCase{"http://x/\xED\xA0\x80", ParseError::invalid_utf8},
                    FailureCase{"http://x/\xC0\xAF", ParseError::invalid_utf8}));

TEST(Parse, PortAtTheLimitIsKept) {
  const ParseResult result = parse("https://x:65535/");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->port_number(), 65535);
  EXPECT_EQ(result->href(), "https://x:65535/");
}

TEST(Parse, ParsingHrefAgainGivesTheSameUrl) {
  for (const std::string_view input :
       {"HTTP://u:p@[::FFFF:1.2.3.4]:081/a/%2e%2E/b?q'#f`", "web+demo:/.//not-a-host/",
        "file://C|/x/../y", "foo://h/..", "https://0x7f.1/?#"}) {
    const ParseResult first = parse(input);
    ASSERT_TRUE(first) << input;
    const ParseResult second = parse(first->href());
    ASSERT_TRUE(second) << first->href();
    EXPECT_EQ(*second, *first) << input;
  }
}

}  // namespace
}  // namespace vellumar::url
