#pragma once

// Environment variables for the length of one test: each named variable takes its value from
// `values`, or is removed when `values` has none, and gets its old value back at the end.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellumar::test_support {

using Variables = std::map<std::string, std::optional<std::string>>;

class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::vector<std::string>& names, const Variables& values) {
    for (const std::string& name : names) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      const auto it = values.find(name);
      set(name, it == values.end() ? std::nullopt : it->second);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) set(name, value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vellumar::test_support
