// Range and form checks of the rag section, run after decoding.

#include "tray/settings/validators.hpp"

#include <unicode/utf8.h>
#include <boost/outcome/try.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vellumar::tray::settings {

using core::DomainError;
using core::Result;
using core::success;

namespace {

constexpr std::size_t kMaxModelNameBytes = 200;
constexpr std::size_t kMaxApiKeyEnvBytes = 128;
constexpr std::uint64_t kMaxDimensions = 4096;

// Both ends are included. Arguments are converted to unsigned 64-bit, so a negative number would
// turn into a huge one and fail the upper bound.
bool in_range(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return value >= low && value <= high;
}

// Zero is allowed for retries and backoff, which turns them off, but not for the thread, token and
// timeout values, whose ranges start at 1 or more.
bool numbers_in_range(const Config& config) {
  const HttpConfig& http = config.http;
  return in_range(config.local_threads, 1, 32) && in_range(config.max_tokens, 64, 2048) &&
         in_range(http.retries, 0, 5) && in_range(http.backoff_ms, 0, 30000) &&
         in_range(http.timeout_seconds, 1, 300) && in_range(http.connect_timeout_seconds, 1, 60) &&
         in_range(http.download_timeout_seconds, 1, 3600);
}

// C0 and C1 controls and DEL. Bytes that do not decode as UTF-8 make no valid name either.
bool has_control_or_broken_character(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // U8_NEXT works with signed 32-bit offsets. The narrowing loses nothing because the caller tests
  // the length against kMaxModelNameBytes first.
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    // Moves offset past the sequence it read, even an ill-formed one, so the loop always ends.
    // Bytes C2 85 give U+0085, a C1 control, and are refused; C3 A9 gives U+00E9 and passes.
    U8_NEXT(bytes, offset, length, c);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // ill-formed input gives c < 0
  }
  return false;
}

bool is_env_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Unlike a model URL, a proxy may use plain http to a host that is not loopback.
bool is_valid_proxy(const url::Url& url) {
  const std::string& scheme = url.scheme();
  const bool known_scheme =
      scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
  return known_scheme && has_named_host(url) && !has_credentials_query_or_fragment(url);
}

}  // namespace

Result<void, DomainError> validate_rag(const Config& config) {
  if (!numbers_in_range(config))
    return DomainError::invalid("invalid RAG concurrency, token, timeout or retry setting");

  // The list holds pointers to the optional sections, so no endpoint is copied; the double
  // dereference goes through the pointer, then the optional.
  for (const auto* endpoint : {&config.embedding, &config.generation, &config.rerank}) {
    if (!endpoint->has_value()) continue;
    BOOST_OUTCOME_TRY(validate_endpoint(**endpoint));
  }

  if (config.model_download_base_url) {
    BOOST_OUTCOME_TRY(validate_model_url(*config.model_download_base_url));
  }

  // Leaves early when no proxy is set, so a check that must run for every configuration belongs
  // above this line.
  if (!config.http.proxy_url) return success();
  const url::ParseResult proxy = url::parse(*config.http.proxy_url);
  if (!proxy) return DomainError::invalid("invalid model proxy URL");
  if (!is_valid_proxy(proxy.value()))
    return DomainError::invalid(
        "proxy must be an HTTP(S) or SOCKS5 URL without embedded credentials");
  return success();
}

Result<void, DomainError> validate_endpoint(const Endpoint& endpoint) {
  BOOST_OUTCOME_TRY(validate_model_url(endpoint.url));

  // Applies to whichever endpoint sets the field, not just the embedding one: 0 and 4097 are
  // refused, 1 and 4096 pass, and an absent value is left alone.
  if (endpoint.dimensions && !in_range(*endpoint.dimensions, 1, kMaxDimensions))
    return DomainError::invalid("invalid embedding dimensions");

  // The length test must stay first: it bounds the text before the character scan narrows its
  // size.
  if (endpoint.model.size() > kMaxModelNameBytes || has_control_or_broken_character(endpoint.model))
    return DomainError::invalid("invalid model name");

  // The setting holds the name of a variable, not the key itself. Only the name's form is checked;
  // the environment is not read here.
  if (endpoint.api_key_env) {
    const std::string& name = *endpoint.api_key_env;
    if (name.empty() || name.size() > kMaxApiKeyEnvBytes ||
        !std::all_of(name.begin(), name.end(), is_env_name_byte))
      return DomainError::invalid("API key configuration must name an environment variable");
  }
  return success();
}

Result<url::Url, DomainError> validate_model_url(std::string_view text) {
  url::ParseResult parsed = url::parse(text);
  if (!parsed) return DomainError::invalid("invalid model URL");
  url::Url url = std::move(parsed).value();

  const bool host_allowed =
      has_named_host(url) &&
      (url.scheme() == "https" || (url.scheme() == "http" && is_loopback_host(url)));
  if (!host_allowed || has_credentials_query_or_fragment(url))
    return DomainError::invalid(
        "model URLs require HTTPS or loopback HTTP, without credentials, query strings or "
        "fragments");
  return url;
}

}  // namespace vellumar::tray::settings
