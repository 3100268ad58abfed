#pragma once

// Strict decoder for unpadded base64url (RFC 4648 section 5). Keys written by hand in the
// settings file must have exactly one spelling, so anything a lenient decoder would forgive
// is refused here.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vellumar::tray::settings {

// Decodes `text`, or returns nothing when it is not canonical unpadded base64url: a character
// outside A-Z, a-z, 0-9, '-' and '_' (padding '=' included), a single character left after the
// last group of four, or non-zero unused bits in the last character.
std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

}  // namespace vellumar::tray::settings
