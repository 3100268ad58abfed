#pragma once

// Text as the system hands it over (arguments, environment values, paths) and its UTF-8 form
// above the layer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar::tray::platform {

// Bytes on POSIX systems, UTF-16 units on Windows.
using NativeString = std::filesystem::path::string_type;

// The value as UTF-8 text, or nothing when it is not valid Unicode.
std::optional<std::string> to_utf8(const NativeString& value);

// The value as UTF-8 text, with what is not valid Unicode replaced by U+FFFD.
std::string to_utf8_lossy(const NativeString& value);

// An environment variable: its value, possibly empty, or nothing when it is not set.
std::optional<NativeString> environment_variable(const char* name);

// The process's arguments without the program name. On Windows they come from the system's wide
// command line, not from `argv`, whose text the ANSI code page has already spoiled.
std::vector<NativeString> process_arguments(int argc, const char* const* argv);

// The same arguments as text for a parser: unchanged bytes on POSIX, UTF-8 on Windows (with
// what is not valid Unicode replaced by U+FFFD).
std::vector<std::string> text_arguments(int argc, const char* const* argv);

// A path from UTF-8 text. A plain std::string would be read in the C library's locale on Windows
// and turn a non-ASCII user folder into another folder.
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A path as UTF-8 text: its bytes unchanged on POSIX, converted from UTF-16 on Windows.
inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vellumar::tray::platform
