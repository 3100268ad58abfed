/*
 * Checks which program is chosen for a given tray path. A file whose stem is exactly
 * "vellumar-tray" needs a program named kCliFileName in its folder, either a file or a link to
 * one, and gives an error without it; a tray file with another stem is returned as the program
 * itself. The table fills a new folder for each case and compares the path or the error, and the
 * tests after it use the running program's own path and run a program that was found.
 */
#include "tray/desktop/locate_cli.hpp"
#include "tests/support/case_name.hpp"

#include "tests/standin/standin_home.hpp"
#include "tray/desktop/cli.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vellumar::tray::desktop {
namespace {

namespace fs = std::filesystem;
using testing::kStandin;
using testing::StandinHome;

constexpr const char* kMissing = "Keep the Vellumar CLI beside the tray executable";

struct LocateCase {
  const char* name;
  const char* tray_file;  // the tray executable's file name in the folder
  // A std::function, so that the table can hold the named copy function and lambdas alike.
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
    // Skipping returns from the test, so nothing below looks at a folder that was not fully set
    // up. Other filesystem errors are thrown on and fail the test.
    GTEST_SKIP() << error.what();
  }
  // No case creates the tray file, so the choice rests on its name and on what lies beside it.
  auto located = locate_cli(folder.path() / c.tray_file);
  if (*c.located == '\0') {
    ASSERT_FALSE(located);
    EXPECT_EQ(located.error().text(), kMissing);
  } else {
    ASSERT_TRUE(located) << located.error().text();
    EXPECT_EQ(located.value(), folder.path() / c.located);
  }
}

// Only the stem counts, compared with case: "vellumar-tray.bin" has the stem "vellumar-tray" and
// gets the program beside it, while "vellumar-tray2" and "Vellumar-Tray" run themselves although
// the program is there. Passing data() as a C string needs a view that ends in a null character,
// as one over a whole literal does.
INSTANTIATE_TEST_SUITE_P(
    Folders, LocateCli,
    ::testing::Values(LocateCase{.name = "program_beside",
                                 .tray_file = "vellumar-tray",
                                 .prepare = copy_standin,
                                 .located = kCliFileName.data()},
                      LocateCase{.name = "stem_with_extension",
                                 .tray_file = "vellumar-tray.bin",
                                 .prepare = copy_standin,
                                 .located = kCliFileName.data()},
                      LocateCase{.name = "link_to_a_program",
                                 .tray_file = "vellumar-tray",
                                 .prepare =
                                     [](const fs::path& folder) {
                                       fs::create_symlink(kStandin, folder / kCliFileName);
                                     },
                                 .located = kCliFileName.data()},
                      LocateCase{.name = "other_case_runs_itself",
                                 .tray_file = "Vellumar-Tray",
                                 .prepare = copy_standin,
                                 .located = "Vellumar-Tray"},
                      LocateCase{.name = "longer_stem_runs_itself",
                                 .tray_file = "vellumar-tray2",
                                 .prepare = copy_standin,
                                 .located = "vellumar-tray2"},
                      LocateCase{.name = "program_missing",
                                 .tray_file = "vellumar-tray",
                                 .prepare = [](const fs::path&) {},
                                 .located = ""},
                      LocateCase{.name = "program_a_folder",
                                 .tray_file = "vellumar-tray",
                                 .prepare =
                                     [](const fs::path& folder) {
                                       // The right name alone is not enough, since a folder cannot
                                       // be run.
                                       fs::create_directory(folder / kCliFileName);
                                     },
                                 .located = ""},
                      LocateCase{.name = "dangling_link",
                                 .tray_file = "vellumar-tray",
                                 .prepare =
                                     [](const fs::path& folder) {
                                       // The link exists but its target does not, so the check has
                                       // to follow the link.
                                       fs::create_symlink(folder / "gone", folder / kCliFileName);
                                     },
                                 .located = ""}),
    test_support::case_name);

TEST(LocateCli, ThisTestProgramIsNotATrayAndRunsItself) {
  auto located = locate_cli();
  ASSERT_TRUE(located);
  // Comparing the stem makes the check hold with or without an ".exe" ending. The text must match
  // the name this test program is built under.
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
  // Comes after the call, which must have left no child behind by the time it returned.
  folder.expect_no_child_left();
}

}  // namespace
}  // namespace vellumar::tray::desktop
