#include "tray/platform/paths.hpp"

#include "tests/support/scoped_environment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vellumar::platform {
namespace {

// The variables the known folders come from.
struct FolderEnvironment : test_support::ScopedEnvironment {
  explicit FolderEnvironment(const test_support::Variables& values)
      : ScopedEnvironment({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}, values) {}
};

struct FolderCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> environment;
  std::optional<AppFolders> folders;
  std::optional<std::filesystem::path> home;
};

class KnownFolders : public testing::TestWithParam<FolderCase> {};

TEST_P(KnownFolders, FollowTheEnvironment) {
  const FolderEnvironment environment(GetParam().environment);
  const auto folders = app_folders();
  ASSERT_EQ(folders.has_value(), GetParam().folders.has_value());
  if (folders) {
    EXPECT_EQ(folders->config, GetParam().folders->config);
    EXPECT_EQ(folders->data, GetParam().folders->data);
  }
  EXPECT_EQ(home_folder(), GetParam().home);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, KnownFolders,
    testing::Values(
        FolderCase{"XdgVariables",
                   {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
                   AppFolders{"/cfg/vellumar", "/data/vellumar"},
                   "/home/u"},
        FolderCase{"HomeFallback",
                   {{"HOME", "/home/u"}},
                   AppFolders{"/home/u/.config/vellumar", "/home/u/.local/share/vellumar"},
                   "/home/u"},
        FolderCase{"EmptyAndRelativeXdgAreIgnored",
                   {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "rel/data"}},
                   AppFolders{"/home/u/.config/vellumar", "/home/u/.local/share/vellumar"},
                   "/home/u"},
        FolderCase{"XdgWithoutHome",
                   {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
                   AppFolders{"/cfg/vellumar", "/data/vellumar"},
                   std::nullopt},
        // Both folders or neither: one missing folder takes the other along.
        FolderCase{"OnlyConfigFolder", {{"XDG_CONFIG_HOME", "/cfg"}}, std::nullopt, std::nullopt},
        FolderCase{"OnlyDataFolder", {{"XDG_DATA_HOME", "/data"}}, std::nullopt, std::nullopt},
        FolderCase{"Nothing", {}, std::nullopt, std::nullopt},
        FolderCase{"EmptyHome", {{"HOME", ""}}, std::nullopt, std::nullopt},
        FolderCase{"RelativeHome", {{"HOME", "home/u"}}, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<FolderCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace vellumar::platform
