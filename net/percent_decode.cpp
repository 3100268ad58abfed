/*
 * Decodes percent escapes strictly, then checks UTF-8 on the decoded bytes, since an ASCII escape
 * such as %FF can yield invalid text.
 */
#include "net/percent_decode.hpp"

#include "text/percent_decode.hpp"
#include "text/utf8.hpp"

namespace vellumar::net {

std::optional<std::string> percent_decode_utf8(std::string_view text) {
  std::optional<std::string> out = text::percent_decode(text, text::StrayPercent::refuse);
  if (!out || !text::is_valid_utf8(*out)) return std::nullopt;
  return out;
}

}  // namespace vellumar::net
