#pragma once

// HTTP/2 written by hand, for tests and benchmarks that misbehave on purpose on a bare
// connection.

#include <cstdint>
#include <string>

namespace vellumar::net::testing {

inline constexpr const char* kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// One frame: its 9-byte header and `payload`.
inline std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                            const std::string& payload) {
  std::string out;
  const auto length = static_cast<std::uint32_t>(payload.size());
  out += static_cast<char>(length >> 16);
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(stream >> shift);
  return out + payload;
}

// Adds a literal field without indexing to a header block: new name, no Huffman coding (all
// lengths under 127).
inline void h2_literal(std::string& block, const std::string& name, const std::string& value) {
  block += '\0';
  block += static_cast<char>(name.size());
  block += name;
  block += static_cast<char>(value.size());
  block += value;
}

}  // namespace vellumar::net::testing
