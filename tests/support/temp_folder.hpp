#pragma once

// A fresh, empty folder under the system's temporary folder for the length of one test, removed
// with everything in it at the end. Its name is unique, so tests can run in parallel.

#include "tray/platform/native_text.hpp"

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vellumar::test_support {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() /
          tray::platform::path_from_utf8(prefix + "-" + std::to_string(random()));
      // create_directory reports false for a folder that exists already: someone else's.
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no fresh temporary folder");
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vellumar::test_support
