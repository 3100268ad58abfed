#include "tray/platform/native_text.hpp"

#include "text/utf16.hpp"

#include "tray/platform/win32/wide_text.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <climits>

namespace vellumar::tray::platform {
namespace {

// UTF-8 of the units; with `strict`, nothing when they hold an unpaired surrogate, otherwise
// each such unit becomes U+FFFD.
std::optional<std::string> narrow(std::wstring_view units, bool strict) {
  if (units.empty()) return std::string();
  if (units.size() > INT_MAX / 3) return std::nullopt;
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(units.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, flags, units.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, units.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace

std::wstring widen(std::string_view text) {
  return text::to_utf16(text);
}

std::optional<std::string> to_utf8(const NativeString& value) {
  return narrow(value, true);
}

std::string to_utf8_lossy(const NativeString& value) {
  return narrow(value, false).value_or(std::string());
}

std::optional<NativeString> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // An empty value returns 0 like a missing variable; only the error tells them apart.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
    if (size == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return NativeString();
    }
    // A value that did not fit gives the size it needs, terminator included.
    if (size < value.size()) {
      value.resize(size);
      return value;
    }
    value.resize(size);
  }
}

std::vector<NativeString> process_arguments(int /*argc*/, const char* const* /*argv*/) {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return {};
  std::vector<NativeString> result;
  for (int i = 1; i < count; ++i) result.emplace_back(arguments[i]);
  ::LocalFree(arguments);
  return result;
}

std::vector<std::string> text_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (const NativeString& argument : process_arguments(argc, argv)) {
    arguments.push_back(to_utf8_lossy(argument));
  }
  return arguments;
}

}  // namespace vellumar::tray::platform
