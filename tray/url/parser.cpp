#include "tray/url/url.hpp"

namespace vellumar::url {

// First step: the API compiles; the state machine follows.
ParseResult parse(std::string_view /*input*/) {
  return ParseError::missing_scheme;
}

}  // namespace vellumar::url
