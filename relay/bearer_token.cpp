/*
 * Extracts the token in successive checks, each returning an empty string on failure, so a caller
 * cannot tell a missing header from a malformed one.
 */
#include "relay/bearer_token.hpp"

#include <algorithm>
#include <string_view>

namespace vellumar::relay {

std::string bearer_token(const net::Fields& headers) {
  const std::string* value = net::find_field(headers, "authorization");
  if (value == nullptr) return {};
  // Bytes from 0x80 up fail on either kind of char: where it is signed they are negative, so below
  // 0x20.
  const bool printable = std::all_of(value->begin(), value->end(),
                                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (!printable) return {};
  std::string_view rest = *value;
  if (rest.size() < 7) return {};
  const std::string_view scheme = rest.substr(0, 7);
  if (scheme != "Bearer " && scheme != "bearer ") return {};
  rest.remove_prefix(7);
  const auto first = rest.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = rest.find_last_not_of(" \t");
  return std::string(rest.substr(first, last - first + 1));
}

}  // namespace vellumar::relay
