// Readable, CTest-safe names for table cases: the input with unusual bytes as \xNN.
#pragma once

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace vellumar::tray::url::testing_support {

inline void print_input(std::string_view input, std::ostream* os) {
  static constexpr std::string_view kPlain = ".:/-_?=&%@+";
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x80 && std::isalnum(byte) != 0) || kPlain.find(c) != std::string_view::npos) {
      *os << c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      *os << hex;
    }
  }
}

}  // namespace vellumar::tray::url::testing_support
