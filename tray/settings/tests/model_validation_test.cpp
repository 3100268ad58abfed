/*
 * Checks the rules that a model configuration must meet, and which fault is reported when several
 * are present. Table rows start from a valid section, endpoint or URL, break chosen parts, and
 * name the message expected from validate_rag, validate_endpoint or validate_model_url. The helper
 * outcome turns either result into one string, so success and failure are compared in the same
 * way. The order tables put two faults in one input, which fixes the sequence of the checks as
 * well as their limits.
 */
#include "tests/support/case_name.hpp"
#include "tray/settings/validators.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumar::tray::settings {
namespace {

// Stands for success in the expected column, so one string comparison covers both results of a
// check.
constexpr std::string_view kOk = "ok";
// All the number limits share this message, so only the name of a failing case tells which field
// was meant.
constexpr std::string_view kNumbers = "invalid RAG concurrency, token, timeout or retry setting";
// Given for dimensions outside 1 to 4096, in the rerank endpoint as well as in the embedding one.
constexpr std::string_view kDimensions = "invalid embedding dimensions";
// One message for three faults: a name over 200 bytes, a control character, or broken UTF-8.
constexpr std::string_view kModelName = "invalid model name";
// Given when the name is empty, longer than 128 characters, or holds something like a hyphen, dot,
// dollar sign or accented letter. A leading digit is allowed.
constexpr std::string_view kApiKeyEnv = "API key configuration must name an environment variable";
// For text that does not parse as a URL at all. A URL that parses but is not allowed gets
// kModelUrlRule instead.
constexpr std::string_view kBadModelUrl = "invalid model URL";
constexpr std::string_view kModelUrlRule =
    "model URLs require HTTPS or loopback HTTP, without credentials, query strings or fragments";
// The proxy has the same split: this one for text that does not parse, kProxyRule for a URL that
// parses but is not allowed.
constexpr std::string_view kBadProxy = "invalid model proxy URL";
constexpr std::string_view kProxyRule =
    "proxy must be an HTTP(S) or SOCKS5 URL without embedded credentials";

// HTTPS with no credentials, query or fragment, so it passes the URL rule and leaves the other
// endpoint fields to decide the result.
constexpr std::string_view kGoodUrl = "https://models.example/v1";

// "ok", or the text the loader would show. Every fault of these checks is Invalid.
template <class T>
std::string outcome(const core::Result<T, core::DomainError>& result) {
  if (result) return std::string(kOk);
  // EXPECT is needed here because ASSERT macros can only be used in functions that return void. A
  // wrong kind is recorded as a failure and the text is still compared.
  EXPECT_EQ(result.error().kind(), core::DomainError::Kind::Invalid) << result.error().diagnostic();
  return result.error().display();
}

// Builds names by character count where one character takes several bytes: a two-byte piece
// repeated 100 times gives 200 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Sets only the URL and leaves the other fields at their defaults, which pass validation, as the
// UrlOnly case shows.
Endpoint endpoint(std::string url = std::string(kGoodUrl)) {
  Endpoint result;
  result.url = std::move(url);
  return result;
}

// Applies one change to a valid endpoint and returns the finished value. The change runs while the
// table is built, unlike the one in RagCase, which runs inside the test.
template <class Change>
Endpoint endpoint_with(Change change) {
  Endpoint result = endpoint();
  change(result);
  return result;
}

// A section that uses every optional part, all valid, so each case breaks exactly what it names.
Config full_config() {
  Config config;
  // The endpoint must be assigned before the lines below reach through it, since it is optional
  // and using -> on an empty one is undefined.
  config.embedding = endpoint("https://embed.example/v1");
  config.embedding->dimensions = 768;
  config.embedding->api_key_env = "EMBED_KEY";
  // Plain HTTP passes here only because the host is loopback. The rerank URL below does the same
  // with the IPv6 address, which needs brackets in a URL.
  config.generation = endpoint("http://localhost:11434/api");
  config.generation->model = "llama-3.1-8b";
  config.rerank = endpoint("http://[::1]:9000");
  config.model_download_base_url = "https://downloads.example/models/";
  // Valid too, so that a row which breaks something else is not reported as a proxy fault.
  config.http.proxy_url = "socks5h://127.0.0.1:1080";
  return config;
}

// A row stores an edit, not a whole Config, so it shows just the fields that matter to it.
struct RagCase {
  std::string name;
  // Called once per test on a fresh full_config(). It may use -> on the three endpoints because
  // full_config fills them all.
  std::function<void(Config&)> change;
  // A view that does not own its text. The constants above live for the whole run; a view of a
  // temporary string would dangle by the time the test reads it.
  std::string_view expected;

  // GoogleTest finds this friend by argument-dependent lookup and prints the case name. A
  // std::function has no readable form of its own.
  friend void PrintTo(const RagCase& test, std::ostream* os) { *os << test.name; }
};

// Adds nothing to the base; it exists so that the Numbers, Proxy and Order tables can all feed the
// same test body.
class ValidateRag : public ::testing::TestWithParam<RagCase> {};

TEST_P(ValidateRag, ReportsTheFirstFault) {
  Config config = full_config();
  // Edits the local copy, so no change reaches the next case.
  GetParam().change(config);
  EXPECT_EQ(outcome(validate_rag(config)), GetParam().expected);
}

// Proves the starting point of the tables. If full_config itself broke a rule, many rows would
// fail and blame a field they never touched.
TEST(ValidateRagDefaults, DefaultAndFullSectionsPass) {
  EXPECT_EQ(outcome(validate_rag(Config{})), kOk);
  EXPECT_EQ(outcome(validate_rag(full_config())), kOk);
}

// Each limit is tested at its edge and one step outside. The accepted ranges are threads 1 to 32,
// tokens 64 to 2048, retries 0 to 5, backoff 0 to 30000, timeout 1 to 300, connect 1 to 60 and
// download 1 to 3600. Zero is valid for retries and backoff only. UINT64_MAX read as a signed
// number is -1, which would slip under an upper limit of 5, so the comparison must keep the full
// unsigned width.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ValidateRag,
    ::testing::Values(RagCase{.name = "ThreadsLowest",
                              .change = [](Config& c) { c.local_threads = 1; },
                              .expected = kOk},
                      RagCase{.name = "ThreadsHighest",
                              .change = [](Config& c) { c.local_threads = 32; },
                              .expected = kOk},
                      RagCase{.name = "ThreadsZero",
                              .change = [](Config& c) { c.local_threads = 0; },
                              .expected = kNumbers},
                      RagCase{.name = "ThreadsAbove",
                              .change = [](Config& c) { c.local_threads = 33; },
                              .expected = kNumbers},
                      RagCase{.name = "TokensLowest",
                              .change = [](Config& c) { c.max_tokens = 64; },
                              .expected = kOk},
                      RagCase{.name = "TokensHighest",
                              .change = [](Config& c) { c.max_tokens = 2048; },
                              .expected = kOk},
                      RagCase{.name = "TokensBelow",
                              .change = [](Config& c) { c.max_tokens = 63; },
                              .expected = kNumbers},
                      RagCase{.name = "TokensAbove",
                              .change = [](Config& c) { c.max_tokens = 2049; },
                              .expected = kNumbers},
                      RagCase{.name = "RetriesZero",
                              .change = [](Config& c) { c.http.retries = 0; },
                              .expected = kOk},
                      RagCase{.name = "RetriesHighest",
                              .change = [](Config& c) { c.http.retries = 5; },
                              .expected = kOk},
                      RagCase{.name = "RetriesAbove",
                              .change = [](Config& c) { c.http.retries = 6; },
                              .expected = kNumbers},
                      RagCase{.name = "BackoffZero",
                              .change = [](Config& c) { c.http.backoff_ms = 0; },
                              .expected = kOk},
                      RagCase{.name = "BackoffHighest",
                              .change = [](Config& c) { c.http.backoff_ms = 30000; },
                              .expected = kOk},
                      RagCase{.name = "BackoffAbove",
                              .change = [](Config& c) { c.http.backoff_ms = 30001; },
                              .expected = kNumbers},
                      RagCase{.name = "TimeoutLowest",
                              .change = [](Config& c) { c.http.timeout_seconds = 1; },
                              .expected = kOk},
                      RagCase{.name = "TimeoutHighest",
                              .change = [](Config& c) { c.http.timeout_seconds = 300; },
                              .expected = kOk},
                      RagCase{.name = "TimeoutZero",
                              .change = [](Config& c) { c.http.timeout_seconds = 0; },
                              .expected = kNumbers},
                      RagCase{.name = "TimeoutAbove",
                              .change = [](Config& c) { c.http.timeout_seconds = 301; },
                              .expected = kNumbers},
                      RagCase{.name = "ConnectLowest",
                              .change = [](Config& c) { c.http.connect_timeout_seconds = 1; },
                              .expected = kOk},
                      RagCase{.name = "ConnectHighest",
                              .change = [](Config& c) { c.http.connect_timeout_seconds = 60; },
                              .expected = kOk},
                      RagCase{.name = "ConnectZero",
                              .change = [](Config& c) { c.http.connect_timeout_seconds = 0; },
                              .expected = kNumbers},
                      RagCase{.name = "ConnectAbove",
                              .change = [](Config& c) { c.http.connect_timeout_seconds = 61; },
                              .expected = kNumbers},
                      RagCase{.name = "DownloadLowest",
                              .change = [](Config& c) { c.http.download_timeout_seconds = 1; },
                              .expected = kOk},
                      RagCase{.name = "DownloadHighest",
                              .change = [](Config& c) { c.http.download_timeout_seconds = 3600; },
                              .expected = kOk},
                      RagCase{.name = "DownloadZero",
                              .change = [](Config& c) { c.http.download_timeout_seconds = 0; },
                              .expected = kNumbers},
                      RagCase{.name = "DownloadAbove",
                              .change = [](Config& c) { c.http.download_timeout_seconds = 3601; },
                              .expected = kNumbers},
                      // Wide values must not wrap into the range.
                      RagCase{.name = "ThreadsMaximum",
                              .change = [](Config& c) { c.local_threads = UINT64_MAX; },
                              .expected = kNumbers},
                      RagCase{.name = "RetriesMaximum",
                              .change = [](Config& c) { c.http.retries = UINT64_MAX; },
                              .expected = kNumbers}),
    test_support::case_name);

// Accepted schemes are http, https, socks5 and socks5h, in upper or lower case. Unlike a model
// URL, a proxy may use plain HTTP to a remote host. Port 99999 is above 65535, so that URL does
// not parse and gives kBadProxy. A bare "?" or "#" is refused like a full query or fragment, so
// the check must look at whether the part is present, not whether it has text.
INSTANTIATE_TEST_SUITE_P(
    Proxy, ValidateRag,
    ::testing::Values(
        RagCase{.name = "Absent",
                .change = [](Config& c) { c.http.proxy_url.reset(); },
                .expected = kOk},
        RagCase{.name = "Socks5",
                .change = [](Config& c) { c.http.proxy_url = "socks5://proxy.example:1080"; },
                .expected = kOk},
        RagCase{.name = "Socks5h",
                .change = [](Config& c) { c.http.proxy_url = "socks5h://proxy.example:1080"; },
                .expected = kOk},
        RagCase{.name = "HttpAnyHost",
                .change = [](Config& c) { c.http.proxy_url = "http://proxy.example:3128"; },
                .expected = kOk},
        RagCase{.name = "HttpsWithPath",
                .change = [](Config& c) { c.http.proxy_url = "https://proxy.example/route"; },
                .expected = kOk},
        RagCase{.name = "UpperCaseScheme",
                .change = [](Config& c) { c.http.proxy_url = "SOCKS5://proxy.example"; },
                .expected = kOk},
        RagCase{.name = "NotAUrl",
                .change = [](Config& c) { c.http.proxy_url = "//proxy.example:3128"; },
                .expected = kBadProxy},
        // Parses, with "proxy.example" as its scheme.
        RagCase{.name = "HostAndPortOnly",
                .change = [](Config& c) { c.http.proxy_url = "proxy.example:3128"; },
                .expected = kProxyRule},
        RagCase{.name = "Empty",
                .change = [](Config& c) { c.http.proxy_url = ""; },
                .expected = kBadProxy},
        RagCase{.name = "BadPort",
                .change = [](Config& c) { c.http.proxy_url = "http://proxy.example:99999"; },
                .expected = kBadProxy},
        RagCase{.name = "UserName",
                .change = [](Config& c) { c.http.proxy_url = "http://me@proxy.example"; },
                .expected = kProxyRule},
        RagCase{.name = "Password",
                .change = [](Config& c) { c.http.proxy_url = "socks5://:pw@proxy.example"; },
                .expected = kProxyRule},
        RagCase{.name = "Query",
                .change = [](Config& c) { c.http.proxy_url = "http://proxy.example/?a=1"; },
                .expected = kProxyRule},
        RagCase{.name = "EmptyQuery",
                .change = [](Config& c) { c.http.proxy_url = "http://proxy.example/?"; },
                .expected = kProxyRule},
        RagCase{.name = "Fragment",
                .change = [](Config& c) { c.http.proxy_url = "http://proxy.example/#"; },
                .expected = kProxyRule},
        RagCase{.name = "Ftp",
                .change = [](Config& c) { c.http.proxy_url = "ftp://proxy.example"; },
                .expected = kProxyRule},
        RagCase{.name = "Socks4",
                .change = [](Config& c) { c.http.proxy_url = "socks4://proxy.example"; },
                .expected = kProxyRule},
        // socks5 is not a special scheme: these parse, with an empty host and with none.
        RagCase{.name = "Socks5EmptyHost",
                .change = [](Config& c) { c.http.proxy_url = "socks5://"; },
                .expected = kProxyRule},
        RagCase{.name = "Socks5NoHost",
                .change = [](Config& c) { c.http.proxy_url = "socks5:proxy"; },
                .expected = kProxyRule}),
    test_support::case_name);

// Most rows hold two faults with different messages, and the expected one shows which check ran
// first. The sequence is numbers, embedding, generation, rerank, download URL, proxy. A new check
// placed in between can change the message a user sees, even if it accepts and refuses the same
// input.
INSTANTIATE_TEST_SUITE_P(
    Order, ValidateRag,
    ::testing::Values(RagCase{.name = "NumbersBeforeEndpoints",
                              .change =
                                  [](Config& c) {
                                    c.local_threads = 0;
                                    // Would give kBadModelUrl if endpoints were checked before the
                                    // numbers.
                                    c.embedding->url = "not a url";
                                  },
                              .expected = kNumbers},
                      RagCase{.name = "LastNumberBeforeEndpoints",
                              .change =
                                  [](Config& c) {
                                    // Repeats the test with another number, since checking only
                                    // local_threads ahead of the endpoints would satisfy the row
                                    // above.
                                    c.http.download_timeout_seconds = 0;
                                    c.embedding->url = "not a url";
                                  },
                              .expected = kNumbers},
                      RagCase{.name = "EmbeddingBeforeGeneration",
                              .change =
                                  [](Config& c) {
                                    // Zero is below the lowest dimension of 1. The broken
                                    // generation URL would give kBadModelUrl if it were reached
                                    // first.
                                    c.embedding->dimensions = 0;
                                    c.generation->url = "not a url";
                                  },
                              .expected = kDimensions},
                      RagCase{.name = "GenerationBeforeRerank",
                              .change =
                                  [](Config& c) {
                                    // The tab is a control character, so the name is refused. The
                                    // empty key name in rerank would give kApiKeyEnv.
                                    c.generation->model = "a\tb";
                                    c.rerank->api_key_env = "";
                                  },
                              .expected = kModelName},
                      RagCase{.name = "RerankChecked",
                              .change = [](Config& c) { c.rerank->dimensions = 4097; },
                              .expected = kDimensions},
                      RagCase{.name = "EndpointsBeforeDownloadUrl",
                              .change =
                                  [](Config& c) {
                                    // The hyphen makes this a bad variable name, which must be
                                    // reported before the download URL that does not parse.
                                    c.rerank->api_key_env = "A-B";
                                    c.model_download_base_url = "not a url";
                                  },
                              .expected = kApiKeyEnv},
                      RagCase{.name = "DownloadUrlBeforeProxy",
                              .change =
                                  [](Config& c) {
                                    // Parses, but is plain HTTP to a host that is not loopback, so
                                    // it gives the rule message. The bad proxy would give
                                    // kBadProxy.
                                    c.model_download_base_url = "http://downloads.example/";
                                    c.http.proxy_url = "not a url";
                                  },
                              .expected = kModelUrlRule},
                      RagCase{.name = "DownloadUrlDoesNotParse",
                              .change = [](Config& c) { c.model_download_base_url = "not a url"; },
                              .expected = kBadModelUrl},
                      RagCase{.name = "DownloadUrlWithQuery",
                              .change =
                                  [](Config& c) {
                                    // HTTPS and the host are fine here, so the query alone causes
                                    // the refusal. The download URL follows the same rule as the
                                    // endpoint URLs.
                                    c.model_download_base_url = "https://downloads.example/?v=1";
                                  },
                              .expected = kModelUrlRule},
                      RagCase{.name = "AbsentEndpointsSkipped",
                              .change =
                                  [](Config& c) {
                                    // Leaving out all three endpoints is valid, so validate_rag
                                    // must test that each is present before it reads it.
                                    c.embedding.reset();
                                    c.generation.reset();
                                    c.rerank.reset();
                                  },
                              .expected = kOk}),
    test_support::case_name);

// Holds a finished endpoint because validate_endpoint needs no surrounding section.
struct EndpointCase {
  std::string name;
  Endpoint endpoint;
  std::string_view expected;

  friend void PrintTo(const EndpointCase& test, std::ostream* os) { *os << test.name; }
};

class ValidateEndpoint : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(ValidateEndpoint, ReportsTheFirstFault) {
  // Calls the endpoint check directly. The messages are the same ones that validate_rag passes on
  // for its endpoints.
  EXPECT_EQ(outcome(validate_endpoint(GetParam().endpoint)), GetParam().expected);
}

// The model limit counts bytes, not characters: 100 two-byte characters make 200 bytes and pass,
// while 101 make 202 and fail, although 101 plain letters would pass. An empty model is accepted
// but an empty key variable name is not. The NUL case gives std::string a length of 3, because
// without it the text would end at the NUL and the valid name "a" would be tested.
INSTANTIATE_TEST_SUITE_P(
    Fields, ValidateEndpoint,
    ::testing::Values(
        EndpointCase{.name = "UrlOnly", .endpoint = endpoint(), .expected = kOk},
        EndpointCase{.name = "DimensionsLowest",
                     .endpoint = endpoint_with([](Endpoint& e) { e.dimensions = 1; }),
                     .expected = kOk},
        EndpointCase{.name = "DimensionsHighest",
                     .endpoint = endpoint_with([](Endpoint& e) { e.dimensions = 4096; }),
                     .expected = kOk},
        EndpointCase{.name = "DimensionsZero",
                     .endpoint = endpoint_with([](Endpoint& e) { e.dimensions = 0; }),
                     .expected = kDimensions},
        EndpointCase{.name = "DimensionsAbove",
                     .endpoint = endpoint_with([](Endpoint& e) { e.dimensions = 4097; }),
                     .expected = kDimensions},
        EndpointCase{.name = "ModelEmpty",
                     .endpoint = endpoint_with([](Endpoint& e) { e.model = ""; }),
                     .expected = kOk},
        EndpointCase{
            .name = "Model200Letters",
            .endpoint = endpoint_with([](Endpoint& e) { e.model = std::string(200, 'm'); }),
            .expected = kOk},
        EndpointCase{
            .name = "Model201Letters",
            .endpoint = endpoint_with([](Endpoint& e) { e.model = std::string(201, 'm'); }),
            .expected = kModelName},
        EndpointCase{
            .name = "Model100TwoByteCharacters",
            .endpoint = endpoint_with([](Endpoint& e) { e.model = repeat("\xC3\xA9", 100); }),
            .expected = kOk},
        EndpointCase{
            .name = "Model101TwoByteCharacters",
            .endpoint = endpoint_with([](Endpoint& e) { e.model = repeat("\xC3\xA9", 101); }),
            .expected = kModelName},
        EndpointCase{.name = "ModelAccented",
                     .endpoint = endpoint_with([](Endpoint& e) {
                       // The literal is split because a hex escape takes in every hex digit that
                       // follows. Joined, the "a" of "ais" would become part of \xA7 and the value
                       // would not fit in a char.
                       e.model =
                           "mod\xC3\xA8le-fran\xC3\xA7"
                           "ais";
                     }),
                     .expected = kOk},
        EndpointCase{.name = "ModelTab",
                     .endpoint = endpoint_with([](Endpoint& e) { e.model = "a\tb"; }),
                     .expected = kModelName},
        EndpointCase{.name = "ModelLineFeed",
                     .endpoint = endpoint_with([](Endpoint& e) { e.model = "a\n"; }),
                     .expected = kModelName},
        EndpointCase{
            .name = "ModelNul",
            .endpoint = endpoint_with([](Endpoint& e) { e.model = std::string("a\0b", 3); }),
            .expected = kModelName},
        EndpointCase{.name = "ModelDelete",
                     .endpoint = endpoint_with([](Endpoint& e) { e.model = "a\x7F"; }),
                     .expected = kModelName},
        // C1 controls are two bytes in UTF-8: U+0080, U+0085 and U+009F.
        EndpointCase{.name = "ModelPad",
                     .endpoint = endpoint_with([](Endpoint& e) { e.model = "a\xC2\x80"; }),
                     .expected = kModelName},
        EndpointCase{.name = "ModelNextLine",
                     .endpoint = endpoint_with([](Endpoint& e) { e.model = "a\xC2\x85"; }),
                     .expected = kModelName},
        EndpointCase{.name = "ModelLastC1",
                     .endpoint = endpoint_with([](Endpoint& e) { e.model = "\xC2\x9F"; }),
                     .expected = kModelName},
        // U+00A0 and U+2028 are not control characters.
        EndpointCase{.name = "ModelNoBreakSpace",
                     .endpoint = endpoint_with([](Endpoint& e) {
                       // Split for the same reason: "b" is a hex digit and would be read as part
                       // of \xA0.
                       e.model =
                           "a\xC2\xA0"
                           "b";
                     }),
                     .expected = kOk},
        EndpointCase{.name = "ModelLineSeparator",
                     .endpoint = endpoint_with([](Endpoint& e) { e.model = "a\xE2\x80\xA8"; }),
                     .expected = kOk},
        // Bytes that are no UTF-8 name no model.
        EndpointCase{.name = "ModelBrokenUtf8",
                     .endpoint = endpoint_with([](Endpoint& e) { e.model = "a\xC3"; }),
                     .expected = kModelName},
        EndpointCase{
            .name = "KeyEnvUsual",
            .endpoint = endpoint_with([](Endpoint& e) { e.api_key_env = "OPENAI_API_KEY"; }),
            .expected = kOk},
        EndpointCase{.name = "KeyEnvLeadingDigit",
                     .endpoint = endpoint_with([](Endpoint& e) { e.api_key_env = "1st_key"; }),
                     .expected = kOk},
        EndpointCase{
            .name = "KeyEnv128Letters",
            .endpoint = endpoint_with([](Endpoint& e) { e.api_key_env = std::string(128, 'K'); }),
            .expected = kOk},
        EndpointCase{
            .name = "KeyEnv129Letters",
            .endpoint = endpoint_with([](Endpoint& e) { e.api_key_env = std::string(129, 'K'); }),
            .expected = kApiKeyEnv},
        EndpointCase{.name = "KeyEnvEmpty",
                     .endpoint = endpoint_with([](Endpoint& e) { e.api_key_env = ""; }),
                     .expected = kApiKeyEnv},
        EndpointCase{.name = "KeyEnvHyphen",
                     .endpoint = endpoint_with([](Endpoint& e) { e.api_key_env = "API-KEY"; }),
                     .expected = kApiKeyEnv},
        EndpointCase{.name = "KeyEnvDot",
                     .endpoint = endpoint_with([](Endpoint& e) { e.api_key_env = "api.key"; }),
                     .expected = kApiKeyEnv},
        EndpointCase{.name = "KeyEnvDollar",
                     .endpoint = endpoint_with([](Endpoint& e) { e.api_key_env = "$KEY"; }),
                     .expected = kApiKeyEnv},
        EndpointCase{.name = "KeyEnvAccented",
                     .endpoint = endpoint_with([](Endpoint& e) { e.api_key_env = "CL\xC3\x89"; }),
                     .expected = kApiKeyEnv}),
    test_support::case_name);

// Fixes the sequence inside one endpoint: URL, dimensions, model name, key variable. Each row
// breaks two neighbours in that sequence and expects the message of the earlier one.
INSTANTIATE_TEST_SUITE_P(Order, ValidateEndpoint,
                         ::testing::Values(EndpointCase{.name = "UrlBeforeDimensions",
                                                        .endpoint = endpoint_with([](Endpoint& e) {
                                                          // Parses, but ftp is not an allowed scheme. Were the
                                                          // dimensions checked first, the result would be
                                                          // kDimensions.
                                                          e.url = "ftp://models.example";
                                                          e.dimensions = 0;
                                                        }),
                                                        .expected = kModelUrlRule},
                                           EndpointCase{.name = "DimensionsBeforeModel",
                                                        .endpoint = endpoint_with([](Endpoint& e) {
                                                          // Above the highest dimension of 4096. The line feed
                                                          // in the model name would give kModelName by itself.
                                                          e.dimensions = 5000;
                                                          e.model = "a\nb";
                                                        }),
                                                        .expected = kDimensions},
                                           EndpointCase{.name = "ModelBeforeKeyEnv",
                                                        .endpoint = endpoint_with([](Endpoint& e) {
                                                          // One byte over the limit of 200. The empty key name
                                                          // would give kApiKeyEnv by itself.
                                                          e.model = std::string(201, 'm');
                                                          e.api_key_env = "";
                                                        }),
                                                        .expected = kModelName}),
                         test_support::case_name);

// Keeps the URL as plain text because the test body uses it twice, alone and inside an endpoint.
struct UrlCase {
  std::string name;
  std::string url;
  std::string_view expected;

  friend void PrintTo(const UrlCase& test, std::ostream* os) { *os << test.name; }
};

class ValidateModelUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ValidateModelUrl, AcceptsHttpsOrLoopbackHttpOnly) {
  // Both calls must give the same text. That works because endpoint() sets nothing but the URL, so
  // no other field can add a fault.
  EXPECT_EQ(outcome(validate_model_url(GetParam().url)), GetParam().expected);
  // The endpoint's own URL goes through the same rule.
  EXPECT_EQ(outcome(validate_endpoint(endpoint(GetParam().url))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ValidateModelUrl,
    ::testing::Values(
        UrlCase{.name = "HttpsPortAndPath",
                .url = "https://models.example:8443/v1/embed",
                .expected = kOk},
        UrlCase{.name = "HttpsAddress", .url = "https://192.0.2.10/", .expected = kOk},
        UrlCase{.name = "HttpLocalhostPortAndPath",
                .url = "http://localhost:11434/api/embed",
                .expected = kOk},
        UrlCase{.name = "HttpLocalhostCapitals", .url = "http://LOCALHOST:11434", .expected = kOk},
        UrlCase{.name = "HttpIPv6Loopback", .url = "http://[::1]:8080", .expected = kOk},
        UrlCase{.name = "HttpIPv6LoopbackLongForm", .url = "http://[0:0::1]/", .expected = kOk},
        UrlCase{.name = "HttpIPv4", .url = "http://127.0.0.1:8080/", .expected = kOk},
        UrlCase{.name = "HttpIPv4Short", .url = "http://127.1/", .expected = kOk},
        UrlCase{.name = "HttpIPv4Integer", .url = "http://2130706433/", .expected = kOk},
        UrlCase{.name = "HttpOtherLoopbackAddress",
                .url = "http://127.0.0.2/",
                .expected = kModelUrlRule},
        UrlCase{.name = "HttpLocalhostTrailingDot",
                .url = "http://localhost./",
                .expected = kModelUrlRule},
        UrlCase{.name = "HttpIPv4MappedIPv6",
                .url = "http://[::ffff:127.0.0.1]/",
                .expected = kModelUrlRule},
        UrlCase{.name = "HttpDomain", .url = "http://models.example/", .expected = kModelUrlRule},
        UrlCase{.name = "HttpsUserName",
                .url = "https://me@models.example/",
                .expected = kModelUrlRule},
        UrlCase{.name = "HttpsPasswordOnly",
                .url = "https://:secret@models.example/",
                .expected = kModelUrlRule},
        UrlCase{.name = "HttpsQuery",
                .url = "https://models.example/?key=1",
                .expected = kModelUrlRule},
        UrlCase{.name = "HttpsEmptyQuery",
                .url = "https://models.example/?",
                .expected = kModelUrlRule},
        UrlCase{.name = "HttpsFragment",
                .url = "https://models.example/#part",
                .expected = kModelUrlRule},
        UrlCase{.name = "HttpsEmptyFragment",
                .url = "https://models.example/#",
                .expected = kModelUrlRule},
        UrlCase{.name = "LoopbackHttpWithQuery",
                .url = "http://localhost/?a",
                .expected = kModelUrlRule},
        UrlCase{.name = "Ftp", .url = "ftp://models.example/", .expected = kModelUrlRule},
        UrlCase{.name = "OpaqueScheme", .url = "data:text/plain,hi", .expected = kModelUrlRule},
        UrlCase{.name = "NotAUrl", .url = "models.example/v1", .expected = kBadModelUrl},
        UrlCase{.name = "Empty", .url = "", .expected = kBadModelUrl},
        UrlCase{.name = "BadHost", .url = "https://exa mple.com/", .expected = kBadModelUrl}),
    test_support::case_name);

// Success carries the parsed URL, so a caller can use the normalized form instead of the text it
// passed in.
TEST(ValidateModelUrlResult, IsTheParsedUrl) {
  // Scheme and host are lowercased, 443 is dropped as the default port of https, and "/a/../v1"
  // shrinks to "/v1".
  const auto parsed = validate_model_url("HTTPS://Models.Example:443/a/../v1");
  // Stops here on failure, because value() below needs a successful result.
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed.value().href(), "https://models.example/v1");
}

}  // namespace
}  // namespace vellumar::tray::settings
