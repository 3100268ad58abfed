#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "net/fields.hpp"

namespace vellumar::net::testing {

// Time-out of every blocking client call unless given otherwise; generous, so slow sanitizer
// builds on a busy machine never fail a test by time alone.
inline constexpr std::chrono::seconds default_timeout{30};

struct ClientRequest {
  std::string method = "GET";
  std::string target = "/";
  Fields fields;
  std::string body;
};

struct ClientResponse {
  unsigned status = 0;
  Fields fields;
  std::string body;
  const std::string* header(std::string_view name) const noexcept {
    return find_field(fields, name);
  }
};

}  // namespace vellumar::net::testing
