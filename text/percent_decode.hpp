#pragma once

// Percent-decoding, one reading for every caller.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/hex.hpp"

namespace vellumar::text {

// What becomes of a '%' that two hex digits do not follow.
enum class StrayPercent {
  refuse,  // the text does not decode
  keep,    // it stays as it is, as URLs read it
};

// Replaces each '%' followed by two hex digits of either case by the byte they spell.
inline std::optional<std::string> percent_decode(std::string_view text, StrayPercent stray) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && text.size() - i > 2 ? hex_value(text[i + 1]) : -1;
    const int low = high < 0 ? -1 : hex_value(text[i + 2]);
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (text[i] == '%' && stray == StrayPercent::refuse) {
      return std::nullopt;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace vellumar::text
