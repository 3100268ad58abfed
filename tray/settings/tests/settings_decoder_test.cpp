/*
 * Feeds TOML text to parse_settings_toml and checks which documents are refused and which settings
 * the others yield. Faulty documents sit in one table that expects refusal; accepted ones go
 * through decode_ok, and their fields are compared with expected structs. Many cases cover the
 * positional form, in which a table is written as an array and its values are matched to fields by
 * place. Decoding judges syntax, keys, kinds and number ranges, while the meaning of strings, such
 * as a usable key or a unique identifier, is left to later checks.
 */
#include "tests/support/case_name.hpp"
#include "tray/settings/loader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellumar::tray::settings {
namespace {

constexpr const char* kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// Returns the decoded settings, or defaults after recording a failure, so the caller can go on
// comparing. The check is an EXPECT because a fatal ASSERT cannot be used in a function that
// returns a value. A test expecting defaults still fails when its document is refused, since the
// failure is already recorded.
Settings decode_ok(const std::string& document) {
  auto decoded = parse_settings_toml(document);
  // The error is read only when decoding failed; a successful result has none to show.
  EXPECT_TRUE(decoded) << document << "\n-> " << (decoded ? "" : decoded.error().detail);
  return decoded ? decoded.value() : Settings{};
}

struct RefusedCase {
  const char* name;
  const char* document;
};

class RefusedDocument : public testing::TestWithParam<RefusedCase> {};

// Asserts refusal but not its reason, so a row proves its rule only if the document has no other
// fault. UnknownCenterKey, for example, supplies id, url and public_key, which leaves the extra
// name as the sole cause.
TEST_P(RefusedDocument, IsRefusedAsAWhole) {
  const auto decoded = parse_settings_toml(GetParam().document);
  EXPECT_FALSE(decoded) << GetParam().document;
}

// Limits are probed one step outside: port 65536 follows the highest accepted 65535, and
// 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. Kinds are not
// converted, so 8080.0 and "8080" are no ports. In NoBreakSpace the literal is split before the 1
// because a hex escape takes in every hex digit that follows, and \xA01 would be read as a single
// escape.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedDocument,
    testing::Values(
        // TOML itself: syntax, keys and tables defined twice, integers beyond 64 bits.
        RefusedCase{.name = "SyntaxError", .document = "port = "},
        RefusedCase{.name = "KeyTwice", .document = "[desktop]\nport = 1\nport = 2\n"},
        RefusedCase{.name = "TableHeaderTwice",
                    .document = "[desktop]\nport = 1\n[desktop]\nopen_browser = true\n"},
        RefusedCase{.name = "InlineTableReopened",
                    .document = "desktop = { port = 1 }\n[desktop]\nopen_browser = true\n"},
        RefusedCase{.name = "QuotedKeyTwice", .document = "[desktop]\nport = 1\n\"port\" = 2\n"},
        RefusedCase{.name = "DottedKeysReopenTable",
                    .document = "[rag.embedding]\nurl = \"u\"\n[rag]\nembedding.model = \"m\"\n"},
        RefusedCase{.name = "LoneCarriageReturn",
                    .document = "desktop.port = 1\rdesktop.open_browser = true\n"},
        // Non-ASCII text outside strings and comments: fuzzing found toml++ 3.3's whitespace test
        // reaching a branch marked unreachable for such code points.
        RefusedCase{.name = "NonAsciiBareKey", .document = "\xC3\xA9 = 1\n"},
        RefusedCase{.name = "FullWidthPunctuation", .document = "desktop.port = 1\xE3\x80\x81\n"},
        RefusedCase{.name = "NoBreakSpace",
                    .document = "desktop.port =\xC2\xA0"
                                "1\n"},
        RefusedCase{.name = "IntegerBeyond64Bits",
                    .document = "[desktop]\nport = 9223372036854775808\n"},
        // Exact keys, at every level.
        RefusedCase{.name = "UnknownTopLevelKey", .document = "relay = \"wss://relay.example\"\n"},
        RefusedCase{.name = "TopLevelKeyCase", .document = "Relay_url = \"wss://relay.example\"\n"},
        RefusedCase{.name = "UnknownDesktopKey", .document = "[desktop]\nopen-browser = false\n"},
        RefusedCase{
            .name = "UnknownCenterKey",
            .document = "[[centers]]\nid = \"a\"\nurl = \"https://c.example\"\npublic_key = \"k\"\n"
                        "name = \"x\"\n"},
        RefusedCase{.name = "UnknownRagKey", .document = "[rag]\nlocal_thread = 4\n"},
        RefusedCase{.name = "UnknownHttpKey", .document = "[rag.http]\ntimeout = 5\n"},
        RefusedCase{.name = "UnknownEndpointKey",
                    .document = "[rag.embedding]\nurl = \"https://m.example\"\nkey = \"x\"\n"},
        // Strict kinds and ranges.
        RefusedCase{.name = "PortAboveRange", .document = "desktop.port = 65536\n"},
        RefusedCase{.name = "PortNegative", .document = "desktop.port = -1\n"},
        RefusedCase{.name = "PortWholeFloat", .document = "desktop.port = 8080.0\n"},
        RefusedCase{.name = "PortString", .document = "desktop.port = \"8080\"\n"},
        RefusedCase{.name = "OpenBrowserString", .document = "desktop.open_browser = \"true\"\n"},
        RefusedCase{.name = "StorageDirInteger", .document = "storage_dir = 1\n"},
        RefusedCase{.name = "StorageDirDateTime",
                    .document = "storage_dir = 1979-05-27T07:32:00Z\n"},
        RefusedCase{.name = "RelayUrlBoolean", .document = "relay_url = true\n"},
        RefusedCase{.name = "DesktopSingleValue", .document = "desktop = 8080\n"},
        RefusedCase{.name = "DesktopDate", .document = "desktop = 1979-05-27\n"},
        RefusedCase{.name = "DesktopArrayOfTables", .document = "[[desktop]]\nport = 1\n"},
        RefusedCase{.name = "DesktopArrayItemWrongKind", .document = "desktop = [\"8080\"]\n"},
        RefusedCase{.name = "LocalThreadsNegative", .document = "rag.local_threads = -1\n"},
        RefusedCase{.name = "LocalThreadsFloat", .document = "rag.local_threads = 4.0\n"},
        RefusedCase{.name = "LocalThreadsString", .document = "rag.local_threads = \"4\"\n"},
        RefusedCase{.name = "UseEnvProxyString",
                    .document = "rag.http.use_env_proxy = \"false\"\n"},
        RefusedCase{.name = "DimensionsNegative",
                    .document = "[rag.embedding]\nurl = \"https://m.example\"\ndimensions = -1\n"},
        RefusedCase{.name = "ModelInteger",
                    .document = "[rag.embedding]\nurl = \"https://m.example\"\nmodel = 1\n"},
        // Lists.
        RefusedCase{.name = "CentersTable", .document = "centers = {}\n"},
        RefusedCase{.name = "CentersString", .document = "centers = \"a\"\n"},
        RefusedCase{.name = "CentersItemNotTable", .document = "centers = [1]\n"},
        // Required keys.
        RefusedCase{.name = "CenterWithoutPublicKey",
                    .document = "[[centers]]\nid = \"a\"\nurl = \"https://c.example\"\n"},
        RefusedCase{.name = "CenterWithoutId",
                    .document = "[[centers]]\nurl = \"https://c.example\"\npublic_key = \"k\"\n"},
        RefusedCase{.name = "CenterArrayOfTwo",
                    .document = "centers = [[\"a\", \"https://c.example\"]]\n"},
        RefusedCase{.name = "EndpointWithoutUrl", .document = "[rag.rerank]\nmodel = \"m\"\n"},
        RefusedCase{.name = "EndpointEmptyTable", .document = "rag.embedding = {}\n"},
        // Enumerations.
        RefusedCase{.name = "ModeMixedCase",
                    .document = "centers = [[\"a\", \"u\", \"k\", \"SaaS\"]]\n"},
        RefusedCase{.name = "ModeCapitalised",
                    .document = "centers = [[\"a\", \"u\", \"k\", \"Ticket\"]]\n"},
        RefusedCase{.name = "ModeWithSpace",
                    .document = "centers = [[\"a\", \"u\", \"k\", \" saas\"]]\n"},
        RefusedCase{.name = "ModeEmpty", .document = "centers = [[\"a\", \"u\", \"k\", \"\"]]\n"},
        RefusedCase{.name = "ModeInteger", .document = "centers = [[\"a\", \"u\", \"k\", 1]]\n"},
        RefusedCase{.name = "ModeEmptyTable",
                    .document = "centers = [[\"a\", \"u\", \"k\", {}]]\n"},
        RefusedCase{.name = "ModeTwoKeys",
                    .document = "centers = [[\"a\", \"u\", \"k\", { saas = {}, ticket = {} }]]\n"},
        RefusedCase{.name = "ModeUnknownName",
                    .document = "centers = [[\"a\", \"u\", \"k\", { cloud = {} }]]\n"},
        RefusedCase{.name = "ModeTableWithValue",
                    .document = "centers = [[\"a\", \"u\", \"k\", { saas = 1 }]]\n"},
        RefusedCase{.name = "ModeTableNonEmptyArray",
                    .document = "centers = [[\"a\", \"u\", \"k\", { saas = [1] }]]\n"},
        RefusedCase{
            .name = "ProtocolCase",
            .document = "[rag.embedding]\nurl = \"https://m.example\"\nprotocol = \"Gemini\"\n"},
        RefusedCase{
            .name = "ProtocolOther",
            .document = "[rag.embedding]\nurl = \"https://m.example\"\nprotocol = \"openai\"\n"},
        // Array form of an endpoint needs all five values.
        RefusedCase{
            .name = "EndpointArrayOfFour",
            .document = "rag.embedding = [\"https://m.example\", \"gemini\", \"m\", 768]\n"},
        RefusedCase{.name = "EndpointArrayOfOne",
                    .document = "rag.embedding = [\"https://m.example\"]\n"},
        RefusedCase{
            .name = "EndpointArrayWrongDimensions",
            .document =
                "rag.embedding = [\"https://m.example\", \"gemini\", \"m\", \"768\", \"K\"]\n"},
        // All or nothing: a fault after valid sections still refuses the document.
        RefusedCase{
            .name = "LateFault",
            .document = "storage_dir = \"d\"\n[desktop]\nport = 1\n[rag.http]\nretries = -2\n"}),
    test_support::case_name);

TEST(SettingsDecoding, EmptyOrCommentOnlyDocumentGivesDefaults) {
  EXPECT_EQ(decode_ok(""), Settings{});
  EXPECT_EQ(decode_ok("# nothing here\n\n   \n# still nothing\n"), Settings{});

  // The comparisons above hold whatever the defaults are, since both sides share them. The values
  // are therefore spelled out here, and changing a default in the structs has to be repeated in
  // this test.
  const Settings defaults;
  EXPECT_FALSE(defaults.storage_dir);
  EXPECT_FALSE(defaults.relay_url);
  EXPECT_EQ(defaults.desktop.port, 0);
  EXPECT_TRUE(defaults.desktop.open_browser);
  EXPECT_TRUE(defaults.centers.empty());
  EXPECT_EQ(defaults.rag.local_threads, 4u);
  EXPECT_EQ(defaults.rag.max_tokens, 2048u);
  EXPECT_FALSE(defaults.rag.embedding || defaults.rag.generation || defaults.rag.rerank);
  EXPECT_FALSE(defaults.rag.local_model_dir || defaults.rag.model_download_base_url);
  const HttpConfig& http = defaults.rag.http;
  EXPECT_FALSE(http.proxy_url);
  EXPECT_TRUE(http.use_env_proxy);
  EXPECT_EQ(http.retries, 2u);
  EXPECT_EQ(http.backoff_ms, 500u);
  EXPECT_EQ(http.timeout_seconds, 60u);
  EXPECT_EQ(http.connect_timeout_seconds, 10u);
  EXPECT_EQ(http.download_timeout_seconds, 900u);
}

TEST(SettingsDecoding, TopLevelStringsAreKeptAsWritten) {
  // Surrounding spaces, the tilde and upper-case letters all survive: decoding neither trims,
  // expands nor normalises these strings.
  const Settings s =
      decode_ok("storage_dir = \" ~/Data \"\nrelay_url = \"WSS://Relay.Example/\"\n");
  EXPECT_EQ(s.storage_dir, std::filesystem::path(" ~/Data "));
  EXPECT_EQ(s.relay_url, "WSS://Relay.Example/");
  // Content checks come later: an empty storage_dir decodes.
  EXPECT_EQ(decode_ok("storage_dir = \"\"\n").storage_dir, std::filesystem::path());
}

struct DesktopCase {
  const char* document;
  DesktopSettings expected;
};

class DesktopForms : public testing::TestWithParam<DesktopCase> {};

TEST_P(DesktopForms, Decode) {
  EXPECT_EQ(decode_ok(GetParam().document).desktop, GetParam().expected) << GetParam().document;
}

// Expected values are port, then open_browser, which is also the order of the array form. Missing
// places keep their defaults and surplus ones are ignored: [8080] gives {8080, true}, and [8080,
// false, 1] gives {8080, false}. An empty array equals an empty table. Hexadecimal is plain TOML:
// 0x1F90 is 4096 + 3840 + 144 = 8080.
INSTANTIATE_TEST_SUITE_P(
    Desktop, DesktopForms,
    testing::Values(
        DesktopCase{.document = "[desktop]\nopen_browser = false\n", .expected = {0, false}},
        DesktopCase{.document = "[desktop]\nport = 8080\n", .expected = {8080, true}},
        DesktopCase{.document = "desktop.port = 65535\n", .expected = {65535, true}},
        DesktopCase{.document = "desktop = { port = 0 }\n", .expected = {0, true}},
        DesktopCase{.document = "desktop.port = 0x1F90\n", .expected = {8080, true}},
        DesktopCase{.document = "desktop = [8080, false]\n", .expected = {8080, false}},
        DesktopCase{.document = "desktop = []\n", .expected = {0, true}},
        DesktopCase{.document = "desktop = [8080]\n", .expected = {8080, true}},
        DesktopCase{.document = "desktop = [8080, false, 1]\n", .expected = {8080, false}},
        DesktopCase{.document = "[desktop]\n", .expected = {0, true}},
        // A byte order mark and CRLF line ends, as Windows editors write them.
        DesktopCase{.document = "\xEF\xBB\xBF[desktop]\r\nport = 8080\r\n",
                    .expected = {8080, true}}));

TEST(SettingsDecoding, CentersKeepFileOrderAndDefaultToTicket) {
  EXPECT_TRUE(decode_ok("centers = []\n").centers.empty());

  // The leading std::string is needed because two character pointers cannot be added. The
  // identifiers run b, then a, so sorting the entries would show up below.
  const Settings s = decode_ok(std::string("[[centers]]\nid = \"b\"\nurl = \"https://b.example\"\n"
                                           "public_key = \"") +
                               kKey +
                               "\"\nmode = \"saas\"\n\n[[centers]]\nid = \"a\"\nurl = "
                               "\"http://127.0.0.1:9\"\npublic_key = \"k\"\n");
  // Fatal on purpose: the indexing below would read past the end of a shorter list.
  ASSERT_EQ(s.centers.size(), 2u);
  // The parentheses around the braced value keep the macro from splitting it at its commas.
  EXPECT_EQ(s.centers[0], (CenterConfig{"b", "https://b.example", kKey, CenterMode::saas}));
  // No mode was written, hence ticket. The one-letter key passes because decoding does not check
  // key contents; decode_center_key is what demands 32 bytes.
  EXPECT_EQ(s.centers[1], (CenterConfig{"a", "http://127.0.0.1:9", "k", CenterMode::ticket}));
}

TEST(SettingsDecoding, CenterArrayAndEnumerationForms) {
  // An array entry is read as id, url, public_key, mode. The first three are required, mode falls
  // back to ticket, and a fifth value is skipped. A mode is either its exact lower-case name or a
  // table with that name as its single key and an empty table or empty array as the value. Table
  // and array entries may be mixed in one list.
  const Settings s = decode_ok(
      "centers = [\n"
      "  [\"a\", \"https://a.example\", \"k1\"],\n"
      "  [\"b\", \"https://b.example\", \"k2\", { saas = {} }],\n"
      "  [\"c\", \"https://c.example\", \"k3\", { ticket = [] }],\n"
      "  [\"d\", \"https://d.example\", \"k4\", \"saas\", \"ignored\"],\n"
      "  { id = \"e\", url = \"https://e.example\", public_key = \"k5\", mode = { saas = {} } },\n"
      "]\n");
  ASSERT_EQ(s.centers.size(), 5u);
  EXPECT_EQ(s.centers[0], (CenterConfig{"a", "https://a.example", "k1", CenterMode::ticket}));
  EXPECT_EQ(s.centers[1].mode, CenterMode::saas);
  // Since ticket is also the default, this entry mainly shows that an empty array is accepted as
  // the value; the saas entries show that the name itself is read.
  EXPECT_EQ(s.centers[2].mode, CenterMode::ticket);
  EXPECT_EQ(s.centers[3], (CenterConfig{"d", "https://d.example", "k4", CenterMode::saas}));
  EXPECT_EQ(s.centers[4].mode, CenterMode::saas);

  // Two Centers with one identifier decode here; the centers check refuses them later.
  EXPECT_EQ(decode_ok("centers = [[\"a\", \"u\", \"k\"], [\"a\", \"u\", \"k\"]]\n").centers.size(),
            2u);
}

TEST(SettingsDecoding, RagSectionDefaultsAndForms) {
  // An empty section equals a missing one, in table and array form and for the nested http table.
  // Endpoints differ: an empty one is refused because url is required.
  EXPECT_EQ(decode_ok("[rag]\n").rag, Config{});
  EXPECT_EQ(decode_ok("rag = []\n").rag, Config{});
  EXPECT_EQ(decode_ok("[rag.http]\n").rag, Config{});

  // The url alone makes an endpoint; protocol then falls back to gemini and model to an empty
  // string.
  const Settings only_url = decode_ok("[rag.embedding]\nurl = \"https://m.example/v1\"\n");
  ASSERT_TRUE(only_url.rag.embedding);
  EXPECT_EQ(*only_url.rag.embedding,
            (Endpoint{"https://m.example/v1", Protocol::gemini, "", {}, {}}));

  // Mixes the notations in one section: generation is an inline table, rerank an array, http a
  // table of its own. The http values all differ from their defaults and the numbers from each
  // other, so a lost or swapped field is noticed. max_tokens is 2^63 - 1, the largest integer
  // accepted, and zero is a valid count for threads and retries.
  const Settings full = decode_ok(
      "[rag]\n"
      "local_model_dir = \"models\"\n"
      "local_threads = 0\n"
      "max_tokens = 9223372036854775807\n"
      "model_download_base_url = \"https://dl.example/\"\n"
      "generation = { url = \"https://g.example\", protocol = \"compatible\", model = \"g\","
      " dimensions = 12, api_key_env = \"G_KEY\" }\n"
      "rerank = [\"https://r.example\", { compatible = {} }, \"r\", 0, \"R\"]\n"
      "[rag.http]\n"
      "proxy_url = \"socks5h://p.example:1080\"\n"
      "use_env_proxy = false\n"
      "retries = 0\n"
      "backoff_ms = 1\n"
      "timeout_seconds = 2\n"
      "connect_timeout_seconds = 3\n"
      "download_timeout_seconds = 4\n");
  const Config& rag = full.rag;
  EXPECT_EQ(rag.local_model_dir, std::filesystem::path("models"));
  EXPECT_EQ(rag.local_threads, 0u);
  EXPECT_EQ(rag.max_tokens, 9223372036854775807u);
  EXPECT_EQ(rag.model_download_base_url, "https://dl.example/");
  // Configuring the other two endpoints must not bring this one into being.
  EXPECT_FALSE(rag.embedding);
  ASSERT_TRUE(rag.generation);
  EXPECT_EQ(*rag.generation,
            (Endpoint{"https://g.example", Protocol::compatible, "g", 12, "G_KEY"}));
  ASSERT_TRUE(rag.rerank);
  // Protocol accepts the same single-key table as a Center's mode, here { compatible = {} }.
  EXPECT_EQ(*rag.rerank, (Endpoint{"https://r.example", Protocol::compatible, "r", 0, "R"}));
  EXPECT_EQ(rag.http, (HttpConfig{"socks5h://p.example:1080", false, 0, 1, 2, 3, 4}));
}

TEST(SettingsDecoding, ArrayFormsOfRagTables) {
  // Two places are filled, proxy_url and use_env_proxy; the remaining five numbers are the
  // defaults.
  const Settings http = decode_ok("rag.http = [\"http://proxy.example\", false]\n");
  EXPECT_EQ(http.rag.http, (HttpConfig{"http://proxy.example", false, 2, 500, 60, 10, 900}));

  // Unlike the other arrays, an endpoint needs all five places: url, protocol, model, dimensions,
  // api_key_env. Stopping at 768 would be refused, while the sixth value, 9, is ignored.
  const Settings endpoint =
      decode_ok("rag.embedding = [\"https://m.example\", \"gemini\", \"m\", 768, \"KEY\", 9]\n");
  ASSERT_TRUE(endpoint.rag.embedding);
  EXPECT_EQ(*endpoint.rag.embedding,
            (Endpoint{"https://m.example", Protocol::gemini, "m", 768, "KEY"}));

  // The whole section may be an array too, starting with local_model_dir and local_threads;
  // max_tokens was not reached and stays at 2048.
  const Settings rag = decode_ok("rag = [\"models\", 8]\n");
  EXPECT_EQ(rag.rag.local_model_dir, std::filesystem::path("models"));
  EXPECT_EQ(rag.rag.local_threads, 8u);
  EXPECT_EQ(rag.rag.max_tokens, 2048u);
}

TEST(SettingsDecoding, FailureDetailNamesTheFault) {
  // The detail is for developers only, but it must say what went wrong.
  const auto decoded = parse_settings_toml("[desktop]\nopen-browser = false\n");
  ASSERT_FALSE(decoded);
  // Only the offending key is looked for, so the wording around it can change without breaking
  // this test.
  EXPECT_NE(decoded.error().detail.find("open-browser"), std::string::npos);
}

}  // namespace
}  // namespace vellumar::tray::settings
