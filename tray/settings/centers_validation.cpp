// Checks of the centers list: the decoder has fixed the kinds, these fix the content.

#include "tray/settings/base64url.hpp"
#include "tray/settings/validators.hpp"

#include <boost/outcome/try.hpp>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

namespace vellumar::tray::settings {

using core::DomainError;
using core::Result;
using core::success;

namespace {

// Longer key texts are refused before decoding, so a huge value costs no decoding work.
constexpr std::size_t kMaxCenterKeyTextBytes = std::size_t{1} << 27;
// In unpadded base64url this is 43 characters: ten groups of four give 30 bytes and the last three
// characters give 2 more.
constexpr std::size_t kCenterKeyBytes = 32;
constexpr std::size_t kMaxCenterIdBytes = 64;

// Plain byte ranges, independent of the locale: a byte of a multi-byte UTF-8 character falls
// outside them all, so such ids are refused.
bool is_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

Result<void, DomainError> validate_centers(const std::vector<CenterConfig>& centers) {
  if (centers.empty()) return success();

  // Counted over the whole list first: a second SaaS Center is the fault to report, whatever
  // else is wrong with the entries.
  const auto saas_count = std::count_if(centers.begin(), centers.end(), [](const auto& center) {
    return center.mode == CenterMode::saas;
  });
  if (saas_count > 1) return DomainError::invalid("only one SaaS content Center may be attached");

  // Holds views into the ids rather than copies, so the list must stay unchanged while the set is
  // in use. Ids compare byte for byte: "Lab" and "lab" are two different ids.
  std::set<std::string_view> seen_ids;
  for (const CenterConfig& center : centers) {
    // The entry's own faults come before the duplicate test, so a repeated entry with a bad URL is
    // reported for its URL.
    BOOST_OUTCOME_TRY(validate_center(center));
    if (!seen_ids.insert(center.id).second) return DomainError::invalid("duplicate center id");
  }
  return success();
}

// Checks the id, then the URL, then the key, and returns the first fault found.
Result<void, DomainError> validate_center(const CenterConfig& center) {
  if (center.id.empty() || center.id.size() > kMaxCenterIdBytes)
    return DomainError::invalid("center id must be 1-64 characters");
  if (!std::all_of(center.id.begin(), center.id.end(), is_id_byte))
    return DomainError::invalid("center id must be alphanumeric, '-' or '_'");

  const url::ParseResult parsed = url::parse(center.url);
  if (!parsed) return DomainError::invalid("invalid center URL");
  const url::Url& url = parsed.value();
  if (url.scheme() != "http" && url.scheme() != "https")
    return DomainError::invalid("center URL must be http(s)://");
  if (!has_named_host(url)) return DomainError::invalid("center URL requires a host");

  if (center.mode == CenterMode::saas) {
    BOOST_OUTCOME_TRY(validate_center_origin(center.url));
  }
  // Reached with a plain http URL only in the other modes, since the origin check has already
  // refused a non-loopback one for SaaS.
  if (url.scheme() == "http" && !is_loopback_host(url))
    return DomainError::invalid("non-loopback center URL must use https://");

  // Decoded just to prove that the text is a usable key; the bytes are discarded.
  BOOST_OUTCOME_TRY(decode_center_key(center.public_key));
  return success();
}

Result<url::Url, DomainError> validate_center_origin(std::string_view text) {
  url::ParseResult parsed = url::parse(text);
  if (!parsed) return DomainError::invalid("invalid Center URL");
  url::Url url = std::move(parsed).value();

  const bool secure_or_loopback =
      url.scheme() == "https" || (url.scheme() == "http" && is_loopback_host(url));
  const std::string path = url.pathname();
  // Both path forms are taken because a URL written without a path may parse to "/" or to an empty
  // one.
  const bool is_origin = has_named_host(url) && secure_or_loopback &&
                         (path.empty() || path == "/") && !has_credentials_query_or_fragment(url);
  if (!is_origin)
    return DomainError::invalid(
        "Center URL must be an HTTPS origin (HTTP only on loopback), without credentials");
  return url;
}

Result<std::array<std::uint8_t, 32>, DomainError> decode_center_key(std::string_view text) {
  if (text.size() > kMaxCenterKeyTextBytes) return DomainError::limit();
  const auto decoded = decode_base64url(text);
  if (!decoded) return DomainError::invalid("invalid encoding");
  // The copy below has no bound of its own: this test is what keeps it inside the array.
  if (decoded->size() != kCenterKeyBytes) return DomainError::invalid("invalid key length");
  std::array<std::uint8_t, kCenterKeyBytes> key{};
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

}  // namespace vellumar::tray::settings
