#pragma once

// Hexadecimal digits, both ways.

#include <string_view>

#include "text/ascii.hpp"

namespace vellumar::text {

// The value of a hex digit of either case, or -1 for any other character.
constexpr int hex_value(char c) noexcept {
  if (is_ascii_digit(c)) return c - '0';
  if (!is_ascii_hex_digit(c)) return -1;
  return to_ascii_lower(c) - 'a' + 10;
}

inline constexpr std::string_view kHexDigitsLower = "0123456789abcdef";
inline constexpr std::string_view kHexDigitsUpper = "0123456789ABCDEF";

}  // namespace vellumar::text
