#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumar::net {

// Decodes %XX escapes; nullopt for a broken escape or a result that is not valid UTF-8.
std::optional<std::string> percent_decode_utf8(std::string_view text);

}  // namespace vellumar::net
