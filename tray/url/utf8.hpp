// Strict UTF-8 check: the parser works on bytes once the input is known to be UTF-8.
#pragma once

#include <string_view>

namespace vellumar::url {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace vellumar::url
