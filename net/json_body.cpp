/*
 * Turns a request body into JSON or into the error answer to send: json_body checks the media
 * type, then the size, then parses.
 */
#include <string_view>

#include "json/json_text.hpp"
#include "net/router.hpp"
#include "text/ascii.hpp"

namespace vellumar::net {

namespace {

// Strips spaces and tabs only; text of nothing else gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text::ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// application/json or application/<anything>+json, parameters allowed.
bool names_json(const std::string* content_type) {
  if (content_type == nullptr) return false;
  // Without a semicolon, find gives npos and substr keeps the whole value. "Application/JSON ;
  // charset=utf-8" becomes "Application/JSON".
  const std::string_view media =
      trim(std::string_view(*content_type).substr(0, content_type->find(';')));
  const auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  if (!text::ascii_iequals(type, "application")) return false;
  // The size test refuses a bare "+json": "problem+json" passes, while "+json" has nothing before
  // its suffix.
  return text::ascii_iequals(subtype, "json") ||
         (subtype.size() > 5 && ends_with_ignoring_case(subtype, "+json"));
}

}  // namespace

bool names_json_content(const Request& request) {
  return names_json(request.header("content-type"));
}

JsonBody json_body(const Request& request) {
  if (!names_json_content(request)) {
    return text_response(415, "Content-Type must be application/json");
  }
  // Comes before the parse, so a body over the limit costs no parsing.
  if (request.body_too_large) return text_response(413, "Request body is too large");
  nlohmann::json value = json_text::parse_json_text(request.body);
  if (value.is_discarded()) return text_response(400, "Request body is not one JSON value");
  return value;
}

}  // namespace vellumar::net
