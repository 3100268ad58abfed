/*
 * Hands system text on as bytes, since NativeString is std::string here: UTF-8 conversion only
 * checks or repairs, and both argument functions give the same strings.
 */
#include "tray/platform/native_text.hpp"

#include "text/utf8.hpp"

#include <cstdlib>

namespace vellumar::tray::platform {

std::optional<std::string> to_utf8(const NativeString& value) {
  if (!text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::string to_utf8_lossy(const NativeString& value) {
  return text::utf8_lossy(value);
}

std::optional<NativeString> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied, because a later change to the environment may invalidate what getenv points to.
  return NativeString(value);
}

std::vector<NativeString> process_arguments(int argc, const char* const* argv) {
  // With argc 0 the range below would start past its end.
  if (argc < 1) return {};
  return {argv + 1, argv + argc};
}

std::vector<std::string> text_arguments(int argc, const char* const* argv) {
  return process_arguments(argc, argv);
}

}  // namespace vellumar::tray::platform
