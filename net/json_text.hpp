#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vellumar::net {

// Writing JSON recurses once per level of nesting, so deeper values could exhaust the stack of
// whoever writes them again.
inline constexpr int max_json_depth = 512;

// Reads `text` as exactly one JSON value with only whitespace around it. A byte order mark
// (which the reader would skip silently) or more than max_json_depth nested arrays and objects
// makes it not JSON. Returns a discarded value when it is not. Linear in the size of the text.
nlohmann::json parse_json_text(std::string_view text);

// What parse_json_text(text).dump() gives (compact, object members in ascending order of name,
// the last of repeated names kept), written without building the value: the result needs about
// the size of the text, where the value can need tens of times more. Nothing when `text` is not
// JSON by the rules of parse_json_text().
std::optional<std::string> compact_json_text(std::string_view text);

}  // namespace vellumar::net
