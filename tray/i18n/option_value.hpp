#pragma once

// Reads one long option from the raw arguments before the command line is parsed.

#include <optional>
#include <span>
#include <string_view>

#include "tray/i18n/native_text.hpp"

namespace vellumar::tray::i18n {

// The last value of the long option `name` (such as "--home") in `arguments` (without the program
// name), given as "NAME VALUE" or "NAME=VALUE", or nothing. Scanning stops at "--". "NAME" takes
// the next argument whatever it holds; as the very last argument it clears any earlier value.
// The "NAME=VALUE" form counts only when the argument is valid Unicode.
std::optional<NativeString> find_option_value(std::span<const NativeString> arguments,
                                              std::string_view name);

}  // namespace vellumar::tray::i18n
