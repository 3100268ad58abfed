/*
 * Parses text as one JSON value, giving a discarded value instead of an exception.
 */
#include "net/json_text.hpp"

namespace vellumar::net {

nlohmann::json parse_json_text(std::string_view text) {
  using nlohmann::json;
  if (text.starts_with("\xEF\xBB\xBF")) return json(json::value_t::discarded);
  bool too_deep = false;
  const json::parser_callback_t guard = [&too_deep](int depth, json::parse_event_t, json&) {
    if (depth < max_json_depth) return true;
    too_deep = true;
    return false;
  };
  json parsed = json::parse(text, guard, /*allow_exceptions=*/false);
  // A guard returning false merely drops that element, so the pruned rest could pass as whole.
  if (too_deep) return json(json::value_t::discarded);
  return parsed;
}

}  // namespace vellumar::net
