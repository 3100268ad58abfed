/*
 * Escapes bytes according to the set for each URL component, and decodes escapes through the
 * shared text helper. No set contains '%', so escapes already in the input pass unchanged and are
 * not encoded twice.
 */
#include "tray/url/percent_encoding.hpp"

#include <cstddef>

#include "text/hex.hpp"
#include "text/percent_decode.hpp"

namespace vellumar::tray::url {

bool in_encode_set(char byte, EncodeSet set) noexcept {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests.
  const auto c = static_cast<unsigned char>(byte);
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::c0_control) return false;
  // Handled apart from the sets below, which all build on the query set: a fragment keeps '#' but
  // escapes the backtick.
  if (set == EncodeSet::fragment) {
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  }
  const bool in_query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  switch (set) {
    case EncodeSet::query:
      return in_query;
    case EncodeSet::special_query:
      return in_query || c == '\'';
    case EncodeSet::path:
      return in_query || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_query || c == '?' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' ||
             c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    default:
      return false;
  }
}

void append_percent_encoded(std::string& out, char byte, EncodeSet set) {
  if (!in_encode_set(byte, set)) {
    out += byte;
    return;
  }
  // High nibble first: byte 0xC3 becomes "%C3".
  const auto c = static_cast<unsigned char>(byte);
  out += '%';
  out += text::kHexDigitsUpper[static_cast<std::size_t>(c >> 4)];
  out += text::kHexDigitsUpper[static_cast<std::size_t>(c & 0x0F)];
}

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (const char byte : bytes) append_percent_encoded(out, byte, set);
}

std::string percent_decode(std::string_view text) {
  // Dereferenced without a test, so this relies on the helper giving a value for any input in
  // `keep` mode.
  return *text::percent_decode(text, text::StrayPercent::keep);
}

}  // namespace vellumar::tray::url
