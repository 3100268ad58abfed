#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tray/url/tests/case_printing.hpp"

#include "tray/url/url.hpp"

namespace vellumar::tray::url {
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
        GetterCase{.input = "HTTPS://User:Pa%20ss@Example.COM:8443/a/./b/../c?q=1#frag",
                   .href = "https://User:Pa%20ss@example.com:8443/a/c?q=1#frag",
                   .protocol = "https:",
                   .username = "User",
                   .password = "Pa%20ss",
                   .hostname = "example.com",
                   .host = "example.com:8443",
                   .port = "8443",
                   .pathname = "/a/c",
                   .search = "?q=1",
                   .hash = "#frag"},
        // Default ports vanish, also when written with leading zeros.
        GetterCase{.input = "http://example.com:0080",
                   .href = "http://example.com/",
                   .protocol = "http:",
                   .username = "",
                   .password = "",
                   .hostname = "example.com",
                   .host = "example.com",
                   .port = "",
                   .pathname = "/",
                   .search = "",
                   .hash = ""},
        GetterCase{.input = "wss://relay.example:443/ws",
                   .href = "wss://relay.example/ws",
                   .protocol = "wss:",
                   .username = "",
                   .password = "",
                   .hostname = "relay.example",
                   .host = "relay.example",
                   .port = "",
                   .pathname = "/ws",
                   .search = "",
                   .hash = ""},
        GetterCase{.input = "ws://relay.example:443/",
                   .href = "ws://relay.example:443/",
                   .protocol = "ws:",
                   .username = "",
                   .password = "",
                   .hostname = "relay.example",
                   .host = "relay.example:443",
                   .port = "443",
                   .pathname = "/",
                   .search = "",
                   .hash = ""},
        GetterCase{.input = "ftp://files.example:21/pub",
                   .href = "ftp://files.example/pub",
                   .protocol = "ftp:",
                   .username = "",
                   .password = "",
                   .hostname = "files.example",
                   .host = "files.example",
                   .port = "",
                   .pathname = "/pub",
                   .search = "",
                   .hash = ""},
        // Non-special schemes keep their port and an opaque host as written.
        GetterCase{.input = "socks5h://Proxy.Example:1080",
                   .href = "socks5h://Proxy.Example:1080",
                   .protocol = "socks5h:",
                   .username = "",
                   .password = "",
                   .hostname = "Proxy.Example",
                   .host = "Proxy.Example:1080",
                   .port = "1080",
                   .pathname = "",
                   .search = "",
                   .hash = ""},
        GetterCase{.input = "mailto:someone@example.com",
                   .href = "mailto:someone@example.com",
                   .protocol = "mailto:",
                   .username = "",
                   .password = "",
                   .hostname = "",
                   .host = "",
                   .port = "",
                   .pathname = "someone@example.com",
                   .search = "",
                   .hash = ""},
        // Present but empty query and fragment: in href, not in search and hash.
        GetterCase{.input = "https://example.com/?#",
                   .href = "https://example.com/?#",
                   .protocol = "https:",
                   .username = "",
                   .password = "",
                   .hostname = "example.com",
                   .host = "example.com",
                   .port = "",
                   .pathname = "/",
                   .search = "",
                   .hash = ""},
        // Tabs and line breaks vanish anywhere; C0 controls and spaces only at the ends.
        GetterCase{.input = " \x01ht\ntp://exa\tmple.com/p\ra th\n \x1f",
                   .href = "http://example.com/pa%20th",
                   .protocol = "http:",
                   .username = "",
                   .password = "",
                   .hostname = "example.com",
                   .host = "example.com",
                   .port = "",
                   .pathname = "/pa%20th",
                   .search = "",
                   .hash = ""},
        // A path that starts with an empty segment gets "/." when there is no host.
        GetterCase{.input = "web+demo:/.//not-a-host/",
                   .href = "web+demo:/.//not-a-host/",
                   .protocol = "web+demo:",
                   .username = "",
                   .password = "",
                   .hostname = "",
                   .host = "",
                   .port = "",
                   .pathname = "//not-a-host/",
                   .search = "",
                   .hash = ""}));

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
    testing::Values(
        HostCase{
            .input = "ws://localhost:9000/", .kind = HostKind::domain, .hostname = "localhost"},
        HostCase{.input = "ws://LOCALHOST/", .kind = HostKind::domain, .hostname = "localhost"},
        HostCase{.input = "ws://localhost./", .kind = HostKind::domain, .hostname = "localhost."},
        HostCase{.input = "ws://127.0.0.1/", .kind = HostKind::ipv4, .hostname = "127.0.0.1"},
        HostCase{.input = "ws://127.1/", .kind = HostKind::ipv4, .hostname = "127.0.0.1"},
        HostCase{.input = "ws://0x7f.0.0.1/", .kind = HostKind::ipv4, .hostname = "127.0.0.1"},
        HostCase{.input = "ws://0177.0.0.1/", .kind = HostKind::ipv4, .hostname = "127.0.0.1"},
        HostCase{.input = "ws://2130706433/", .kind = HostKind::ipv4, .hostname = "127.0.0.1"},
        HostCase{.input = "ws://%31%32%37.0.0.1/", .kind = HostKind::ipv4, .hostname = "127.0.0.1"},
        HostCase{.input = "ws://127.0.0.2/", .kind = HostKind::ipv4, .hostname = "127.0.0.2"},
        HostCase{.input = "ws://[::1]/", .kind = HostKind::ipv6, .hostname = "[::1]"},
        HostCase{.input = "ws://[0:0:0:0:0:0:0:1]/", .kind = HostKind::ipv6, .hostname = "[::1]"},
        HostCase{.input = "ws://[::ffff:127.0.0.1]/",
                 .kind = HostKind::ipv6,
                 .hostname = "[::ffff:7f00:1]"}));

INSTANTIATE_TEST_SUITE_P(
    Kinds, ParseHosts,
    testing::Values(
        HostCase{.input = "https://M\xC3\x9CNCHEN.de/",
                 .kind = HostKind::domain,
                 .hostname = "xn--mnchen-3ya.de"},
        HostCase{.input = "https://fa\xC3\x9F.de/",
                 .kind = HostKind::domain,
                 .hostname = "xn--fa-hia.de"},
        HostCase{.input = "https://ex\xC2\xAD"
                          "ample.com/",
                 .kind = HostKind::domain,
                 .hostname = "example.com"},
        HostCase{.input = "https://-a-.com/", .kind = HostKind::domain, .hostname = "-a-.com"},
        HostCase{.input = "https://a..b/", .kind = HostKind::domain, .hostname = "a..b"},
        HostCase{.input = "foo://M\xC3\x9CNCHEN.de/",
                 .kind = HostKind::opaque,
                 .hostname = "M%C3%9CNCHEN.de"},
        HostCase{.input = "foo://127.1/", .kind = HostKind::opaque, .hostname = "127.1"},
        HostCase{.input = "foo:///x", .kind = HostKind::empty, .hostname = ""},
        HostCase{.input = "file:///etc", .kind = HostKind::empty, .hostname = ""},
        HostCase{.input = "file://localhost/etc", .kind = HostKind::empty, .hostname = ""},
        HostCase{.input = "file://127.1/etc", .kind = HostKind::ipv4, .hostname = "127.0.0.1"}));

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
    testing::Values(
        PresenceCase{
            .input = "https://c.example/", .query = std::nullopt, .fragment = std::nullopt},
        PresenceCase{.input = "https://c.example/?", .query = "", .fragment = std::nullopt},
        PresenceCase{.input = "https://c.example/#", .query = std::nullopt, .fragment = ""},
        PresenceCase{.input = "https://c.example?#", .query = "", .fragment = ""},
        PresenceCase{.input = "https://c.example/?a#b?c", .query = "a", .fragment = "b?c"},
        PresenceCase{.input = "https://c.example/?a'b", .query = "a%27b", .fragment = std::nullopt},
        PresenceCase{.input = "foo://c.example/?a'b", .query = "a'b", .fragment = std::nullopt},
        PresenceCase{
            .input = "https://c.example/# a`b", .query = std::nullopt, .fragment = "%20a%60b"},
        PresenceCase{.input = "foo:?", .query = "", .fragment = std::nullopt},
        PresenceCase{.input = "file:///#", .query = std::nullopt, .fragment = ""}));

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
    testing::Values(PathCase{.input = "https://h", .pathname = "/"},
                    PathCase{.input = "https://h/a/b/..", .pathname = "/a/"},
                    PathCase{.input = "https://h/a/b/.", .pathname = "/a/b/"},
                    PathCase{.input = "https://h/../../a", .pathname = "/a"},
                    PathCase{.input = "https://h/a/%2E%2e/b", .pathname = "/b"},
                    PathCase{.input = "https://h/a/.%2E/b", .pathname = "/b"},
                    PathCase{.input = "https://h/a/%2e/b", .pathname = "/a/b"},
                    PathCase{.input = "https://h/x/.a/..", .pathname = "/x/"},
                    PathCase{.input = "file:///a:b/../x", .pathname = "/x"},
                    PathCase{.input = "https://h/a/.../b", .pathname = "/a/.../b"},
                    PathCase{.input = "https://h/a\\b\\..\\c", .pathname = "/a/c"},
                    PathCase{.input = "foo://h/a\\b\\..\\c", .pathname = "/a\\b\\..\\c"},
                    PathCase{.input = "foo://h/..", .pathname = "/"},
                    PathCase{.input = "foo:/..", .pathname = "/"},
                    PathCase{.input = "https://h/a b\"<>`{}?",
                             .pathname = "/a%20b%22%3C%3E%60%7B%7D"},
                    PathCase{.input = "https://h/\xC3\xA9", .pathname = "/%C3%A9"},
                    PathCase{.input = "foo:a b\x7f\xC3\xA9", .pathname = "a b%7F%C3%A9"}));

INSTANTIATE_TEST_SUITE_P(WindowsDriveLetters, ParsePaths,
                         testing::Values(PathCase{.input = "file:///C|/x", .pathname = "/C:/x"},
                                         PathCase{.input = "file://C|/x", .pathname = "/C:/x"},
                                         PathCase{.input = "file:C:/x", .pathname = "/C:/x"},
                                         PathCase{.input = "file:///c:/x/../..",
                                                  .pathname = "/c:/"},
                                         PathCase{.input = "file:///x/C|/y", .pathname = "/x/C|/y"},
                                         PathCase{.input = "https://h/C|/..", .pathname = "/"},
                                         PathCase{.input = "file:////x", .pathname = "//x"}));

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
    testing::Values(
        FailureCase{.input = "", .error = ParseError::missing_scheme},
        FailureCase{.input = "relay", .error = ParseError::missing_scheme},
        FailureCase{.input = "//example.com/", .error = ParseError::missing_scheme},
        FailureCase{.input = "1http://x/", .error = ParseError::missing_scheme},
        FailureCase{.input = "ht tp://x/", .error = ParseError::missing_scheme},
        FailureCase{.input = "http:", .error = ParseError::missing_host},
        FailureCase{.input = "http:///", .error = ParseError::missing_host},
        FailureCase{.input = "http://user@/", .error = ParseError::missing_host},
        FailureCase{.input = "foo://user@/", .error = ParseError::missing_host},
        FailureCase{.input = "http://:80/", .error = ParseError::missing_host},
        FailureCase{.input = "foo://a b/", .error = ParseError::forbidden_host_code_point},
        FailureCase{.input = "foo://a^b/", .error = ParseError::forbidden_host_code_point},
        FailureCase{.input = "http://a b/", .error = ParseError::forbidden_domain_code_point},
        FailureCase{.input = "http://a%25b/", .error = ParseError::forbidden_domain_code_point},
        FailureCase{.input = "http://a%00b/", .error = ParseError::forbidden_domain_code_point},
        FailureCase{.input = "http://xn--a.com/", .error = ParseError::invalid_domain},
        FailureCase{.input = "http://%C2%AD/", .error = ParseError::invalid_domain},
        FailureCase{.input = "http://a\xE2\x80\x8D"
                             "b/",
                    .error = ParseError::invalid_domain},
        FailureCase{.input = "http://1.2.3.4.5/", .error = ParseError::invalid_ipv4},
        FailureCase{.input = "http://256.0.0.0/", .error = ParseError::invalid_ipv4},
        FailureCase{.input = "http://4294967296/", .error = ParseError::invalid_ipv4},
        FailureCase{.input = "http://a.09/", .error = ParseError::invalid_ipv4},
        FailureCase{.input = "http://[::1/", .error = ParseError::invalid_ipv6},
        FailureCase{.input = "http://[1::2::3]/", .error = ParseError::invalid_ipv6},
        FailureCase{.input = "foo://[zz]/", .error = ParseError::invalid_ipv6},
        FailureCase{.input = "http://x:8a/", .error = ParseError::invalid_port},
        FailureCase{.input = "http://x:-1/", .error = ParseError::invalid_port},
        FailureCase{.input = "http://x:65536/", .error = ParseError::port_out_of_range},
        FailureCase{.input = "http://x:99999999999999999999/",
                    .error = ParseError::port_out_of_range},
        FailureCase{.input = "http://x/\xFF", .error = ParseError::invalid_utf8},
        FailureCase{.input = "http://x/\xED\xA0\x80", .error = ParseError::invalid_utf8},
        FailureCase{.input = "http://x/\xC0\xAF", .error = ParseError::invalid_utf8}));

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
}  // namespace vellumar::tray::url
