#include "tests/support/case_name.hpp"
#include "tray/settings/validators.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumar::tray {
namespace {

using Kind = DomainError::Kind;

// Bytes 0 to 31, unpadded base64url.
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

constexpr std::string_view kOk = "ok";
constexpr std::string_view kOneSaas = "only one SaaS content Center may be attached";
constexpr std::string_view kDuplicate = "duplicate center id";
constexpr std::string_view kIdLength = "center id must be 1-64 characters";
constexpr std::string_view kIdCharacters = "center id must be alphanumeric, '-' or '_'";
constexpr std::string_view kBadUrl = "invalid center URL";
constexpr std::string_view kScheme = "center URL must be http(s)://";
constexpr std::string_view kNonLoopback = "non-loopback center URL must use https://";
constexpr std::string_view kBadSaasUrl = "invalid Center URL";
constexpr std::string_view kNotOrigin =
    "Center URL must be an HTTPS origin (HTTP only on loopback), without credentials";
constexpr std::string_view kEncoding = "invalid encoding";
constexpr std::string_view kKeyLength = "invalid key length";

CenterConfig ticket(std::string id, std::string url = "https://center.example",
                    std::string key = std::string(kKey)) {
  return {std::move(id), std::move(url), std::move(key), CenterMode::ticket};
}

CenterConfig saas(std::string id, std::string url = "https://center.example",
                  std::string key = std::string(kKey)) {
  return {std::move(id), std::move(url), std::move(key), CenterMode::saas};
}

CenterConfig with_key(std::string key) {
  return ticket("c", "https://center.example", key);
}

// "ok", or the text the loader would show. Every fault here but an oversized key is Invalid.
template <class T>
std::string outcome(const Result<T, DomainError>& result) {
  if (result) return std::string(kOk);
  EXPECT_EQ(result.error().kind(), Kind::Invalid) << result.error().diagnostic();
  return result.error().display();
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

struct ListCase {
  std::string name;
  std::vector<CenterConfig> centers;
  std::string_view expected;

  friend void PrintTo(const ListCase& test, std::ostream* os) { *os << test.name; }
};

class ValidateCenters : public ::testing::TestWithParam<ListCase> {};

TEST_P(ValidateCenters, ReportsTheFirstFault) {
  EXPECT_EQ(outcome(validate_centers(GetParam().centers)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ValidateCenters,
    ::testing::Values(
        ListCase{"Empty", {}, kOk},
        ListCase{"OneSaasBesideTickets",
                 {ticket("a"), saas("b"), ticket("c"), ticket("d", "http://localhost:8080")},
                 kOk},
        // The count covers the whole list before any entry is looked at.
        ListCase{"TwoSaasEvenWhenTheFirstHasABadId", {saas("bad id"), saas("b")}, kOneSaas},
        ListCase{
            "TwoSaasAfterABrokenTicket", {ticket("a", "nonsense"), saas("b"), saas("c")}, kOneSaas},
        ListCase{"SameIdTwice", {ticket("a"), ticket("a")}, kDuplicate},
        ListCase{"SameIdNotAdjacent", {ticket("a"), ticket("b"), saas("a")}, kDuplicate},
        ListCase{"IdsDifferInCase", {ticket("a"), ticket("A")}, kOk},
        // An entry's own fault comes before its identifier is compared.
        ListCase{"DuplicateWithABadUrl", {ticket("a"), ticket("a", "not a url")}, kBadUrl},
        ListCase{"DuplicateWithABadKey",
                 {ticket("a"), ticket("a", "https://x.example", "")},
                 kKeyLength},
        ListCase{"FirstEntryFaultBeforeLaterDuplicate",
                 {ticket("a", "ftp://x.example"), ticket("b"), ticket("b")},
                 kScheme}),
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

INSTANTIATE_TEST_SUITE_P(
    Identifiers, ValidateCenter,
    ::testing::Values(
        CenterCase{"AllowedCharacters", ticket("Center-01_eu"), kOk},
        CenterCase{"SixtyFourLetters", ticket(std::string(64, 'a')), kOk},
        CenterCase{"SixtyFiveLetters", ticket(std::string(65, 'a')), kIdLength},
        CenterCase{"Empty", ticket(""), kIdLength},
        CenterCase{"Dot", ticket("center.eu"), kIdCharacters},
        CenterCase{"Space", ticket("center eu"), kIdCharacters},
        CenterCase{"Slash", ticket("center/eu"), kIdCharacters},
        CenterCase{"Nul", ticket(std::string("a\0b", 3)), kIdCharacters},
        // The length counts bytes: accented letters take two each.
        CenterCase{"TenAccentedLetters", ticket(repeat("\xC3\xA9", 10)), kIdCharacters},
        CenterCase{"ThirtyTwoAccentedLetters", ticket(repeat("\xC3\xA9", 32)), kIdCharacters},
        CenterCase{"FortyAccentedLetters", ticket(repeat("\xC3\xA9", 40)), kIdLength},
        CenterCase{"LengthBeforeUrl", ticket(std::string(65, 'a'), "not a url"), kIdLength},
        CenterCase{"CharactersBeforeUrl", ticket("a.b", "not a url"), kIdCharacters}),
    test_support::case_name);

INSTANTIATE_TEST_SUITE_P(
    TicketUrls, ValidateCenter,
    ::testing::Values(
        CenterCase{"NotAUrl", ticket("c", "not a url"), kBadUrl},
        CenterCase{"Empty", ticket("c", ""), kBadUrl},
        CenterCase{"HttpWithoutHost", ticket("c", "http://"), kBadUrl},
        CenterCase{"Ftp", ticket("c", "ftp://center.example"), kScheme},
        CenterCase{"Ws", ticket("c", "wss://center.example"), kScheme},
        // Scheme is checked before host: "mailto:" has neither.
        CenterCase{"MailtoWithoutHost", ticket("c", "mailto:admin"), kScheme},
        CenterCase{"UpperCaseScheme", ticket("c", "HTTPS://CENTER.EXAMPLE"), kOk},
        // A ticket Center's https URL may carry anything.
        CenterCase{"HttpsWithEverything",
                   ticket("c", "https://user:pw@center.example:8443/api/v1?x=1#top"), kOk},
        CenterCase{"HttpOnExampleHost", ticket("c", "http://center.example"), kNonLoopback},
        CenterCase{"NonLoopbackBeforeKey", ticket("c", "http://center.example", "bad"),
                   kNonLoopback},
        CenterCase{"UrlBeforeKey", ticket("c", "not a url", "bad"), kBadUrl}),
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

TEST_P(LoopbackHosts, DecideWhetherPlainHttpIsAllowed) {
  const std::string_view expected = GetParam().loopback ? kOk : kNonLoopback;
  EXPECT_EQ(outcome(validate_center(ticket("c", GetParam().url))), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LoopbackHosts,
    ::testing::Values(HostCase{"Dotted", "http://127.0.0.1:8080/x", true},
                      HostCase{"Localhost", "http://localhost/", true},
                      HostCase{"LocalhostCapitals", "http://LOCALHOST:9000", true},
                      HostCase{"IPv6", "http://[::1]:8080", true},
                      HostCase{"IPv6Uncompressed", "http://[0:0:0:0:0:0:0:1]/", true},
                      HostCase{"IPv4Short", "http://127.1/", true},
                      HostCase{"IPv4Hex", "http://0x7f.0.0.1/", true},
                      HostCase{"IPv4Octal", "http://0177.0.0.1/", true},
                      HostCase{"IPv4Integer", "http://2130706433/", true},
                      HostCase{"OtherLoopbackBlockAddress", "http://127.0.0.2/", false},
                      HostCase{"LocalhostTrailingDot", "http://localhost./", false},
                      HostCase{"IPv4MappedIPv6", "http://[::ffff:127.0.0.1]/", false},
                      HostCase{"SubdomainOfLocalhost", "http://a.localhost/", false},
                      HostCase{"AnyAddress", "http://0.0.0.0/", false}),
    test_support::case_name);

INSTANTIATE_TEST_SUITE_P(
    SaasUrls, ValidateCenter,
    ::testing::Values(
        CenterCase{"HttpsOrigin", saas("c", "https://center.example"), kOk},
        CenterCase{"HttpsOriginWithSlash", saas("c", "https://center.example/"), kOk},
        CenterCase{"HttpsOtherPort", saas("c", "https://center.example:8443/"), kOk},
        CenterCase{"HttpsDefaultPortWritten", saas("c", "https://center.example:443"), kOk},
        CenterCase{"HttpOnLoopback", saas("c", "http://[::1]:8080/"), kOk},
        CenterCase{"Path", saas("c", "https://center.example/api"), kNotOrigin},
        CenterCase{"DoubleSlashPath", saas("c", "https://center.example//"), kNotOrigin},
        CenterCase{"Query", saas("c", "https://center.example/?a=1"), kNotOrigin},
        CenterCase{"EmptyQuery", saas("c", "https://center.example/?"), kNotOrigin},
        CenterCase{"Fragment", saas("c", "https://center.example/#top"), kNotOrigin},
        CenterCase{"EmptyFragment", saas("c", "https://center.example#"), kNotOrigin},
        CenterCase{"UserName", saas("c", "https://user@center.example"), kNotOrigin},
        CenterCase{"PasswordOnly", saas("c", "https://:pw@center.example"), kNotOrigin},
        // The origin check runs before the plain-http check and has its own text.
        CenterCase{"HttpOnOtherHost", saas("c", "http://center.example"), kNotOrigin},
        // The general URL checks come first, with their own texts.
        CenterCase{"NotAUrl", saas("c", "not a url"), kBadUrl},
        CenterCase{"Ftp", saas("c", "ftp://center.example"), kScheme},
        CenterCase{"OriginBeforeKey", saas("c", "https://center.example/api", ""), kNotOrigin}),
    test_support::case_name);

INSTANTIATE_TEST_SUITE_P(
    Keys, ValidateCenter,
    ::testing::Values(
        CenterCase{"ThirtyTwoBytes", with_key(std::string(kKey)), kOk},
        CenterCase{"StandardBase64Padded", with_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="),
                   kEncoding},
        CenterCase{"Plus", with_key("+AECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"), kEncoding},
        CenterCase{"Slash", with_key("AECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8/"), kEncoding},
        CenterCase{"TrailingNewline", with_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\n"),
                   kEncoding},
        CenterCase{"NonZeroUnusedBits", with_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHhB"),
                   kEncoding},
        CenterCase{"LoneLastCharacter", with_key(std::string(41, 'A')), kEncoding},
        CenterCase{"ThirtyThreeBytes", with_key(std::string(44, 'A')), kKeyLength},
        CenterCase{"ThirtyOneBytes", with_key(std::string(42, 'A')), kKeyLength},
        CenterCase{"Empty", with_key(""), kKeyLength}),
    test_support::case_name);

TEST(ValidateCenterOrigin, ReturnsTheParsedUrl) {
  const auto origin = validate_center_origin("HTTPS://Center.Example:8443");
  ASSERT_TRUE(origin) << origin.error().display();
  EXPECT_EQ(origin.value().href(), "https://center.example:8443/");
}

TEST(ValidateCenterOrigin, RefusalsHaveTheirOwnTexts) {
  EXPECT_EQ(outcome(validate_center_origin("not a url")), kBadSaasUrl);
  EXPECT_EQ(outcome(validate_center_origin("ftp://center.example")), kNotOrigin);
  EXPECT_EQ(outcome(validate_center_origin("foo://")), kNotOrigin);
  EXPECT_EQ(outcome(validate_center_origin("http://127.0.0.2")), kNotOrigin);
}

TEST(DecodeCenterKey, ReturnsTheKeyBytes) {
  const auto key = decode_center_key(kKey);
  ASSERT_TRUE(key) << key.error().display();
  for (std::size_t i = 0; i < key.value().size(); ++i) EXPECT_EQ(key.value()[i], i);
}

// Above 2^27 bytes the text is refused before any decoding; at the limit it is decoded.
TEST(DecodeCenterKey, OversizedTextIsALimitFault) {
  std::string text(std::size_t{1} << 27, 'A');
  text.front() = '=';
  EXPECT_EQ(outcome(decode_center_key(text)), kEncoding);

  text.push_back('A');
  const auto oversized = decode_center_key(text);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().kind(), Kind::Limit);
  EXPECT_EQ(oversized.error().display(), "size or capacity limit exceeded");
}

}  // namespace
}  // namespace vellumar::tray
