/*
 * Checks how a daemon status is decoded from JSON, how a tray record is encoded to text, and how
 * records get their time and platform. The decoding tests make a round trip: input text is parsed,
 * decoded, encoded again inside a tray record, and the service part is cut out and compared as
 * exact text. The helpers at the top build the JSON by joining raw text, so a case can hold values
 * that a typed builder would not produce, such as "-0" or "1.0". The other tests compare encoder
 * output directly, check the file time conversion at its limits, and bracket the time stamp
 * between two clock readings.
 */
#include "tray/desktop/status.hpp"
#include "tests/support/case_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vellumar::tray::desktop {
namespace {

using nlohmann::json;

// The detail object in declaration order, some values replaced and unknown members added.
std::string details_text(const std::map<std::string, std::string>& replaced = {}) {
  // The counts differ from one another, so two members swapped by the decoder or encoder would
  // show up in the comparison.
  const std::pair<const char*, const char*> members[] = {
      {"vaults", "1"},          {"proxies", "2"},
      {"remote_sessions", "3"}, {"providers", R"(["onedrive"])"},
      {"syncing", "[]"},        {"outbox_pending", "4"},
      {"inbox_pending", "5"},   {"applied", "6"},
      {"rejected", "7"},        {"dirty_vaults", "8"}};
  std::string text = "{";
  for (const auto& [name, value] : members) {
    // The text starts as "{", so a size above 1 means a member has been written and a comma is
    // due.
    if (text.size() > 1) text += ",";
    const auto found = replaced.find(name);
    text.append("\"").append(name).append("\":");
    // Replacements go in as raw JSON. "-1" gives a number, while a text has to bring its own
    // quotes, as in R"("5")".
    text.append(found == replaced.end() ? std::string(value) : found->second);
  }
  for (const auto& [name, value] : replaced) {
    // Names from the table were already replaced in place above; appending them again would give
    // the object duplicate members.
    const bool known = std::any_of(std::begin(members), std::end(members),
                                   [&name](const auto& member) { return name == member.first; });
    if (!known) text.append(",\"").append(name).append("\":").append(value);
  }
  return text + "}";
}

// Serves as input and as expected output, which works because it has the encoder's member order
// and no white space.
const std::string kDetails = details_text();
// Expected for both a missing and a null details member: the encoder writes null in either case.
constexpr const char* kNoDetailsWritten =
    R"({"version":"1.2","initialized":true,"unlocked":false,"details":null})";

// The argument is inserted unquoted, so "null", an object, an array or a quoted text can all be
// tried as details.
std::string status_with(const std::string& details) {
  return R"({"version":"1.2","initialized":true,"unlocked":false,"details":)" + details + "}";
}

// A status whose details have one member's value replaced (or added), as raw text.
std::string details_with(const std::string& name, const std::string& value) {
  return status_with(details_text({{name, value}}));
}

// The service is encoded as part of a whole record, so its text has to be cut out of that.
std::string written_service(const DesktopStatus& service) {
  TrayStatus status;
  status.connected = true;
  status.service = service;
  std::string out;
  encode_tray_status(status, out);
  const std::string prefix = R"(,"service":)";
  // Relies on the service being the last member, and the final 1 drops the record's closing brace.
  // If the text has 100 characters and the 11-character prefix starts at 60, the service starts at
  // 71 and is 28 long, ending just before the brace at 99.
  return out.substr(out.find(prefix) + prefix.size(),
                    out.size() - out.find(prefix) - prefix.size() - 1);
}

// One field carries both expectations: whether the input is accepted, and what the accepted value
// looks like when written.
struct DecodeCase {
  const char* name;
  std::string input;
  std::optional<std::string> written;  // the service as written back; none when refused
};

// gtest finds this overload by the argument's type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << c.name;
}

class DecodeDesktopStatus : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeDesktopStatus, AcceptsOnlyTheTwoFormsWithStrictMembers) {
  const DecodeCase& c = GetParam();
  // The input must be valid JSON, since parse() throws otherwise. A refusal tested here is
  // therefore one made by the decoder, not by the parser.
  auto decoded = decode_desktop_status(json::parse(c.input));
  // An assertion, not an expectation: past this line a decoded value implies that c.written can be
  // dereferenced.
  ASSERT_EQ(decoded.has_value(), c.written.has_value()) << c.input;
  if (decoded) {
    EXPECT_EQ(written_service(decoded.value()), *c.written);
  }
}

// The largest 64-bit unsigned value, 2^64 - 1. It is kept as text so that it enters the JSON digit
// by digit.
const std::string kMaxCount = "18446744073709551615";

// The object form goes by name: order is free, unknown members are dropped, and details may be
// missing, while the other three members are required with their exact types. The array form goes
// by position and needs exactly four elements, so details must be given there, if only as null.
// Nested details follow the same pattern with ten members or ten elements, and nine are refused in
// both forms.
INSTANTIATE_TEST_SUITE_P(
    Forms, DecodeDesktopStatus,
    ::testing::Values(
        DecodeCase{.name = "details_missing",
                   .input = R"({"version":"1.2","initialized":true,"unlocked":false})",
                   .written = kNoDetailsWritten},
        DecodeCase{
            .name = "details_null", .input = status_with("null"), .written = kNoDetailsWritten},
        DecodeCase{.name = "details_object",
                   .input = status_with(kDetails),
                   .written = status_with(kDetails)},
        DecodeCase{
            .name = "members_in_any_order",
            .input = R"({"details":null,"unlocked":false,"initialized":true,"version":"1.2"})",
            .written = kNoDetailsWritten},
        DecodeCase{.name = "extra_members_dropped",
                   .input = R"({"version":"1.2","extra":{"a":[1]},"initialized":true,"list":[1,2],)"
                            R"("unlocked":false,"text":"x","details":null})",
                   .written = kNoDetailsWritten},
        DecodeCase{.name = "extra_detail_member_dropped",
                   .input = details_with("more", R"({"x":1})"),
                   .written = status_with(kDetails)},
        DecodeCase{.name = "positional_with_null_details",
                   .input = R"(["1.2",true,false,null])",
                   .written = kNoDetailsWritten},
        DecodeCase{.name = "positional_details",
                   .input = R"(["1.2",true,false,[1,2,3,["onedrive"],[],4,5,6,7,8]])",
                   .written = status_with(kDetails)},
        DecodeCase{.name = "positional_three_elements",
                   .input = R"(["1.2",true,false])",
                   .written = std::nullopt},
        DecodeCase{.name = "positional_five_elements",
                   .input = R"(["1.2",true,false,null,1])",
                   .written = std::nullopt},
        DecodeCase{.name = "positional_details_nine",
                   .input = R"(["1.2",true,false,[1,2,3,[],[],4,5,6,7]])",
                   .written = std::nullopt},
        DecodeCase{.name = "top_level_null", .input = "null", .written = std::nullopt},
        DecodeCase{.name = "top_level_true", .input = "true", .written = std::nullopt},
        DecodeCase{.name = "top_level_number", .input = "7", .written = std::nullopt},
        DecodeCase{.name = "top_level_text", .input = R"("status")", .written = std::nullopt},
        DecodeCase{.name = "version_missing",
                   .input = R"({"initialized":true,"unlocked":false})",
                   .written = std::nullopt},
        DecodeCase{.name = "initialized_missing",
                   .input = R"({"version":"1","unlocked":false})",
                   .written = std::nullopt},
        DecodeCase{.name = "unlocked_missing",
                   .input = R"({"version":"1","initialized":true})",
                   .written = std::nullopt},
        DecodeCase{.name = "version_a_number",
                   .input = R"({"version":1,"initialized":true,"unlocked":false})",
                   .written = std::nullopt},
        DecodeCase{.name = "initialized_a_number",
                   .input = R"({"version":"1","initialized":1,"unlocked":false})",
                   .written = std::nullopt},
        DecodeCase{.name = "unlocked_a_text",
                   .input = R"({"version":"1","initialized":true,"unlocked":"false"})",
                   .written = std::nullopt},
        DecodeCase{.name = "names_are_case_sensitive",
                   .input = R"({"Version":"1","initialized":true,"unlocked":false})",
                   .written = std::nullopt},
        DecodeCase{
            .name = "details_a_text", .input = status_with(R"("none")"), .written = std::nullopt},
        DecodeCase{
            .name = "details_nine_members",
            .input = status_with(R"({"vaults":1,"proxies":2,"remote_sessions":3,"providers":[],)"
                                 R"("syncing":[],"outbox_pending":4,"inbox_pending":5,)"
                                 R"("applied":6,"rejected":7})"),
            .written = std::nullopt},
        DecodeCase{.name = "applied_null",
                   .input = details_with("applied", "null"),
                   .written = std::nullopt}),
    test_support::case_name);

// Counts must be plain unsigned integers, judged by how the number is written as well as by its
// value. nlohmann parses "-0" as a signed integer, and "1.0" and "1e3" as floating point, so they
// are refused although they equal 0, 1 and 1000. One above the maximum does not fit 64 bits, turns
// into floating point as well, and is refused rather than rounded.
INSTANTIATE_TEST_SUITE_P(
    Counts, DecodeDesktopStatus,
    ::testing::Values(
        DecodeCase{.name = "zero",
                   .input = details_with("vaults", "0"),
                   .written = status_with(details_text({{"vaults", "0"}}))},
        DecodeCase{.name = "maximum",
                   .input = details_with("dirty_vaults", kMaxCount),
                   .written = status_with(details_text({{"dirty_vaults", kMaxCount}}))},
        DecodeCase{
            .name = "negative", .input = details_with("proxies", "-1"), .written = std::nullopt},
        DecodeCase{.name = "negative_zero",
                   .input = details_with("proxies", "-0"),
                   .written = std::nullopt},
        DecodeCase{
            .name = "fraction", .input = details_with("applied", "2.5"), .written = std::nullopt},
        DecodeCase{.name = "whole_with_fraction",
                   .input = details_with("applied", "1.0"),
                   .written = std::nullopt},
        DecodeCase{
            .name = "exponent", .input = details_with("rejected", "1e3"), .written = std::nullopt},
        DecodeCase{.name = "maximum_plus_one",
                   .input = details_with("outbox_pending", "18446744073709551616"),
                   .written = std::nullopt},
        DecodeCase{.name = "text",
                   .input = details_with("inbox_pending", R"("5")"),
                   .written = std::nullopt},
        DecodeCase{.name = "boolean",
                   .input = details_with("remote_sessions", "true"),
                   .written = std::nullopt}),
    test_support::case_name);

// Gives the expected text for a provider list. It equals the input when the list is already made
// of plain names.
std::string with_providers(const std::string& written) {
  return status_with(details_text({{"providers", written}}));
}

// A provider may come as a name or as an object with that name as its single member and null as
// its value. Both are written back as the plain name, so [{"onedrive":null}] becomes ["onedrive"].
// Order and repeats are kept and case matters. Some refusals are tried on "syncing" instead of
// "providers", because the two lists share these rules.
INSTANTIATE_TEST_SUITE_P(
    Providers, DecodeDesktopStatus,
    ::testing::Values(
        DecodeCase{.name = "both_texts",
                   .input = details_with("providers", R"(["google_drive","onedrive"])"),
                   .written = with_providers(R"(["google_drive","onedrive"])")},
        DecodeCase{.name = "repeated_kept",
                   .input = details_with("providers", R"(["onedrive","onedrive"])"),
                   .written = with_providers(R"(["onedrive","onedrive"])")},
        DecodeCase{.name = "empty_list",
                   .input = details_with("providers", "[]"),
                   .written = with_providers("[]")},
        DecodeCase{.name = "object_form",
                   .input = details_with("providers", R"([{"onedrive":null}])"),
                   .written = with_providers(R"(["onedrive"])")},
        DecodeCase{.name = "mixed_forms",
                   .input = details_with("providers", R"([{"google_drive":null},"onedrive"])"),
                   .written = with_providers(R"(["google_drive","onedrive"])")},
        DecodeCase{.name = "other_case",
                   .input = details_with("providers", R"(["OneDrive"])"),
                   .written = std::nullopt},
        DecodeCase{.name = "unknown_name",
                   .input = details_with("syncing", R"(["dropbox"])"),
                   .written = std::nullopt},
        DecodeCase{.name = "object_value_true",
                   .input = details_with("providers", R"([{"onedrive":true}])"),
                   .written = std::nullopt},
        DecodeCase{.name = "empty_object",
                   .input = details_with("providers", "[{}]"),
                   .written = std::nullopt},
        DecodeCase{.name = "object_two_members",
                   .input = details_with("providers", R"([{"onedrive":null,"google_drive":null}])"),
                   .written = std::nullopt},
        DecodeCase{.name = "number_element",
                   .input = details_with("syncing", "[1]"),
                   .written = std::nullopt},
        DecodeCase{
            .name = "list_null", .input = details_with("syncing", "null"), .written = std::nullopt},
        DecodeCase{.name = "list_a_text",
                   .input = details_with("providers", R"("onedrive")"),
                   .written = std::nullopt}),
    test_support::case_name);

TEST(EncodeTrayStatus, WritesARecordWithoutServiceCompactlyWithNull) {
  TrayStatus status;
  status.checked_at = 1'700'000'000;
  // The encoder appends to its output, so text already in the string must survive in front of the
  // record.
  std::string out = "kept:";
  encode_tray_status(status, out);
  EXPECT_EQ(out, R"(kept:{"connected":false,"checked_at":1700000000,"app_version":"0.1.7",)"
                 R"("platform":")" +
                     std::string(kPlatformName) + R"(","service":null})");
}

TEST(EncodeTrayStatus, WritesTheWholeRecordInDeclarationOrder) {
  TrayStatus status;
  status.connected = true;
  // Must come out with all 20 digits; a detour through a double would round it, as a double holds
  // 53 bits of precision.
  status.checked_at = std::numeric_limits<std::uint64_t>::max();
  // The two flags differ from each other and the counts include 0 and numbers of several digits,
  // so swapped flags or dropped zeros would change the text.
  status.service = DesktopStatus{
      .version = "2.0",
      .initialized = false,
      .unlocked = true,
      .details = DesktopDetails{.vaults = 0,
                                .proxies = 10,
                                .remote_sessions = 200,
                                .providers = {Provider::google_drive, Provider::onedrive},
                                .syncing = {Provider::onedrive},
                                .outbox_pending = 3,
                                .inbox_pending = 0,
                                .applied = 1,
                                .rejected = 2,
                                .dirty_vaults = 9}};
  std::string out;
  encode_tray_status(status, out);
  EXPECT_EQ(
      out,
      R"({"connected":true,"checked_at":18446744073709551615,"app_version":"0.1.7",)"
      R"("platform":")" +
          std::string(kPlatformName) +
          R"(","service":{"version":"2.0","initialized":false,)"
          R"("unlocked":true,"details":{"vaults":0,"proxies":10,"remote_sessions":200,)"
          R"("providers":["google_drive","onedrive"],"syncing":["onedrive"],)"
          R"("outbox_pending":3,"inbox_pending":0,"applied":1,"rejected":2,"dirty_vaults":9}}})");
}

// Here the expected text includes the surrounding quotes, so the empty version is written as two
// quote characters.
struct EscapeCase {
  const char* name;
  std::string version;
  std::string written;
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
  *out << c.name;
}

class EncodeEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EncodeEscaping, EscapesOnlyQuotesBackslashesAndControls) {
  TrayStatus status;
  status.connected = true;
  // The version is the one text under test; the flags keep their defaults and are not looked at.
  status.service = DesktopStatus{.version = GetParam().version, .details = std::nullopt};
  std::string out;
  encode_tray_status(status, out);
  // The comma after the expected text marks the end of the value, so extra characters before the
  // closing quote or after it would not match.
  EXPECT_NE(out.find(R"({"version":)" + GetParam().written + ","), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EncodeEscaping,
    ::testing::Values(
        EscapeCase{.name = "quote_and_line_feed", .version = "a\"b\nc", .written = R"("a\"b\nc")"},
        EscapeCase{.name = "backslash", .version = "C:\\v", .written = R"("C:\\v")"},
        EscapeCase{.name = "short_escapes", .version = "\b\t\f\r", .written = R"("\b\t\f\r")"},
        EscapeCase{.name = "other_controls",
                   .version = std::string("\x00\x01\x1f", 3),
                   .written = R"("\u0000\u0001\u001f")"},
        EscapeCase{.name = "solidus_delete_and_non_ascii",
                   .version = "a/b\x7f\xc3\xa9\xe2\x82\xac",
                   .written = "\"a/b\x7f\xc3\xa9\xe2\x82\xac\""},
        EscapeCase{.name = "empty", .version = "", .written = R"("")"}),
    test_support::case_name);

// File times count 100-nanosecond ticks from 1601, so 10,000,000 of them make a second.
TEST(TimestampRule, CountsWholeSecondsSince1970AndZeroBefore) {
  // The ticks between the start of 1601 and the start of 1970, which is 11,644,473,600 seconds.
  constexpr std::uint64_t k1970 = 116'444'736'000'000'000;
  // Both sides of each edge are tried. One tick before 1970 must give 0 and not a huge number from
  // unsigned wrap-around. 9,999,999 ticks after it are still second 0, and the half second added
  // to 1,700,000,000 is cut off, not rounded. The largest input shows that the arithmetic does not
  // overflow.
  const struct {
    std::uint64_t ticks;
    std::uint64_t seconds;
  } cases[] = {
      {0, 0},
      {k1970 - 1, 0},
      {k1970, 0},
      {k1970 + 9'999'999, 0},
      {k1970 + 10'000'000, 1},
      {k1970 + 17'000'000'000'000'000 + 5'000'000, 1'700'000'000},
      {std::numeric_limits<std::uint64_t>::max(),
       (std::numeric_limits<std::uint64_t>::max() - k1970) / 10'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unix_seconds_from_file_time(c.ticks), c.seconds) << c.ticks;
  }
}

TEST(TrayStatus, NamesTheSystemTheTrayWasBuiltFor) {
#if defined(_WIN32)
  // The name is fixed when the tray is built, so a single branch is compiled; on a system other
  // than these two the test checks nothing.
  EXPECT_EQ(kPlatformName, "windows");
#elif defined(__linux__)
  EXPECT_EQ(kPlatformName, "linux");
#endif
}

// The standard clock reads the same precise clock (time() may lag it by a tick).
std::uint64_t seconds_now() {
  // The cast cuts off the fraction, which gives whole seconds like those in checked_at.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST(TrayStatus, RecordsAreStampedWithTheCurrentTimeAndNameThisSystem) {
  // Readings on both sides of the two calls allow the second to change in between. Equality with a
  // single reading would fail now and then.
  const std::uint64_t before = seconds_now();
  const TrayStatus offline = offline_tray_status();
  const TrayStatus connected = connected_tray_status(DesktopStatus{.version = "1", .details = {}});
  const std::uint64_t after = seconds_now();
  for (const TrayStatus& status : {offline, connected}) {
    EXPECT_GE(status.checked_at, before);
    EXPECT_LE(status.checked_at, after);
    EXPECT_EQ(status.app_version, "0.1.7");
    EXPECT_EQ(status.platform, kPlatformName);
  }
  EXPECT_FALSE(offline.connected);
  EXPECT_FALSE(offline.service);
  EXPECT_TRUE(connected.connected);
  EXPECT_TRUE(connected.service);
}

}  // namespace
}  // namespace vellumar::tray::desktop
