#pragma once

// Content checks that run on decoded settings. Each stops at the first fault it meets.

#include "tray/core/domain_error.hpp"
#include "tray/core/error.hpp"
#include "tray/settings/settings.hpp"
#include "tray/url/url.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar::tray::settings {

// Facts about a parsed URL that the checks share. Hosts are compared as the parser writes them:
// domains in lower case, IPv4 dotted, IPv6 compressed in brackets.

// An empty host ("socks5://") names no machine, so it counts as none.
inline bool has_named_host(const url::Url& url) {
  return url.has_host() && !url.hostname().empty();
}

// "LOCALHOST" and "127.1" arrive here as loopback; "127.0.0.2" and "localhost." do not.
inline bool is_loopback_host(const url::Url& url) {
  const std::string host = url.hostname();
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// A query or fragment that is present but empty ("...?" or "...#") is still present.
inline bool has_credentials_query_or_fragment(const url::Url& url) {
  return !url.username().empty() || !url.password().empty() || url.query().has_value() ||
         url.fragment().has_value();
}

// The centers list: at most one saas Center, each entry valid, identifiers unique.
core::Result<void, core::DomainError> validate_centers(const std::vector<CenterConfig>& centers);

// One Center entry.
core::Result<void, core::DomainError> validate_center(const CenterConfig& center);

// The stricter URL check of a saas Center: an https origin (http only on loopback).
core::Result<url::Url, core::DomainError> validate_center_origin(std::string_view text);

// A Center public key: unpadded base64url of exactly 32 bytes.
core::Result<std::array<std::uint8_t, 32>, core::DomainError> decode_center_key(
    std::string_view text);

// The rag section's ranges and forms.
core::Result<void, core::DomainError> validate_rag(const Config& config);

// One model endpoint.
core::Result<void, core::DomainError> validate_endpoint(const Endpoint& endpoint);

// A model URL: https, or http on a loopback host; no credentials, query or fragment.
core::Result<url::Url, core::DomainError> validate_model_url(std::string_view text);

}  // namespace vellumar::tray::settings
