/*
 * Pins down where the settings file, the home folder and the data folder lie on POSIX, and how a
 * leading tilde is expanded. The answers depend on process-wide environment variables, so each
 * test builds an Environment first and keeps it in scope while it calls the path functions. Tables
 * of cases drive the order of precedence and the tilde forms. Missing OS folders stop the process
 * and need death tests, while a missing user home comes back as an ordinary error.
 */
#include "tray/settings/paths.hpp"
#include "tests/support/case_name.hpp"

#include "tests/support/scoped_environment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vellumar::tray::settings {
namespace {

using std::filesystem::path;

using test_support::Variables;

// The variables the path functions read.
struct Environment : test_support::ScopedEnvironment {
  // The names are listed apart from the values because tests also need variables that are absent:
  // those passing an empty Variables count on all four being unset, whatever the calling shell
  // exports.
  explicit Environment(const Variables& values)
      : ScopedEnvironment({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "VELLUMAR_HOME"}, values) {}
};

// Three unrelated roots, so a result shows which variable it came from: /data/vellumar points to
// XDG_DATA_HOME. VELLUMAR_HOME is left out because it would outrank the data folder.
const Variables kFolders = {
    {"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}};

Settings with_storage_dir(const char* dir) {
  Settings settings;
  settings.storage_dir = path(dir);
  return settings;
}

TEST(DefaultPaths, SettingsFileAndDataHomeLieInDifferentFolders) {
  const Environment environment(kFolders);
  EXPECT_EQ(default_config_path(), path("/cfg/vellumar/config.toml"));
  EXPECT_EQ(resolve_home(Settings{}, std::nullopt), path("/data/vellumar"));
  EXPECT_EQ(default_data_home(std::nullopt), path("/data/vellumar"));
}

struct HomeCase {
  const char* name;
  std::optional<std::string> vellumar_home;
  std::optional<const char*> storage_dir;
  std::optional<path> given;
  path expected;
};

class ResolveHome : public testing::TestWithParam<HomeCase> {};

TEST_P(ResolveHome, TakesTheFirstAvailable) {
  auto variables = kFolders;
  // Assigning nullopt keeps the key in the map with no value. The DataFolderLast row relies on
  // this counting as unset, since a variable set to an empty string wins and gives an empty home.
  variables["VELLUMAR_HOME"] = GetParam().vellumar_home;
  const Environment environment(variables);
  const Settings settings =
      GetParam().storage_dir ? with_storage_dir(*GetParam().storage_dir) : Settings{};
  EXPECT_EQ(resolve_home(settings, GetParam().given), GetParam().expected);
}

// Sources rank as given path, VELLUMAR_HOME, storage_dir, data folder; the rows drop the winners
// in turn while lower sources stay set. The given rel/given comes back relative, so it is not made
// absolute on the way.
INSTANTIATE_TEST_SUITE_P(Order, ResolveHome,
                         testing::Values(HomeCase{.name = "GivenBeatsEverything",
                                                  .vellumar_home = "/env",
                                                  .storage_dir = "/storage",
                                                  .given = path("rel/given"),
                                                  .expected = "rel/given"},
                                         HomeCase{.name = "EnvironmentBeatsStorageDir",
                                                  .vellumar_home = "/env",
                                                  .storage_dir = "/storage",
                                                  .given = std::nullopt,
                                                  .expected = "/env"},
                                         HomeCase{.name = "EmptyEnvironmentStillCounts",
                                                  .vellumar_home = "",
                                                  .storage_dir = "/storage",
                                                  .given = std::nullopt,
                                                  .expected = ""},
                                         HomeCase{.name = "StorageDirBeatsDataFolder",
                                                  .vellumar_home = std::nullopt,
                                                  .storage_dir = "/storage",
                                                  .given = std::nullopt,
                                                  .expected = "/storage"},
                                         HomeCase{.name = "DataFolderLast",
                                                  .vellumar_home = std::nullopt,
                                                  .storage_dir = std::nullopt,
                                                  .given = std::nullopt,
                                                  .expected = "/data/vellumar"}),
                         test_support::case_name);

TEST(DefaultDataHome, IgnoresVellumarHome) {
  auto variables = kFolders;
  variables["VELLUMAR_HOME"] = "/env";
  const Environment environment(variables);
  EXPECT_EQ(default_data_home(std::nullopt), path("/data/vellumar"));
  EXPECT_EQ(default_data_home(path("given")), path("given"));
}

TEST(DefaultPathsDeathTest, MissingFoldersStopTheProcess) {
  // The threadsafe style starts the test program afresh for each death check and runs this test
  // again up to that statement, so the child sets up its own Environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Environment environment(Variables{});
  EXPECT_DEATH(default_config_path(), "^OS configuration directory\n$");
  // With both folders missing, the configuration folder is the one reported, even though the
  // fallback home lies under the data folder.
  EXPECT_DEATH(resolve_home(Settings{}, std::nullopt), "^OS configuration directory\n$");
  EXPECT_DEATH(default_data_home(std::nullopt), "^OS data directory\n$");
}

// A known home must be returned without looking up the OS folders; a lookup made too early would
// stop the whole test program here.
TEST(DefaultPaths, MissingFoldersDoNotMatterWhenAHomeIsKnown) {
  {
    const Environment environment(Variables{});
    EXPECT_EQ(resolve_home(Settings{}, path("/given")), path("/given"));
    EXPECT_EQ(resolve_home(with_storage_dir("/storage"), std::nullopt), path("/storage"));
    EXPECT_EQ(default_data_home(path("/given")), path("/given"));
  }
  const Environment environment(Variables{{"VELLUMAR_HOME", "/env"}});
  EXPECT_EQ(resolve_home(Settings{}, std::nullopt), path("/env"));
}

struct ExpandCase {
  const char* input;
  const char* expected;
};

class ExpandHome : public testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandHome, ReplacesOnlyALeadingTilde) {
  const Environment environment(Variables{{"HOME", "/home/u"}});
  const auto expanded = expand_home(path(GetParam().input));
  ASSERT_TRUE(expanded) << expanded.error().text();
  // Comparing native strings is stricter than comparing paths, which treat a doubled separator as
  // equal to a single one.
  EXPECT_EQ(expanded.value().native(), GetParam().expected);
}

// A tilde counts when it is the whole input or is followed by a slash or, even on POSIX, a
// backslash. A bare ~ gains a trailing slash, as if joined with an empty name, and dots are not
// resolved: ~/a/../b becomes /home/u/a/../b.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandHome,
    testing::Values(ExpandCase{.input = "~", .expected = "/home/u/"},
                    ExpandCase{.input = "~/vault", .expected = "/home/u/vault"},
                    ExpandCase{.input = "~\\vault", .expected = "/home/u/vault"},
                    ExpandCase{.input = "~/", .expected = "/home/u/"},
                    ExpandCase{.input = "~/a/../b", .expected = "/home/u/a/../b"},
                    // Invalid UTF-8 after the tilde is read as the replacement character.
                    ExpandCase{.input = "~/v\xff", .expected = "/home/u/v\xEF\xBF\xBD"},
                    ExpandCase{.input = "~user/vault", .expected = "~user/vault"},
                    ExpandCase{.input = "~~", .expected = "~~"},
                    ExpandCase{.input = "vault/~", .expected = "vault/~"},
                    ExpandCase{.input = "/abs/~/x", .expected = "/abs/~/x"},
                    ExpandCase{.input = "", .expected = ""},
                    ExpandCase{.input = " ~/x", .expected = " ~/x"},
                    // Unchanged paths keep their bytes, invalid ones included.
                    ExpandCase{.input = "v\xff", .expected = "v\xff"}));

TEST(ExpandHome, MissingHomeFolderIsAnErrorOnlyWhenNeeded) {
  const Environment environment(Variables{});
  for (const char* input : {"~", "~/vault", "~\\vault"}) {
    const auto expanded = expand_home(path(input));
    ASSERT_FALSE(expanded) << input;
    EXPECT_EQ(expanded.error().text(), "Cannot resolve the user home directory");
    EXPECT_EQ(expanded.error().cause(), nullptr);
  }
  // The ~user form is not expanded, so the missing HOME does not matter and the path passes
  // through.
  const auto untouched = expand_home(path("~user/vault"));
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched.value(), path("~user/vault"));
}

}  // namespace
}  // namespace vellumar::tray::settings
