/*
 * Checks which config, data and home folders are derived from the environment. Each row of the
 * table holds a set of variables and the answers expected for it; one parameterised test sets the
 * variables, asks for the folders and compares.
 */
#include "tray/platform/paths.hpp"
#include "tests/support/case_name.hpp"

#include "tests/support/scoped_environment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vellumar::tray::platform {
namespace {

// The variables the known folders come from.
struct FolderEnvironment : test_support::ScopedEnvironment {
  // Names all three variables even when a row gives fewer values: a row such as "Nothing" can only
  // hold if HOME from the machine running the tests is out of the way.
  explicit FolderEnvironment(const test_support::Variables& values)
      : ScopedEnvironment({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}, values) {}
};

// An empty optional in folders or home means that the lookup must give no answer.
struct FolderCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> environment;
  std::optional<AppFolders> folders;
  std::optional<std::filesystem::path> home;
};

class KnownFolders : public testing::TestWithParam<FolderCase> {};

TEST_P(KnownFolders, FollowTheEnvironment) {
  // Has to live until both lookups are done, as the variables are set for its scope only.
  const FolderEnvironment environment(GetParam().environment);
  const auto folders = app_folders();
  // Stops the test on a mismatch, because the comparisons below dereference the expected folders
  // without a check of their own.
  ASSERT_EQ(folders.has_value(), GetParam().folders.has_value());
  if (folders) {
    EXPECT_EQ(folders->config, GetParam().folders->config);
    EXPECT_EQ(folders->data, GetParam().folders->data);
  }
  EXPECT_EQ(home_folder(), GetParam().home);
}

// An XDG value that is empty or relative counts as unset: "rel/data" gives way to
// /home/u/.local/share/vellumar. HOME follows the same rule, but has no fallback, so "home/u"
// yields nothing at all. The home folder is judged apart from the other two, as "XdgWithoutHome"
// shows.
INSTANTIATE_TEST_SUITE_P(
    Linux, KnownFolders,
    testing::Values(
        FolderCase{.name = "XdgVariables",
                   .environment = {{"HOME", "/home/u"},
                                   {"XDG_CONFIG_HOME", "/cfg"},
                                   {"XDG_DATA_HOME", "/data"}},
                   .folders = AppFolders{"/cfg/vellumar", "/data/vellumar"},
                   .home = "/home/u"},
        FolderCase{
            .name = "HomeFallback",
            .environment = {{"HOME", "/home/u"}},
            .folders = AppFolders{"/home/u/.config/vellumar", "/home/u/.local/share/vellumar"},
            .home = "/home/u"},
        FolderCase{
            .name = "EmptyAndRelativeXdgAreIgnored",
            .environment = {{"HOME", "/home/u"},
                            {"XDG_CONFIG_HOME", ""},
                            {"XDG_DATA_HOME", "rel/data"}},
            .folders = AppFolders{"/home/u/.config/vellumar", "/home/u/.local/share/vellumar"},
            .home = "/home/u"},
        FolderCase{.name = "XdgWithoutHome",
                   .environment = {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
                   .folders = AppFolders{"/cfg/vellumar", "/data/vellumar"},
                   .home = std::nullopt},
        // Both folders or neither: one missing folder takes the other along.
        FolderCase{.name = "OnlyConfigFolder",
                   .environment = {{"XDG_CONFIG_HOME", "/cfg"}},
                   .folders = std::nullopt,
                   .home = std::nullopt},
        FolderCase{.name = "OnlyDataFolder",
                   .environment = {{"XDG_DATA_HOME", "/data"}},
                   .folders = std::nullopt,
                   .home = std::nullopt},
        FolderCase{
            .name = "Nothing", .environment = {}, .folders = std::nullopt, .home = std::nullopt},
        FolderCase{.name = "EmptyHome",
                   .environment = {{"HOME", ""}},
                   .folders = std::nullopt,
                   .home = std::nullopt},
        FolderCase{.name = "RelativeHome",
                   .environment = {{"HOME", "home/u"}},
                   .folders = std::nullopt,
                   .home = std::nullopt}),
    test_support::case_name);

}  // namespace
}  // namespace vellumar::tray::platform
