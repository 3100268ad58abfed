#include "tests/support/case_name.hpp"
#include "tray/settings/validators.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumar::tray {
namespace {

constexpr std::string_view kOk = "ok";
constexpr std::string_view kNumbers = "invalid RAG concurrency, token, timeout or retry setting";
constexpr std::string_view kDimensions = "invalid embedding dimensions";
constexpr std::string_view kModelName = "invalid model name";
constexpr std::string_view kApiKeyEnv = "API key configuration must name an environment variable";
constexpr std::string_view kBadModelUrl = "invalid model URL";
constexpr std::string_view kModelUrlRule =
    "model URLs require HTTPS or loopback HTTP, without credentials, query strings or fragments";
constexpr std::string_view kBadProxy = "invalid model proxy URL";
constexpr std::string_view kProxyRule =
    "proxy must be an HTTP(S) or SOCKS5 URL without embedded credentials";

constexpr std::string_view kGoodUrl = "https://models.example/v1";

// "ok", or the text the loader would show. Every fault of these checks is Invalid.
template <class T>
std::string outcome(const Result<T, DomainError>& result) {
  if (result) return std::string(kOk);
  EXPECT_EQ(result.error().kind(), DomainError::Kind::Invalid) << result.error().diagnostic();
  return result.error().display();
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

Endpoint endpoint(std::string url = std::string(kGoodUrl)) {
  Endpoint result;
  result.url = std::move(url);
  return result;
}

template <class Change>
Endpoint endpoint_with(Change change) {
  Endpoint result = endpoint();
  change(result);
  return result;
}

// A section that uses every optional part, all valid, so each case breaks exactly what it names.
Config full_config() {
  Config config;
  config.embedding = endpoint("https://embed.example/v1");
  config.embedding->dimensions = 768;
  config.embedding->api_key_env = "EMBED_KEY";
  config.generation = endpoint("http://localhost:11434/api");
  config.generation->model = "llama-3.1-8b";
  config.rerank = endpoint("http://[::1]:9000");
  config.model_download_base_url = "https://downloads.example/models/";
  config.http.proxy_url = "socks5h://127.0.0.1:1080";
  return config;
}

struct RagCase {
  std::string name;
  std::function<void(Config&)> change;
  std::string_view expected;

  friend void PrintTo(const RagCase& test, std::ostream* os) { *os << test.name; }
};

class ValidateRag : public ::testing::TestWithParam<RagCase> {};

TEST_P(ValidateRag, ReportsTheFirstFault) {
  Config config = full_config();
  GetParam().change(config);
  EXPECT_EQ(outcome(validate_rag(config)), GetParam().expected);
}

TEST(ValidateRagDefaults, DefaultAndFullSectionsPass) {
  EXPECT_EQ(outcome(validate_rag(Config{})), kOk);
  EXPECT_EQ(outcome(validate_rag(full_config())), kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ValidateRag,
    ::testing::Values(
        RagCase{"ThreadsLowest", [](Config& c) { c.local_threads = 1; }, kOk},
        RagCase{"ThreadsHighest", [](Config& c) { c.local_threads = 32; }, kOk},
        RagCase{"ThreadsZero", [](Config& c) { c.local_threads = 0; }, kNumbers},
        RagCase{"ThreadsAbove", [](Config& c) { c.local_threads = 33; }, kNumbers},
        RagCase{"TokensLowest", [](Config& c) { c.max_tokens = 64; }, kOk},
        RagCase{"TokensHighest", [](Config& c) { c.max_tokens = 2048; }, kOk},
        RagCase{"TokensBelow", [](Config& c) { c.max_tokens = 63; }, kNumbers},
        RagCase{"TokensAbove", [](Config& c) { c.max_tokens = 2049; }, kNumbers},
        RagCase{"RetriesZero", [](Config& c) { c.http.retries = 0; }, kOk},
        RagCase{"RetriesHighest", [](Config& c) { c.http.retries = 5; }, kOk},
        RagCase{"RetriesAbove", [](Config& c) { c.http.retries = 6; }, kNumbers},
        RagCase{"BackoffZero", [](Config& c) { c.http.backoff_ms = 0; }, kOk},
        RagCase{"BackoffHighest", [](Config& c) { c.http.backoff_ms = 30000; }, kOk},
        RagCase{"BackoffAbove", [](Config& c) { c.http.backoff_ms = 30001; }, kNumbers},
        RagCase{"TimeoutLowest", [](Config& c) { c.http.timeout_seconds = 1; }, kOk},
        RagCase{"TimeoutHighest", [](Config& c) { c.http.timeout_seconds = 300; }, kOk},
        RagCase{"TimeoutZero", [](Config& c) { c.http.timeout_seconds = 0; }, kNumbers},
        RagCase{"TimeoutAbove", [](Config& c) { c.http.timeout_seconds = 301; }, kNumbers},
        RagCase{"ConnectLowest", [](Config& c) { c.http.connect_timeout_seconds = 1; }, kOk},
        RagCase{"ConnectHighest", [](Config& c) { c.http.connect_timeout_seconds = 60; }, kOk},
        RagCase{"ConnectZero", [](Config& c) { c.http.connect_timeout_seconds = 0; }, kNumbers},
        RagCase{"ConnectAbove", [](Config& c) { c.http.connect_timeout_seconds = 61; }, kNumbers},
        RagCase{"DownloadLowest", [](Config& c) { c.http.download_timeout_seconds = 1; }, kOk},
        RagCase{"DownloadHighest", [](Config& c) { c.http.download_timeout_seconds = 3600; }, kOk},
        RagCase{"DownloadZero", [](Config& c) { c.http.download_timeout_seconds = 0; }, kNumbers},
        RagCase{"DownloadAbove", [](Config& c) { c.http.download_timeout_seconds = 3601; },
                kNumbers},
        // Wide values must not wrap into the range.
        RagCase{"ThreadsMaximum", [](Config& c) { c.local_threads = UINT64_MAX; }, kNumbers},
        RagCase{"RetriesMaximum", [](Config& c) { c.http.retries = UINT64_MAX; }, kNumbers}),
    test_support::case_name);

INSTANTIATE_TEST_SUITE_P(
    Proxy, ValidateRag,
    ::testing::Values(
        RagCase{"Absent", [](Config& c) { c.http.proxy_url.reset(); }, kOk},
        RagCase{"Socks5", [](Config& c) { c.http.proxy_url = "socks5://proxy.example:1080"; }, kOk},
        RagCase{"Socks5h", [](Config& c) { c.http.proxy_url = "socks5h://proxy.example:1080"; },
                kOk},
        RagCase{"HttpAnyHost", [](Config& c) { c.http.proxy_url = "http://proxy.example:3128"; },
                kOk},
        RagCase{"HttpsWithPath",
                [](Config& c) { c.http.proxy_url = "https://proxy.example/route"; }, kOk},
        RagCase{"UpperCaseScheme", [](Config& c) { c.http.proxy_url = "SOCKS5://proxy.example"; },
                kOk},
        RagCase{"NotAUrl", [](Config& c) { c.http.proxy_url = "//proxy.example:3128"; }, kBadProxy},
        // Parses, with "proxy.example" as its scheme.
        RagCase{"HostAndPortOnly", [](Config& c) { c.http.proxy_url = "proxy.example:3128"; },
                kProxyRule},
        RagCase{"Empty", [](Config& c) { c.http.proxy_url = ""; }, kBadProxy},
        RagCase{"BadPort", [](Config& c) { c.http.proxy_url = "http://proxy.example:99999"; },
                kBadProxy},
        RagCase{"UserName", [](Config& c) { c.http.proxy_url = "http://me@proxy.example"; },
                kProxyRule},
        RagCase{"Password", [](Config& c) { c.http.proxy_url = "socks5://:pw@proxy.example"; },
                kProxyRule},
        RagCase{"Query", [](Config& c) { c.http.proxy_url = "http://proxy.example/?a=1"; },
                kProxyRule},
        RagCase{"EmptyQuery", [](Config& c) { c.http.proxy_url = "http://proxy.example/?"; },
                kProxyRule},
        RagCase{"Fragment", [](Config& c) { c.http.proxy_url = "http://proxy.example/#"; },
                kProxyRule},
        RagCase{"Ftp", [](Config& c) { c.http.proxy_url = "ftp://proxy.example"; }, kProxyRule},
        RagCase{"Socks4", [](Config& c) { c.http.proxy_url = "socks4://proxy.example"; },
                kProxyRule},
        // socks5 is not a special scheme: these parse, with an empty host and with none.
        RagCase{"Socks5EmptyHost", [](Config& c) { c.http.proxy_url = "socks5://"; }, kProxyRule},
        RagCase{"Socks5NoHost", [](Config& c) { c.http.proxy_url = "socks5:proxy"; }, kProxyRule}),
    test_support::case_name);

INSTANTIATE_TEST_SUITE_P(
    Order, ValidateRag,
    ::testing::Values(
        RagCase{"NumbersBeforeEndpoints",
                [](Config& c) {
                  c.local_threads = 0;
                  c.embedding->url = "not a url";
                },
                kNumbers},
        RagCase{"LastNumberBeforeEndpoints",
                [](Config& c) {
                  c.http.download_timeout_seconds = 0;
                  c.embedding->url = "not a url";
                },
                kNumbers},
        RagCase{"EmbeddingBeforeGeneration",
                [](Config& c) {
                  c.embedding->dimensions = 0;
                  c.generation->url = "not a url";
                },
                kDimensions},
        RagCase{"GenerationBeforeRerank",
                [](Config& c) {
                  c.generation->model = "a\tb";
                  c.rerank->api_key_env = "";
                },
                kModelName},
        RagCase{"RerankChecked", [](Config& c) { c.rerank->dimensions = 4097; }, kDimensions},
        RagCase{"EndpointsBeforeDownloadUrl",
                [](Config& c) {
                  c.rerank->api_key_env = "A-B";
                  c.model_download_base_url = "not a url";
                },
                kApiKeyEnv},
        RagCase{"DownloadUrlBeforeProxy",
                [](Config& c) {
                  c.model_download_base_url = "http://downloads.example/";
                  c.http.proxy_url = "not a url";
                },
                kModelUrlRule},
        RagCase{"DownloadUrlDoesNotParse",
                [](Config& c) { c.model_download_base_url = "not a url"; }, kBadModelUrl},
        RagCase{"DownloadUrlWithQuery",
                [](Config& c) { c.model_download_base_url = "https://downloads.example/?v=1"; },
                kModelUrlRule},
        RagCase{"AbsentEndpointsSkipped",
                [](Config& c) {
                  c.embedding.reset();
                  c.generation.reset();
                  c.rerank.reset();
                },
                kOk}),
    test_support::case_name);

struct EndpointCase {
  std::string name;
  Endpoint endpoint;
  std::string_view expected;

  friend void PrintTo(const EndpointCase& test, std::ostream* os) { *os << test.name; }
};

class ValidateEndpoint : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(ValidateEndpoint, ReportsTheFirstFault) {
  EXPECT_EQ(outcome(validate_endpoint(GetParam().endpoint)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ValidateEndpoint,
    ::testing::Values(
        EndpointCase{"UrlOnly", endpoint(), kOk},
        EndpointCase{"DimensionsLowest", endpoint_with([](Endpoint& e) { e.dimensions = 1; }), kOk},
        EndpointCase{"DimensionsHighest", endpoint_with([](Endpoint& e) { e.dimensions = 4096; }),
                     kOk},
        EndpointCase{"DimensionsZero", endpoint_with([](Endpoint& e) { e.dimensions = 0; }),
                     kDimensions},
        EndpointCase{"DimensionsAbove", endpoint_with([](Endpoint& e) { e.dimensions = 4097; }),
                     kDimensions},
        EndpointCase{"ModelEmpty", endpoint_with([](Endpoint& e) { e.model = ""; }), kOk},
        EndpointCase{"Model200Letters",
                     endpoint_with([](Endpoint& e) { e.model = std::string(200, 'm'); }), kOk},
        EndpointCase{"Model201Letters",
                     endpoint_with([](Endpoint& e) { e.model = std::string(201, 'm'); }),
                     kModelName},
        EndpointCase{"Model100TwoByteCharacters",
                     endpoint_with([](Endpoint& e) { e.model = repeat("\xC3\xA9", 100); }), kOk},
        EndpointCase{"Model101TwoByteCharacters",
                     endpoint_with([](Endpoint& e) { e.model = repeat("\xC3\xA9", 101); }),
                     kModelName},
        EndpointCase{"ModelAccented", endpoint_with([](Endpoint& e) {
                       e.model =
                           "mod\xC3\xA8le-fran\xC3\xA7"
                           "ais";
                     }),
                     kOk},
        EndpointCase{"ModelTab", endpoint_with([](Endpoint& e) { e.model = "a\tb"; }), kModelName},
        EndpointCase{"ModelLineFeed", endpoint_with([](Endpoint& e) { e.model = "a\n"; }),
                     kModelName},
        EndpointCase{"ModelNul",
                     endpoint_with([](Endpoint& e) { e.model = std::string("a\0b", 3); }),
                     kModelName},
        EndpointCase{"ModelDelete", endpoint_with([](Endpoint& e) { e.model = "a\x7F"; }),
                     kModelName},
        // C1 controls are two bytes in UTF-8: U+0080, U+0085 and U+009F.
        EndpointCase{"ModelPad", endpoint_with([](Endpoint& e) { e.model = "a\xC2\x80"; }),
                     kModelName},
        EndpointCase{"ModelNextLine", endpoint_with([](Endpoint& e) { e.model = "a\xC2\x85"; }),
                     kModelName},
        EndpointCase{"ModelLastC1", endpoint_with([](Endpoint& e) { e.model = "\xC2\x9F"; }),
                     kModelName},
        // U+00A0 and U+2028 are not control characters.
        EndpointCase{"ModelNoBreakSpace", endpoint_with([](Endpoint& e) {
                       e.model =
                           "a\xC2\xA0"
                           "b";
                     }),
                     kOk},
        EndpointCase{"ModelLineSeparator",
                     endpoint_with([](Endpoint& e) { e.model = "a\xE2\x80\xA8"; }), kOk},
        // Bytes that are no UTF-8 name no model.
        EndpointCase{"ModelBrokenUtf8", endpoint_with([](Endpoint& e) { e.model = "a\xC3"; }),
                     kModelName},
        EndpointCase{"KeyEnvUsual",
                     endpoint_with([](Endpoint& e) { e.api_key_env = "OPENAI_API_KEY"; }), kOk},
        EndpointCase{"KeyEnvLeadingDigit",
                     endpoint_with([](Endpoint& e) { e.api_key_env = "1st_key"; }), kOk},
        EndpointCase{"KeyEnv128Letters",
                     endpoint_with([](Endpoint& e) { e.api_key_env = std::string(128, 'K'); }),
                     kOk},
        EndpointCase{"KeyEnv129Letters",
                     endpoint_with([](Endpoint& e) { e.api_key_env = std::string(129, 'K'); }),
                     kApiKeyEnv},
        EndpointCase{"KeyEnvEmpty", endpoint_with([](Endpoint& e) { e.api_key_env = ""; }),
                     kApiKeyEnv},
        EndpointCase{"KeyEnvHyphen", endpoint_with([](Endpoint& e) { e.api_key_env = "API-KEY"; }),
                     kApiKeyEnv},
        EndpointCase{"KeyEnvDot", endpoint_with([](Endpoint& e) { e.api_key_env = "api.key"; }),
                     kApiKeyEnv},
        EndpointCase{"KeyEnvDollar", endpoint_with([](Endpoint& e) { e.api_key_env = "$KEY"; }),
                     kApiKeyEnv},
        EndpointCase{"KeyEnvAccented",
                     endpoint_with([](Endpoint& e) { e.api_key_env = "CL\xC3\x89"; }), kApiKeyEnv}),
    test_support::case_name);

INSTANTIATE_TEST_SUITE_P(
    Order, ValidateEndpoint,
    ::testing::Values(EndpointCase{"UrlBeforeDimensions", endpoint_with([](Endpoint& e) {
                                     e.url = "ftp://models.example";
                                     e.dimensions = 0;
                                   }),
                                   kModelUrlRule},
                      EndpointCase{"DimensionsBeforeModel", endpoint_with([](Endpoint& e) {
                                     e.dimensions = 5000;
                                     e.model = "a\nb";
                                   }),
                                   kDimensions},
                      EndpointCase{"ModelBeforeKeyEnv", endpoint_with([](Endpoint& e) {
                                     e.model = std::string(201, 'm');
                                     e.api_key_env = "";
                                   }),
                                   kModelName}),
    test_support::case_name);

struct UrlCase {
  std::string name;
  std::string url;
  std::string_view expected;

  friend void PrintTo(const UrlCase& test, std::ostream* os) { *os << test.name; }
};

class ValidateModelUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ValidateModelUrl, AcceptsHttpsOrLoopbackHttpOnly) {
  EXPECT_EQ(outcome(validate_model_url(GetParam().url)), GetParam().expected);
  // The endpoint's own URL goes through the same rule.
  EXPECT_EQ(outcome(validate_endpoint(endpoint(GetParam().url))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ValidateModelUrl,
    ::testing::Values(UrlCase{"HttpsPortAndPath", "https://models.example:8443/v1/embed", kOk},
                      UrlCase{"HttpsAddress", "https://192.0.2.10/", kOk},
                      UrlCase{"HttpLocalhostPortAndPath", "http://localhost:11434/api/embed", kOk},
                      UrlCase{"HttpLocalhostCapitals", "http://LOCALHOST:11434", kOk},
                      UrlCase{"HttpIPv6Loopback", "http://[::1]:8080", kOk},
                      UrlCase{"HttpIPv6LoopbackLongForm", "http://[0:0::1]/", kOk},
                      UrlCase{"HttpIPv4", "http://127.0.0.1:8080/", kOk},
                      UrlCase{"HttpIPv4Short", "http://127.1/", kOk},
                      UrlCase{"HttpIPv4Integer", "http://2130706433/", kOk},
                      UrlCase{"HttpOtherLoopbackAddress", "http://127.0.0.2/", kModelUrlRule},
                      UrlCase{"HttpLocalhostTrailingDot", "http://localhost./", kModelUrlRule},
                      UrlCase{"HttpIPv4MappedIPv6", "http://[::ffff:127.0.0.1]/", kModelUrlRule},
                      UrlCase{"HttpDomain", "http://models.example/", kModelUrlRule},
                      UrlCase{"HttpsUserName", "https://me@models.example/", kModelUrlRule},
                      UrlCase{"HttpsPasswordOnly", "https://:secret@models.example/",
                              kModelUrlRule},
                      UrlCase{"HttpsQuery", "https://models.example/?key=1", kModelUrlRule},
                      UrlCase{"HttpsEmptyQuery", "https://models.example/?", kModelUrlRule},
                      UrlCase{"HttpsFragment", "https://models.example/#part", kModelUrlRule},
                      UrlCase{"HttpsEmptyFragment", "https://models.example/#", kModelUrlRule},
                      UrlCase{"LoopbackHttpWithQuery", "http://localhost/?a", kModelUrlRule},
                      UrlCase{"Ftp", "ftp://models.example/", kModelUrlRule},
                      UrlCase{"OpaqueScheme", "data:text/plain,hi", kModelUrlRule},
                      UrlCase{"NotAUrl", "models.example/v1", kBadModelUrl},
                      UrlCase{"Empty", "", kBadModelUrl},
                      UrlCase{"BadHost", "https://exa mple.com/", kBadModelUrl}),
    test_support::case_name);

TEST(ValidateModelUrlResult, IsTheParsedUrl) {
  const auto parsed = validate_model_url("HTTPS://Models.Example:443/a/../v1");
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed.value().href(), "https://models.example/v1");
}

}  // namespace
}  // namespace vellumar::tray
