#include "tray/settings/dashboard_options.hpp"

#include "tests/support/scoped_environment.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace vellumar::tray {
namespace {

struct OverrideCase {
  std::string name;
  std::optional<std::uint16_t> port_option;
  std::optional<bool> browser_option;
  std::optional<std::string> port_variable;
  std::optional<std::string> browser_variable;
  std::variant<DashboardOptions, std::string> expected;  // the options, or the error text
  bool from_defaults = false;  // no settings file: the built-in desktop section
};

void PrintTo(const OverrideCase& c, std::ostream* out) {
  *out << c.name;
}

// The settings file of most cases names values that differ from the built-in defaults.
Settings file_settings() {
  Settings settings;
  settings.desktop.port = 7000;
  settings.desktop.open_browser = false;
  return settings;
}

const std::string kPortError = "VELLUMAR_WEBUI_PORT must be a port from 0 to 65535";
const std::string kBrowserError = "VELLUMAR_OPEN_BROWSER must be true, false, 1 or 0";

class DashboardOverrides : public testing::TestWithParam<OverrideCase> {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    // Windows keeps variables as UTF-16: bytes that are not UTF-8 cannot be put there.
    for (const auto& value : {GetParam().port_variable, GetParam().browser_variable}) {
      if (value && !text::is_valid_utf8(*value)) GTEST_SKIP() << "not UTF-8";
    }
#endif
    environment_.emplace(
        std::vector<std::string>{"VELLUMAR_WEBUI_PORT", "VELLUMAR_OPEN_BROWSER"},
        test_support::Variables{{"VELLUMAR_WEBUI_PORT", GetParam().port_variable},
                                {"VELLUMAR_OPEN_BROWSER", GetParam().browser_variable}});
  }

 private:
  std::optional<test_support::ScopedEnvironment> environment_;
};

TEST_P(DashboardOverrides, CommandLineThenEnvironmentThenSettings) {
  const OverrideCase& c = GetParam();
  const Settings settings = c.from_defaults ? Settings{} : file_settings();
  const auto result = apply_env_overrides(settings, c.port_option, c.browser_option);
  if (const auto* expected = std::get_if<DashboardOptions>(&c.expected)) {
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result.value().port, expected->port);
    EXPECT_EQ(result.value().open_browser, expected->open_browser);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), std::get<std::string>(c.expected));
    EXPECT_EQ(result.error().cause(), nullptr);
  }
}

const OverrideCase kCases[] = {
    {"SettingsFile", {}, {}, {}, {}, DashboardOptions{7000, false}},
    {"NoSettingsFile", {}, {}, {}, {}, DashboardOptions{0, true}, true},
    // The port.
    {"OptionSkipsBadVariable", 9000, {}, "abc", {}, DashboardOptions{9000, false}},
    {"VariableOverSettings", {}, {}, "8081", {}, DashboardOptions{8081, false}},
    {"LeadingPlus", {}, {}, "+8080", {}, DashboardOptions{8080, false}},
    {"LeadingZeros", {}, {}, "008080", {}, DashboardOptions{8080, false}},
    {"Zero", {}, {}, "0", {}, DashboardOptions{0, false}},
    {"Largest", {}, {}, "65535", {}, DashboardOptions{65535, false}},
    {"TooLarge", {}, {}, "65536", {}, kPortError},
    {"FarTooLarge", {}, {}, "184467440737095516160", {}, kPortError},
    {"Negative", {}, {}, "-1", {}, kPortError},
    {"EmptyPort", {}, {}, "", {}, kPortError},
    {"LonePlus", {}, {}, "+", {}, kPortError},
    {"DoublePlus", {}, {}, "++80", {}, kPortError},
    {"TrailingSpace", {}, {}, "8080 ", {}, kPortError},
    {"LeadingSpace", {}, {}, " 8080", {}, kPortError},
    {"NotUtf8Port", {}, {}, "80\xff", {}, "VELLUMAR_WEBUI_PORT must be valid text"},
    // The browser flag.
    {"VariableTrue", {}, {}, {}, "true", DashboardOptions{7000, true}},
    {"VariableOne", {}, {}, {}, "1", DashboardOptions{7000, true}},
    {"VariableFalse", {}, {}, {}, "false", DashboardOptions{0, false}, true},
    {"VariableZero", {}, {}, {}, "0", DashboardOptions{0, false}, true},
    {"UpperCase", {}, {}, {}, "TRUE", kBrowserError},
    {"Yes", {}, {}, {}, "yes", kBrowserError},
    {"EmptyBrowser", {}, {}, {}, "", kBrowserError},
    {"PaddedBrowser", {}, {}, {}, "true ", kBrowserError},
    {"NotUtf8Browser", {}, {}, {}, "\xc3(", "VELLUMAR_OPEN_BROWSER must be valid text"},
    {"NoOpenSkipsBadVariable", {}, false, {}, "yes", DashboardOptions{0, false}, true},
    {"OpenSkipsVariable", {}, true, {}, "0", DashboardOptions{7000, true}},
    // Both variables wrong: the port is settled first.
    {"PortErrorFirst", {}, {}, "x", "yes", kPortError},
};

INSTANTIATE_TEST_SUITE_P(Dashboard, DashboardOverrides, testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace vellumar::tray
