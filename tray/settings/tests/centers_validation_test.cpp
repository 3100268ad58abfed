/*
 * Pins down which centers are accepted, and which single fault is reported when several are
 * present. Table rows built by ticket, saas or with_key go to a validator, and outcome flattens
 * the result into one string to compare with the expected text. Rows with two faults fix the order
 * of checks: identifier length, identifier characters, URL, then key, with the SaaS count ahead of
 * them and the duplicate test after an entry's own checks. The closing tests call
 * validate_center_origin and decode_center_key directly.
 */
#include "tests/support/case_name.hpp"
#include "tray/settings/validators.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumar::tray::settings {
namespace {

using Kind = core::DomainError::Kind;

// Bytes 0 to 31, unpadded base64url.
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Stands for success in the expected column, so accepted and refused rows share one comparison.
constexpr std::string_view kOk = "ok";
constexpr std::string_view kOneSaas = "only one SaaS content Center may be attached";
constexpr std::string_view kDuplicate = "duplicate center id";
constexpr std::string_view kIdLength = "center id must be 1-64 characters";
constexpr std::string_view kIdCharacters = "center id must be alphanumeric, '-' or '_'";
constexpr std::string_view kBadUrl = "invalid center URL";
constexpr std::string_view kScheme = "center URL must be http(s)://";
constexpr std::string_view kNonLoopback = "non-loopback center URL must use https://";
// Differs from kBadUrl just in the capital C: this one comes from validate_center_origin when
// called directly, while validate_center reports kBadUrl for the same text.
constexpr std::string_view kBadSaasUrl = "invalid Center URL";
constexpr std::string_view kNotOrigin =
    "Center URL must be an HTTPS origin (HTTP only on loopback), without credentials";
constexpr std::string_view kEncoding = "invalid encoding";
// Expected for text that decodes properly but to a number of bytes other than 32, including none.
constexpr std::string_view kKeyLength = "invalid key length";

// The defaults form a valid center, so a row spells out just the part under test and a fault
// cannot come from elsewhere.
CenterConfig ticket(std::string id, std::string url = "https://center.example",
                    std::string key = std::string(kKey)) {
  return {std::move(id), std::move(url), std::move(key), CenterMode::ticket};
}

CenterConfig saas(std::string id, std::string url = "https://center.example",
                  std::string key = std::string(kKey)) {
  return {std::move(id), std::move(url), std::move(key), CenterMode::saas};
}

// Id and URL are valid because they are checked before the key; a fault there would hide the one
// under test.
CenterConfig with_key(std::string key) {
  return ticket("c", "https://center.example", key);
}

// "ok", or the text the loader would show. Every fault here but an oversized key is Invalid.
template <class T>
std::string outcome(const core::Result<T, core::DomainError>& result) {
  if (result) return std::string(kOk);
  // A non-fatal check: a wrong kind fails the test, yet the text is still returned and compared.
  EXPECT_EQ(result.error().kind(), Kind::Invalid) << result.error().diagnostic();
  return result.error().display();
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

struct ListCase {
  // gtest wants parameter names made of letters, digits and underscores, and unique within one
  // instantiation, so keep to that form. "Empty" can recur below because each instantiation has
  // its own prefix.
  std::string name;
  std::vector<CenterConfig> centers;
  std::string_view expected;

  // gtest finds this by argument-dependent lookup and prints the row's name in failures instead of
  // the raw bytes of the object.
  friend void PrintTo(const ListCase& test, std::ostream* os) { *os << test.name; }
};

class ValidateCenters : public ::testing::TestWithParam<ListCase> {};

TEST_P(ValidateCenters, ReportsTheFirstFault) {
  EXPECT_EQ(outcome(validate_centers(GetParam().centers)), GetParam().expected);
}

// The rows fix the order: the SaaS count over the list, then for each entry its own checks
// followed by the comparison with earlier ids. In the last row the bad scheme of the first entry
// wins over the repeated "b" further on.
INSTANTIATE_TEST_SUITE_P(
    Lists, ValidateCenters,
    ::testing::Values(
        ListCase{.name = "Empty", .centers = {}, .expected = kOk},
        ListCase{
            .name = "OneSaasBesideTickets",
            .centers = {ticket("a"), saas("b"), ticket("c"), ticket("d", "http://localhost:8080")},
            .expected = kOk},
        // The count covers the whole list before any entry is looked at.
        ListCase{.name = "TwoSaasEvenWhenTheFirstHasABadId",
                 .centers = {saas("bad id"), saas("b")},
                 .expected = kOneSaas},
        ListCase{.name = "TwoSaasAfterABrokenTicket",
                 .centers = {ticket("a", "nonsense"), saas("b"), saas("c")},
                 .expected = kOneSaas},
        ListCase{
            .name = "SameIdTwice", .centers = {ticket("a"), ticket("a")}, .expected = kDuplicate},
        ListCase{.name = "SameIdNotAdjacent",
                 .centers = {ticket("a"), ticket("b"), saas("a")},
                 .expected = kDuplicate},
        ListCase{.name = "IdsDifferInCase", .centers = {ticket("a"), ticket("A")}, .expected = kOk},
        // An entry's own fault comes before its identifier is compared.
        ListCase{.name = "DuplicateWithABadUrl",
                 .centers = {ticket("a"), ticket("a", "not a url")},
                 .expected = kBadUrl},
        ListCase{.name = "DuplicateWithABadKey",
                 .centers = {ticket("a"), ticket("a", "https://x.example", "")},
                 .expected = kKeyLength},
        ListCase{.name = "FirstEntryFaultBeforeLaterDuplicate",
                 .centers = {ticket("a", "ftp://x.example"), ticket("b"), ticket("b")},
                 .expected = kScheme}),
    test_support::case_name);

struct CenterCase {
  std::string name;
  CenterConfig center;
  std::string_view expected;

  friend void PrintTo(const CenterCase& test, std::ostream* os) { *os << test.name; }
};

class ValidateCenter : public ::testing::TestWithParam<CenterCase> {};

TEST_P(ValidateCenter, ReportsTheFirstFault) {
  EXPECT_EQ(outcome(validate_center(GetParam().center)), GetParam().expected);
}

// The length check comes first. 32 accented letters make 64 bytes, pass it and fail on characters;
// 40 make 80 bytes and fail on length. The Nul row passes an explicit length of 3, since a plain
// literal would end at the embedded zero and leave a valid "a".
INSTANTIATE_TEST_SUITE_P(
    Identifiers, ValidateCenter,
    ::testing::Values(
        CenterCase{.name = "AllowedCharacters", .center = ticket("Center-01_eu"), .expected = kOk},
        CenterCase{
            .name = "SixtyFourLetters", .center = ticket(std::string(64, 'a')), .expected = kOk},
        CenterCase{.name = "SixtyFiveLetters",
                   .center = ticket(std::string(65, 'a')),
                   .expected = kIdLength},
        CenterCase{.name = "Empty", .center = ticket(""), .expected = kIdLength},
        CenterCase{.name = "Dot", .center = ticket("center.eu"), .expected = kIdCharacters},
        CenterCase{.name = "Space", .center = ticket("center eu"), .expected = kIdCharacters},
        CenterCase{.name = "Slash", .center = ticket("center/eu"), .expected = kIdCharacters},
        CenterCase{
            .name = "Nul", .center = ticket(std::string("a\0b", 3)), .expected = kIdCharacters},
        // The length counts bytes: accented letters take two each.
        CenterCase{.name = "TenAccentedLetters",
                   .center = ticket(repeat("\xC3\xA9", 10)),
                   .expected = kIdCharacters},
        CenterCase{.name = "ThirtyTwoAccentedLetters",
                   .center = ticket(repeat("\xC3\xA9", 32)),
                   .expected = kIdCharacters},
        CenterCase{.name = "FortyAccentedLetters",
                   .center = ticket(repeat("\xC3\xA9", 40)),
                   .expected = kIdLength},
        CenterCase{.name = "LengthBeforeUrl",
                   .center = ticket(std::string(65, 'a'), "not a url"),
                   .expected = kIdLength},
        CenterCase{.name = "CharactersBeforeUrl",
                   .center = ticket("a.b", "not a url"),
                   .expected = kIdCharacters}),
    test_support::case_name);

INSTANTIATE_TEST_SUITE_P(
    TicketUrls, ValidateCenter,
    ::testing::Values(
        CenterCase{.name = "NotAUrl", .center = ticket("c", "not a url"), .expected = kBadUrl},
        CenterCase{.name = "Empty", .center = ticket("c", ""), .expected = kBadUrl},
        CenterCase{
            .name = "HttpWithoutHost", .center = ticket("c", "http://"), .expected = kBadUrl},
        CenterCase{
            .name = "Ftp", .center = ticket("c", "ftp://center.example"), .expected = kScheme},
        CenterCase{
            .name = "Ws", .center = ticket("c", "wss://center.example"), .expected = kScheme},
        // Scheme is checked before host: "mailto:" has neither.
        CenterCase{.name = "MailtoWithoutHost",
                   .center = ticket("c", "mailto:admin"),
                   .expected = kScheme},
        CenterCase{.name = "UpperCaseScheme",
                   .center = ticket("c", "HTTPS://CENTER.EXAMPLE"),
                   .expected = kOk},
        // A ticket Center's https URL may carry anything.
        CenterCase{.name = "HttpsWithEverything",
                   .center = ticket("c", "https://user:pw@center.example:8443/api/v1?x=1#top"),
                   .expected = kOk},
        CenterCase{.name = "HttpOnExampleHost",
                   .center = ticket("c", "http://center.example"),
                   .expected = kNonLoopback},
        CenterCase{.name = "NonLoopbackBeforeKey",
                   .center = ticket("c", "http://center.example", "bad"),
                   .expected = kNonLoopback},
        CenterCase{.name = "UrlBeforeKey",
                   .center = ticket("c", "not a url", "bad"),
                   .expected = kBadUrl}),
    test_support::case_name);

// Hosts are compared as the parser writes them, so every spelling of 127.0.0.1 and ::1 is
// loopback, and nothing else is.
struct HostCase {
  std::string name;
  std::string url;
  bool loopback;

  friend void PrintTo(const HostCase& test, std::ostream* os) { *os << test.name; }
};

class LoopbackHosts : public ::testing::TestWithParam<HostCase> {};

// The id and key are valid and the rows all use http, so the host alone decides the outcome.
TEST_P(LoopbackHosts, DecideWhetherPlainHttpIsAllowed) {
  const std::string_view expected = GetParam().loopback ? kOk : kNonLoopback;
  EXPECT_EQ(outcome(validate_center(ticket("c", GetParam().url))), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LoopbackHosts,
    ::testing::Values(
        HostCase{.name = "Dotted", .url = "http://127.0.0.1:8080/x", .loopback = true},
        HostCase{.name = "Localhost", .url = "http://localhost/", .loopback = true},
        HostCase{.name = "LocalhostCapitals", .url = "http://LOCALHOST:9000", .loopback = true},
        HostCase{.name = "IPv6", .url = "http://[::1]:8080", .loopback = true},
        HostCase{.name = "IPv6Uncompressed", .url = "http://[0:0:0:0:0:0:0:1]/", .loopback = true},
        HostCase{.name = "IPv4Short", .url = "http://127.1/", .loopback = true},
        HostCase{.name = "IPv4Hex", .url = "http://0x7f.0.0.1/", .loopback = true},
        HostCase{.name = "IPv4Octal", .url = "http://0177.0.0.1/", .loopback = true},
        HostCase{.name = "IPv4Integer", .url = "http://2130706433/", .loopback = true},
        HostCase{
            .name = "OtherLoopbackBlockAddress", .url = "http://127.0.0.2/", .loopback = false},
        HostCase{.name = "LocalhostTrailingDot", .url = "http://localhost./", .loopback = false},
        HostCase{.name = "IPv4MappedIPv6", .url = "http://[::ffff:127.0.0.1]/", .loopback = false},
        HostCase{.name = "SubdomainOfLocalhost", .url = "http://a.localhost/", .loopback = false},
        HostCase{.name = "AnyAddress", .url = "http://0.0.0.0/", .loopback = false}),
    test_support::case_name);

// A SaaS URL must be just scheme, host and optional port, with at most the root slash. A bare "?"
// or "#" is still refused, as an empty query or fragment counts as present, and the path "//" is
// more than the root slash. Port 443 may be written out although it is the https default.
INSTANTIATE_TEST_SUITE_P(
    SaasUrls, ValidateCenter,
    ::testing::Values(
        CenterCase{
            .name = "HttpsOrigin", .center = saas("c", "https://center.example"), .expected = kOk},
        CenterCase{.name = "HttpsOriginWithSlash",
                   .center = saas("c", "https://center.example/"),
                   .expected = kOk},
        CenterCase{.name = "HttpsOtherPort",
                   .center = saas("c", "https://center.example:8443/"),
                   .expected = kOk},
        CenterCase{.name = "HttpsDefaultPortWritten",
                   .center = saas("c", "https://center.example:443"),
                   .expected = kOk},
        CenterCase{
            .name = "HttpOnLoopback", .center = saas("c", "http://[::1]:8080/"), .expected = kOk},
        CenterCase{.name = "Path",
                   .center = saas("c", "https://center.example/api"),
                   .expected = kNotOrigin},
        CenterCase{.name = "DoubleSlashPath",
                   .center = saas("c", "https://center.example//"),
                   .expected = kNotOrigin},
        CenterCase{.name = "Query",
                   .center = saas("c", "https://center.example/?a=1"),
                   .expected = kNotOrigin},
        CenterCase{.name = "EmptyQuery",
                   .center = saas("c", "https://center.example/?"),
                   .expected = kNotOrigin},
        CenterCase{.name = "Fragment",
                   .center = saas("c", "https://center.example/#top"),
                   .expected = kNotOrigin},
        CenterCase{.name = "EmptyFragment",
                   .center = saas("c", "https://center.example#"),
                   .expected = kNotOrigin},
        CenterCase{.name = "UserName",
                   .center = saas("c", "https://user@center.example"),
                   .expected = kNotOrigin},
        CenterCase{.name = "PasswordOnly",
                   .center = saas("c", "https://:pw@center.example"),
                   .expected = kNotOrigin},
        // The origin check runs before the plain-http check and has its own text.
        CenterCase{.name = "HttpOnOtherHost",
                   .center = saas("c", "http://center.example"),
                   .expected = kNotOrigin},
        // The general URL checks come first, with their own texts.
        CenterCase{.name = "NotAUrl", .center = saas("c", "not a url"), .expected = kBadUrl},
        CenterCase{.name = "Ftp", .center = saas("c", "ftp://center.example"), .expected = kScheme},
        CenterCase{.name = "OriginBeforeKey",
                   .center = saas("c", "https://center.example/api", ""),
                   .expected = kNotOrigin}),
    test_support::case_name);

// Four base64url characters carry three bytes, so 43 characters give 32 bytes, 44 give 33 and 42
// give 31; 41 leave one lone character, which holds too few bits for a byte. The final "8" has the
// value 60, binary 111100, with its two unused bits zero; "B" is 000001 and leaves a stray bit.
// Empty text decodes to zero bytes, hence a length fault and not an encoding one.
INSTANTIATE_TEST_SUITE_P(
    Keys, ValidateCenter,
    ::testing::Values(
        CenterCase{
            .name = "ThirtyTwoBytes", .center = with_key(std::string(kKey)), .expected = kOk},
        CenterCase{.name = "StandardBase64Padded",
                   .center = with_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="),
                   .expected = kEncoding},
        CenterCase{.name = "Plus",
                   .center = with_key("+AECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"),
                   .expected = kEncoding},
        CenterCase{.name = "Slash",
                   .center = with_key("AECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8/"),
                   .expected = kEncoding},
        CenterCase{.name = "TrailingNewline",
                   .center = with_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\n"),
                   .expected = kEncoding},
        CenterCase{.name = "NonZeroUnusedBits",
                   .center = with_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHhB"),
                   .expected = kEncoding},
        CenterCase{.name = "LoneLastCharacter",
                   .center = with_key(std::string(41, 'A')),
                   .expected = kEncoding},
        CenterCase{.name = "ThirtyThreeBytes",
                   .center = with_key(std::string(44, 'A')),
                   .expected = kKeyLength},
        CenterCase{.name = "ThirtyOneBytes",
                   .center = with_key(std::string(42, 'A')),
                   .expected = kKeyLength},
        CenterCase{.name = "Empty", .center = with_key(""), .expected = kKeyLength}),
    test_support::case_name);

TEST(ValidateCenterOrigin, ReturnsTheParsedUrl) {
  const auto origin = validate_center_origin("HTTPS://Center.Example:8443");
  ASSERT_TRUE(origin) << origin.error().display();
  // Parsing lowercases the scheme and host, keeps the non-default port and adds the root slash.
  EXPECT_EQ(origin.value().href(), "https://center.example:8443/");
}

// Called directly, the function has no general URL checks in front of it: ftp is refused with the
// origin text here, where validate_center reports the scheme.
TEST(ValidateCenterOrigin, RefusalsHaveTheirOwnTexts) {
  EXPECT_EQ(outcome(validate_center_origin("not a url")), kBadSaasUrl);
  EXPECT_EQ(outcome(validate_center_origin("ftp://center.example")), kNotOrigin);
  // Gets past the parse fault despite its empty host, and is then refused as an origin.
  EXPECT_EQ(outcome(validate_center_origin("foo://")), kNotOrigin);
  EXPECT_EQ(outcome(validate_center_origin("http://127.0.0.2")), kNotOrigin);
}

TEST(DecodeCenterKey, ReturnsTheKeyBytes) {
  const auto key = decode_center_key(kKey);
  ASSERT_TRUE(key) << key.error().display();
  // kKey encodes the bytes 0 to 31 in order, so each byte equals its index and a swapped or
  // shifted byte shows up at once.
  for (std::size_t i = 0; i < key.value().size(); ++i) EXPECT_EQ(key.value()[i], i);
}

// Above 2^27 bytes the text is refused before any decoding; at the limit it is decoded.
TEST(DecodeCenterKey, OversizedTextIsALimitFault) {
  std::string text(std::size_t{1} << 27, 'A');
  // "=" is outside the alphabet, so the encoding fault shows that text of exactly 134217728 bytes
  // gets past the size check and into decoding.
  text.front() = '=';
  EXPECT_EQ(outcome(decode_center_key(text)), kEncoding);

  // With one byte more, 134217729, the bad first character no longer matters, because the size is
  // judged first.
  text.push_back('A');
  const auto oversized = decode_center_key(text);
  ASSERT_FALSE(oversized);
  // Compared directly because outcome expects the kind Invalid.
  EXPECT_EQ(oversized.error().kind(), Kind::Limit);
  EXPECT_EQ(oversized.error().display(), "size or capacity limit exceeded");
}

}  // namespace
}  // namespace vellumar::tray::settings
