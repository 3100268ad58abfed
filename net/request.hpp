#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/fields.hpp"

namespace vellumar::net {

// A request as the client sent it, whichever protocol carried it.
struct Request {
  std::string method;  // "GET", "POST", ... exactly as sent (no case folding)
  std::string target;  // path and query as sent ("/v1/rpc/x/a?q=1"); over HTTP/2 the ":path"
  // The regular header fields in the order sent. Over HTTP/2 the pseudo-headers (":method",
  // ":path", ":authority", ...) are not included and no "host" is made up from ":authority".
  Fields fields;
  std::string body;
  bool http2 = false;
  // Set when the body is longer than the router's limit; `body` is then empty. The router
  // answers 413 before a handler runs, so handlers never see this set.
  bool body_too_large = false;

  // Path part of the target: before '?', without scheme and authority for an absolute target.
  // An empty path reads as "/".
  std::string_view path() const noexcept;
  // Query part of the target without the '?', empty when there is none.
  std::string_view query() const noexcept;
  // First value of the field `name`, case-insensitive; nullptr when absent.
  const std::string* header(std::string_view name) const noexcept {
    return find_field(fields, name);
  }
};

}  // namespace vellumar::net
