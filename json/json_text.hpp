#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellumar::json_text {

// Writing JSON recurses once per level of nesting, so deeper values could exhaust the stack of
// whoever writes them again.
inline constexpr int max_json_depth = 512;

namespace detail {

// Passes the JSON library's reading events on to `Sax`, and stops at the first array or object
// nested too deep. (The library's parser callback could count the depth too, but then the
// library searches the parent container at every closing brace: quadratic time for a text of
// many small objects.)
template <class Sax>
class DepthLimited {
 public:
  using json = nlohmann::json;
  explicit DepthLimited(Sax& inner) : inner_(inner) {}

  bool null() { return inner_.null(); }
  bool boolean(bool value) { return inner_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return inner_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return inner_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const std::string& text) {
    return inner_.number_float(value, text);
  }
  bool string(std::string& value) { return inner_.string(value); }
  bool binary(json::binary_t& value) { return inner_.binary(value); }
  bool start_object(std::size_t size) { return enter() && inner_.start_object(size); }
  bool key(std::string& name) { return inner_.key(name); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && inner_.start_array(size); }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  bool parse_error(std::size_t at, const std::string& token,
                   const nlohmann::detail::exception& error) {
    return inner_.parse_error(at, token, error);
  }

 private:
  bool enter() { return ++depth_ <= max_json_depth; }

  Sax& inner_;
  int depth_ = 0;
};

}  // namespace detail

// Reads `text` by the rules of parse_json_text(), handing each piece to `sax` (the JSON
// library's SAX interface) instead of building the value. False when the text is not JSON or
// `sax` stopped the reading. Linear in the size of the text.
template <class Sax>
bool read_json_text(std::string_view text, Sax& sax) {
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  detail::DepthLimited<Sax> limited(sax);
  return nlohmann::json::sax_parse(text, &limited);
}

// Reads `text` as exactly one JSON value with only whitespace around it. A byte order mark
// (which the reader would skip silently) or more than max_json_depth nested arrays and objects
// makes it not JSON. Returns a discarded value when it is not. Linear in the size of the text.
nlohmann::json parse_json_text(std::string_view text);

// What parse_json_text(text).dump() gives (compact, object members in ascending order of name,
// the last of repeated names kept), written without building the value: the result needs about
// the size of the text, where the value can need tens of times more. Nothing when `text` is not
// JSON by the rules of parse_json_text(). Linear in the size of the text.
std::optional<std::string> compact_json_text(std::string_view text);

}  // namespace vellumar::json_text
