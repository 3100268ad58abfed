// The Standard's percent-encode sets and percent-decoding, on UTF-8 bytes. Every set holds all
// bytes above 0x7E, so encoding byte by byte equals encoding code point by code point.
#pragma once

#include <string>
#include <string_view>

namespace vellumar::tray::url {

enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
};

bool in_encode_set(char byte, EncodeSet set) noexcept;

// Appends `byte`, or "%XX" with upper-case hex digits when it is in `set`.
void append_percent_encoded(std::string& out, char byte, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Replaces each '%' followed by two hex digits by the byte; other text stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace vellumar::tray::url
