#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace vellumar::net {

// Writing JSON recurses once per level of nesting, so deeper values could exhaust the stack of
// whoever writes them again.
inline constexpr int max_json_depth = 512;

// Reads `text` as exactly one JSON value with only whitespace around it. A byte order mark
// (which the reader would skip silently) or nesting deeper than max_json_depth levels makes it
// not JSON. Returns a discarded value when it is not.
nlohmann::json parse_json_text(std::string_view text);

}  // namespace vellumar::net
