#include "tray/settings/base64url.hpp"

#include <array>
#include <cstddef>

namespace vellumar::tray::settings {
namespace {

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_sextet_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kSextet = make_sextet_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
  const std::size_t tail = text.size() % 4;
  // One character carries only six bits: it cannot end a text.
  if (tail == 1) return std::nullopt;

  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1));

  std::uint32_t buffer = 0;
  int buffered_bits = 0;
  for (const char c : text) {
    const std::uint8_t sextet = kSextet[static_cast<unsigned char>(c)];
    if (sextet == kNotInAlphabet) return std::nullopt;
    buffer = (buffer << 6) | sextet;
    buffered_bits += 6;
    if (buffered_bits >= 8) {
      buffered_bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(buffer >> buffered_bits));
      buffer &= (1U << buffered_bits) - 1U;
    }
  }
  // The bits left over are padding inside the last character; only zeros make the text canonical.
  if (buffer != 0) return std::nullopt;
  return bytes;
}

}  // namespace vellumar::tray::settings
