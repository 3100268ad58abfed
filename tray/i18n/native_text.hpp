#pragma once

// Arguments and environment values as the operating system hands them over, before they are
// known to be text.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellumar::tray::i18n {

// Bytes on POSIX systems.
using NativeString = std::filesystem::path::string_type;

// The value as UTF-8 text, or nothing when it is not valid Unicode.
std::optional<std::string> to_unicode(const NativeString& value);

// Reads an environment variable: its value, possibly empty, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<NativeString>(const char* name)>;

// The process's own environment.
std::optional<NativeString> process_environment(const char* name);

}  // namespace vellumar::tray::i18n
