#pragma once

// UTF-16 for the wide Windows calls, from the UTF-8 text used above the layer.

#include <string>
#include <string_view>

namespace vellumar::platform {

// Text that is not valid UTF-8 has each bad sequence replaced by U+FFFD.
std::wstring widen(std::string_view text);

}  // namespace vellumar::platform
