#pragma once

// Arguments and environment values as the operating system hands them over, before they are
// known to be text.

#include "tray/platform/native_text.hpp"

#include <functional>
#include <optional>

namespace vellumar::tray::i18n {

using platform::NativeString;

// Reads an environment variable: its value, possibly empty, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<NativeString>(const char* name)>;

}  // namespace vellumar::tray::i18n
