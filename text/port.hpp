#pragma once

// TCP port numbers written in decimal.

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/ascii.hpp"

namespace vellumar::text {

// One or more ASCII digits (leading zeros allowed) up to 65535; nothing else, not even a sign or
// white space.
constexpr std::optional<std::uint16_t> parse_port(std::string_view digits) noexcept {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace vellumar::text
