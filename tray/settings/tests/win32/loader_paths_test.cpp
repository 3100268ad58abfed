// Where the settings file and the configured folders are on Windows: drives, rooted values and
// a user folder outside ASCII.

#include "tests/support/case_name.hpp"
#include "tray/settings/loader.hpp"

#include "tests/support/moved_roaming_folder.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/platform/native_text.hpp"
#include "tray/settings/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vellumar::tray::settings {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(DefaultSettingsFile, IsReadFromANonAsciiUserFolder) {
  const test_support::MovedRoamingFolder moved(
      "vellumar-\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6\xE3\x83\xBC-M\xC3\xBCller");
  const fs::path config = moved.path() / "vellumar" / "vellumar" / "config" / "config.toml";
  write(config, "storage_dir = 'st\xC3\xB6re'\n");

  EXPECT_EQ(default_config_path(), config);
  const auto loaded = load_settings(default_config_path(), false);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_TRUE(loaded.value().from_file);
  EXPECT_EQ(loaded.value().settings.storage_dir,
            config.parent_path() / platform::path_from_utf8("st\xC3\xB6re"));
}

struct StorageCase {
  const char* name;
  std::string value;     // storage_dir; "{drive}" stands for the settings file's drive
  std::string expected;  // "{cwd}", "{cfg}" and "{drive}" stand for the test's folders
};

void PrintTo(const StorageCase& c, std::ostream* out) {
  *out << c.name;
}

// The settings file lies in {cwd}\cfg, and the current folder is {cwd}: a value relative to the
// drive's current folder then differs from one relative to the settings file's folder.
class StorageDir : public testing::TestWithParam<StorageCase> {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(root_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  std::string fill(std::string text) const {
    const std::string cwd = platform::path_to_utf8(root_.path());
    const std::string drive = platform::path_to_utf8(root_.path().root_name());
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{cwd}", cwd},
                                      {"{cfg}", cwd + "\\cfg"},
                                      {"{drive}", drive}}) {
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  }

  test_support::TempFolder root_{"vellumar-storage"};
  fs::path previous_;
};

TEST_P(StorageDir, IsJoinedByTheRulesOfDrivesAndRoots) {
  const fs::path config = root_.path() / "cfg" / "config.toml";
  write(config, "storage_dir = '" + fill(GetParam().value) + "'\n");
  const auto loaded = load_settings(config, true);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded.value().settings.storage_dir,
            platform::path_from_utf8(fill(GetParam().expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorageDir,
    testing::Values(
        StorageCase{.name = "relative", .value = "store", .expected = "{cfg}\\store"},
        StorageCase{
            .name = "relative_with_dots", .value = "..\\store\\.", .expected = "{cwd}\\store"},
        // A drive of its own replaces the settings folder, even the settings file's own drive.
        StorageCase{.name = "drive_relative_same_drive",
                    .value = "{drive}store",
                    .expected = "{cwd}\\store"},
        // Rooted: only the settings file's drive is kept.
        StorageCase{.name = "rooted", .value = "\\store", .expected = "{drive}\\store"},
        StorageCase{
            .name = "rooted_with_slash", .value = "/store/x", .expected = "{drive}\\store\\x"},
        StorageCase{
            .name = "absolute", .value = "{drive}\\abs\\store", .expected = "{drive}\\abs\\store"}),
    test_support::case_name);

TEST(ExpandHome, ATildeIsTheUserProfileFolder) {
  const auto profile = platform::environment_variable("USERPROFILE");
  ASSERT_TRUE(profile);
  EXPECT_EQ(expand_home("~\\vault").value(), fs::path(*profile) / "vault");
  EXPECT_EQ(expand_home("~/vault").value(), fs::path(*profile) / "vault");
  EXPECT_EQ(expand_home("~").value(), fs::path(*profile) / "");
  EXPECT_EQ(expand_home("~user\\vault").value(), fs::path("~user\\vault"));
}

}  // namespace
}  // namespace vellumar::tray::settings
