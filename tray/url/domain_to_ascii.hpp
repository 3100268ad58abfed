// UTS #46 processing (ToASCII) of a domain with the flags that the WHATWG URL Standard uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumar::tray::url {

// `domain` is UTF-8 (ill-formed sequences count as U+FFFD). Returns the ASCII form, or nothing
// when processing fails or yields the empty string.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vellumar::tray::url
