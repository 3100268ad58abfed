#include "tray/desktop/locate_cli.hpp"
#include "tests/support/case_name.hpp"

#include "tests/standin/standin_home.hpp"
#include "tray/desktop/cli.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vellumar::tray {
namespace {

namespace fs = std::filesystem;
using testing::kStandin;
using testing::StandinHome;

constexpr const char* kMissing = "Keep the Vellumar CLI beside the tray executable";

struct LocateCase {
  const char* name;
  const char* tray_file;  // the tray executable's file name in the folder
  std::function<void(const fs::path& folder)> prepare;
  const char* located;  // file name in the folder, or empty for the error
};

void PrintTo(const LocateCase& c, std::ostream* out) {
  *out << c.name;
}

void copy_standin(const fs::path& folder) {
  fs::copy_file(kStandin, folder / kCliFileName);
}

class LocateCli : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateCli, FindsTheProgramBesideAVellumarTrayElseUsesTheTrayItself) {
  const LocateCase& c = GetParam();
  StandinHome folder;
  try {
    c.prepare(folder.path());
  } catch (const fs::filesystem_error& error) {
    // The C++ library on Windows makes no symbolic links.
    if (error.code() != std::errc::function_not_supported) throw;
    GTEST_SKIP() << error.what();
  }
  auto located = locate_cli(folder.path() / c.tray_file);
  if (*c.located == '\0') {
    ASSERT_FALSE(located);
    EXPECT_EQ(located.error().text(), kMissing);
  } else {
    ASSERT_TRUE(located) << located.error().text();
    EXPECT_EQ(located.value(), folder.path() / c.located);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LocateCli,
    ::testing::Values(
        LocateCase{"program_beside", "vellumar-tray", copy_standin, kCliFileName.data()},
        LocateCase{"stem_with_extension", "vellumar-tray.bin", copy_standin, kCliFileName.data()},
        LocateCase{
            "link_to_a_program", "vellumar-tray",
            [](const fs::path& folder) { fs::create_symlink(kStandin, folder / kCliFileName); },
            kCliFileName.data()},
        LocateCase{"other_case_runs_itself", "Vellumar-Tray", copy_standin, "Vellumar-Tray"},
        LocateCase{"longer_stem_runs_itself", "vellumar-tray2", copy_standin, "vellumar-tray2"},
        LocateCase{"program_missing", "vellumar-tray", [](const fs::path&) {}, ""},
        LocateCase{"program_a_folder", "vellumar-tray",
                   [](const fs::path& folder) { fs::create_directory(folder / kCliFileName); }, ""},
        LocateCase{"dangling_link", "vellumar-tray",
                   [](const fs::path& folder) {
                     fs::create_symlink(folder / "gone", folder / kCliFileName);
                   },
                   ""}),
    test_support::case_name);

TEST(LocateCli, ThisTestProgramIsNotATrayAndRunsItself) {
  auto located = locate_cli();
  ASSERT_TRUE(located);
  EXPECT_EQ(located.value().stem(), "desktop_locate_cli_test");
}

// A tray installed as "vellumar-tray" finds the stand-in placed beside it and can run it.
TEST(LocateCli, TheProgramFoundBesideTheTrayRuns) {
  StandinHome folder;
  copy_standin(folder.path());
  auto located = locate_cli(folder.path() / "vellumar-tray");
  ASSERT_TRUE(located);
  auto result =
      card_rpc({.program = located.value(), .home = folder.path(), .config = std::nullopt},
               nlohmann::json{{"op", "list"}, {"vault", "v"}});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result.value(), nlohmann::json::array());
  folder.expect_no_child_left();
}

}  // namespace
}  // namespace vellumar::tray
