#pragma once

// Windows only: moves the user's roaming application-data folder for the length of one test, as
// a profile with a non-ASCII name has it, and puts it back at the end. The folder is redirected
// the way Windows records a moved folder, in the user's "User Shell Folders" key (Wine has no
// SHSetKnownFolderPath).

#include "tests/support/temp_folder.hpp"

#include <windows.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace vellumar::test_support {

class MovedRoamingFolder {
 public:
  explicit MovedRoamingFolder(const std::string& prefix) : folder_(prefix) {
    std::wstring old(MAX_PATH * 4, L'\0');
    DWORD size = static_cast<DWORD>(old.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, L"AppData", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                       nullptr, old.data(), &size) == ERROR_SUCCESS) {
      old.resize(size / sizeof(wchar_t) - 1);
      old_ = old;
    }
    if (set(folder_.path().native()) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot move the roaming folder");
    }
  }
  MovedRoamingFolder(const MovedRoamingFolder&) = delete;
  MovedRoamingFolder& operator=(const MovedRoamingFolder&) = delete;
  ~MovedRoamingFolder() {
    if (old_) {
      set(*old_);
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData");
    }
  }

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

  static LSTATUS set(const std::wstring& folder) {
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData", REG_EXPAND_SZ, folder.c_str(),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  }

  TempFolder folder_;
  std::optional<std::wstring> old_;
};

}  // namespace vellumar::test_support
