/*
 * Decides whether a request may become a WebSocket connection. The upgrade headers and the key are
 * checked before the version, so a request that fails both ways gets 400, not 426.
 */
#include <string_view>

#include <boost/outcome/success_failure.hpp>

#include "net/router.hpp"
#include "text/ascii.hpp"

namespace vellumar::net {

namespace {

// Whether the comma-separated list `value` holds `token` (case-insensitive).
bool has_token(const std::string* value, std::string_view token) {
  if (value == nullptr) return false;
  std::string_view rest = *value;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    // An item of nothing but blanks, such as the middle one in "a,,b", has no first character and
    // is passed over.
    if (first != std::string_view::npos &&
        text::ascii_iequals(item.substr(first, last - first + 1), token)) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// The protocol library's own rule: present, and not longer than a 16-byte key in base64.
bool valid_key(const std::string* key) {
  // 16 bytes encode to 4 * ceil(16 / 3) = 24 characters, padding included.
  return key != nullptr && !key->empty() && key->size() <= 24;
}

}  // namespace

Refusable<void> check_websocket_handshake(const Request& request) {
  // HTTP/2 has no Connection and Upgrade headers to switch protocols with, so such a request is
  // refused whatever it carries.
  const bool upgrade = !request.http2 && request.method == "GET" &&
                       has_token(request.header("connection"), "upgrade") &&
                       has_token(request.header("upgrade"), "websocket");
  if (!upgrade || !valid_key(request.header("sec-websocket-key"))) {
    return text_response(400, "Invalid WebSocket upgrade request");
  }
  const std::string* version = request.header("sec-websocket-version");
  if (version == nullptr || *version != "13") {
    Response rejection = text_response(426, "Unsupported WebSocket version");
    // Tells the client which version to retry with.
    rejection.fields.push_back({"sec-websocket-version", "13"});
    return rejection;
  }
  return boost::outcome_v2::success();
}

}  // namespace vellumar::net
