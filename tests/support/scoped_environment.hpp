#pragma once

// Environment variables for the length of one test: each named variable takes its value from
// `values`, or is removed when `values` has none, and gets its old value back at the end. Values
// are UTF-8; on Windows they are set in the system's (wide) environment, which is what the
// platform layer reads and what children inherit.

#include "tray/platform/native_text.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
// Before windows.h, whose older socket header would otherwise come first and clash with Asio.
#include <winsock2.h>

#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace vellumar::test_support {

using Variables = std::map<std::string, std::optional<std::string>>;

class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::vector<std::string>& names, const Variables& values) {
    for (const std::string& name : names) {
      saved_[name] = tray::platform::environment_variable(name.c_str());
      const auto it = values.find(name);
      set(name, it == values.end() ? std::nullopt : it->second);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) set_native(name, value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  static void set(const std::string& name, const std::optional<std::string>& value) {
    set_native(name, value ? std::optional(tray::platform::path_from_utf8(*value).native())
                           : std::nullopt);
  }

 private:
  static void set_native(const std::string& name,
                         const std::optional<tray::platform::NativeString>& value) {
#if defined(_WIN32)
    const std::wstring wide_name = tray::platform::path_from_utf8(name).native();
    ::SetEnvironmentVariableW(wide_name.c_str(), value ? value->c_str() : nullptr);
#else
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
#endif
  }
  std::map<std::string, std::optional<tray::platform::NativeString>> saved_;
};

}  // namespace vellumar::test_support
