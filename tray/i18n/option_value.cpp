/*
 * Scans the raw arguments once from left to right, letting a later match replace the value found
 * earlier.
 */
#include "tray/i18n/option_value.hpp"

namespace vellumar::tray::i18n {

std::optional<NativeString> find_option_value(std::span<const NativeString> arguments,
                                              std::string_view name) {
  const NativeString exact(name.begin(), name.end());
  const NativeString with_equals = exact + NativeString(1, '=');
  const NativeString double_dash(2, '-');
  std::optional<NativeString> value;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const NativeString& argument = arguments[i];
    if (argument == double_dash) break;
    if (argument == exact) {
      if (i + 1 == arguments.size()) return std::nullopt;
      // The increment skips the value in the scan: for "--lang", the arguments "--lang", "--",
      // "--lang=fr" first give "--" and then "fr".
      value = arguments[++i];
    } else if (argument.starts_with(with_equals) && platform::to_utf8(argument)) {
      value = argument.substr(with_equals.size());
    }
  }
  return value;
}

}  // namespace vellumar::tray::i18n
