// Known folders on Windows, including a user whose folders have a name outside ASCII.

#include "tray/platform/paths.hpp"

#include "tray/platform/input_file.hpp"
#include "tray/platform/native_text.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vellumar::platform {
namespace {

namespace fs = std::filesystem;

fs::path environment_folder(const char* name) {
  const auto value = environment_variable(name);
  return value ? fs::path(*value) : fs::path();
}

TEST(KnownFolders, SettingsRoamAndDataStaysLocal) {
  const auto folders = app_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->config, environment_folder("APPDATA") / "vellumar" / "vellumar" / "config");
  EXPECT_EQ(folders->data, environment_folder("LOCALAPPDATA") / "vellumar" / "vellumar" / "data");
  EXPECT_EQ(home_folder(), environment_folder("USERPROFILE"));
}

// Moves the roaming application-data folder for one test, as a user profile with a non-ASCII
// name has it, and puts it back afterwards. The folder is redirected the way Windows records a
// moved folder, in the user's "User Shell Folders" key (Wine has no SHSetKnownFolderPath).
class MovedRoamingFolder : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

  void SetUp() override {
    std::wstring old(MAX_PATH * 4, L'\0');
    DWORD size = static_cast<DWORD>(old.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, L"AppData", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                       nullptr, old.data(), &size) == ERROR_SUCCESS) {
      old.resize(size / sizeof(wchar_t) - 1);
      old_ = old;
    }
    moved_ =
        fs::temp_directory_path() /
        path_from_utf8("vellumar-\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6\xE3\x83\xBC-M\xC3\xBCller");
    fs::create_directories(moved_);
    ASSERT_EQ(set_roaming(moved_.native()), ERROR_SUCCESS);
  }
  void TearDown() override {
    if (old_) {
      set_roaming(*old_);
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData");
    }
    std::error_code ignored;
    fs::remove_all(moved_, ignored);
  }

  static LSTATUS set_roaming(const std::wstring& folder) {
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData", REG_EXPAND_SZ, folder.c_str(),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  }

  std::optional<std::wstring> old_;
  fs::path moved_;
};

TEST_F(MovedRoamingFolder, ANonAsciiUserFolderIsFoundAndItsFilesOpen) {
  const auto folders = app_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->config, moved_ / "vellumar" / "vellumar" / "config");
  const std::string text = path_to_utf8(folders->config);
  EXPECT_NE(text.find("vellumar-\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6\xE3\x83\xBC-M\xC3\xBCller"),
            std::string::npos)
      << text;

  fs::create_directories(folders->config);
  std::ofstream(folders->config / "config.toml", std::ios::binary) << "storage_dir = 'x'\n";
  auto file = InputFile::open(path_from_utf8(text) / "config.toml");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file.value().read(64).value(), "storage_dir = 'x'\n");
}

}  // namespace
}  // namespace vellumar::platform
