// Known folders on Windows, including a user whose folders have a name outside ASCII.

#include "tray/platform/paths.hpp"

#include "tests/support/moved_roaming_folder.hpp"
#include "tray/platform/input_file.hpp"
#include "tray/platform/native_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vellumar::tray::platform {
namespace {

namespace fs = std::filesystem;

// "ユーザー-Müller"
const std::string kNonAsciiName = "\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6\xE3\x83\xBC-M\xC3\xBCller";

// An unset variable gives an empty path, so the folders joined to it below become relative.
fs::path environment_folder(const char* name) {
  const auto value = environment_variable(name);
  return value ? fs::path(*value) : fs::path();
}

// The config folder belongs under the roaming APPDATA and the data folder under LOCALAPPDATA;
// swapping the two fails here.
TEST(KnownFolders, SettingsRoamAndDataStaysLocal) {
  const auto folders = app_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->config, environment_folder("APPDATA") / "vellumar" / "vellumar" / "config");
  EXPECT_EQ(folders->data, environment_folder("LOCALAPPDATA") / "vellumar" / "vellumar" / "data");
  EXPECT_EQ(home_folder(), environment_folder("USERPROFILE"));
}

TEST(KnownFolders, ANonAsciiUserFolderIsFoundAndItsFilesOpen) {
  // This has to come before app_folders(), whose config folder is expected under the moved path,
  // and it stays in scope until the file has been read.
  const test_support::MovedRoamingFolder moved("vellumar-" + kNonAsciiName);
  const auto folders = app_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->config, moved.path() / "vellumar" / "vellumar" / "config");
  const std::string text = path_to_utf8(folders->config);
  EXPECT_NE(text.find(kNonAsciiName), std::string::npos) << text;

  fs::create_directories(folders->config);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // open below. Binary mode keeps the newline a single byte, as the comparison expects.
  std::ofstream(folders->config / "config.toml", std::ios::binary) << "storage_dir = 'x'\n";
  // Opening through the UTF-8 text instead of the original path also proves that the conversion
  // back loses nothing.
  auto file = InputFile::open(path_from_utf8(text) / "config.toml");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file.value().read(64).value(), "storage_dir = 'x'\n");
}

}  // namespace
}  // namespace vellumar::tray::platform
