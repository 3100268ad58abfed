/*
 * Checks how the dashboard's port and browser flag are settled: a command-line option wins, then
 * an environment variable, then the settings. A table row holds those inputs with either the
 * options they must give or the exact error text. The fixture puts the row's two variables into
 * the environment before the test body calls apply_env_overrides, and holds them until the test
 * object is destroyed. The body then compares the values or the error, depending on which kind the
 * row expects.
 */
#include "tray/settings/dashboard_options.hpp"
#include "tests/support/case_name.hpp"

#include "tests/support/scoped_environment.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace vellumar::tray::settings {
namespace {

// In the four inputs an empty optional means that the source says nothing, which is not the same
// as an empty string. A port variable of {} falls through to the settings, while "" is a value and
// gives kPortError.
struct OverrideCase {
  std::string name;
  // When this is set the variable is not even checked: 9000 together with the variable "abc" gives
  // 9000, not an error.
  std::optional<std::uint16_t> port_option;
  std::optional<bool> browser_option;
  std::optional<std::string> port_variable;
  std::optional<std::string> browser_variable;
  std::variant<DashboardOptions, std::string> expected;  // the options, or the error text
  bool from_defaults = false;  // no settings file: the built-in desktop section
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OverrideCase. Without it a failure would print the raw bytes of the row.
void PrintTo(const OverrideCase& c, std::ostream* out) {
  *out << c.name;
}

// The settings file of most cases names values that differ from the built-in defaults.
Settings file_settings() {
  // The defaults are 0 and true, so a result of 7000 or false shows that the value came from here.
  Settings settings;
  settings.desktop.port = 7000;
  settings.desktop.open_browser = false;
  return settings;
}

// Compared as whole text, so a changed message must be changed here too. kCases copies both
// strings while it is initialized, and objects in one file are initialized in order of definition,
// so they must stay above it.
const std::string kPortError = "VELLUMAR_WEBUI_PORT must be a port from 0 to 65535";
const std::string kBrowserError = "VELLUMAR_OPEN_BROWSER must be true, false, 1 or 0";

class DashboardOverrides : public testing::TestWithParam<OverrideCase> {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    // Windows keeps variables as UTF-16: bytes that are not UTF-8 cannot be put there.
    for (const auto& value : {GetParam().port_variable, GetParam().browser_variable}) {
      // A skip in SetUp leaves this function and keeps the test body from running. On Windows this
      // drops the rows with "80\xff" and "\xc3(".
      if (value && !text::is_valid_utf8(*value)) GTEST_SKIP() << "not UTF-8";
    }
#endif
    // Both variables are named even where the row has no value, because such rows count on the
    // variable being unset during the call.
    environment_.emplace(
        std::vector<std::string>{"VELLUMAR_WEBUI_PORT", "VELLUMAR_OPEN_BROWSER"},
        test_support::Variables{{"VELLUMAR_WEBUI_PORT", GetParam().port_variable},
                                {"VELLUMAR_OPEN_BROWSER", GetParam().browser_variable}});
  }

 private:
  // Optional because it is filled in SetUp, after the skip check. GoogleTest makes a new fixture
  // object for each row, so rows share no environment object.
  std::optional<test_support::ScopedEnvironment> environment_;
};

TEST_P(DashboardOverrides, CommandLineThenEnvironmentThenSettings) {
  const OverrideCase& c = GetParam();
  // Rows expecting false from the browser variable start from the defaults, where the flag is
  // true. With file_settings the flag is false already and the row would prove nothing.
  const Settings settings = c.from_defaults ? Settings{} : file_settings();
  const auto result = apply_env_overrides(settings, c.port_option, c.browser_option);
  // The alternative held by expected picks the branch: options mean the call must succeed, a
  // string means it must fail.
  if (const auto* expected = std::get_if<DashboardOptions>(&c.expected)) {
    // ASSERT, not EXPECT, because value() below needs a successful result.
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result.value().port, expected->port);
    EXPECT_EQ(result.value().open_browser, expected->open_browser);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), std::get<std::string>(c.expected));
    // The error must stand alone, with no lower-level number or text error attached as its cause.
    EXPECT_EQ(result.error().cause(), nullptr);
  }
}

// The port rows probe the edges of 16 bits: 65535 passes and 65536 fails. 184467440737095516160 is
// ten times 2^64, so unchecked 64-bit arithmetic would wrap it to 0, a valid port. One leading
// plus and leading zeros are accepted, spaces are not. Browser words must match exactly, so "TRUE"
// and "true " fail.
const OverrideCase kCases[] = {
    {.name = "SettingsFile",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = {},
     .expected = DashboardOptions{7000, false}},
    {.name = "NoSettingsFile",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = {},
     .expected = DashboardOptions{0, true},
     .from_defaults = true},
    // The port.
    {.name = "OptionSkipsBadVariable",
     .port_option = 9000,
     .browser_option = {},
     .port_variable = "abc",
     .browser_variable = {},
     .expected = DashboardOptions{9000, false}},
    {.name = "VariableOverSettings",
     .port_option = {},
     .browser_option = {},
     .port_variable = "8081",
     .browser_variable = {},
     .expected = DashboardOptions{8081, false}},
    {.name = "LeadingPlus",
     .port_option = {},
     .browser_option = {},
     .port_variable = "+8080",
     .browser_variable = {},
     .expected = DashboardOptions{8080, false}},
    {.name = "LeadingZeros",
     .port_option = {},
     .browser_option = {},
     .port_variable = "008080",
     .browser_variable = {},
     .expected = DashboardOptions{8080, false}},
    {.name = "Zero",
     .port_option = {},
     .browser_option = {},
     .port_variable = "0",
     .browser_variable = {},
     .expected = DashboardOptions{0, false}},
    {.name = "Largest",
     .port_option = {},
     .browser_option = {},
     .port_variable = "65535",
     .browser_variable = {},
     .expected = DashboardOptions{65535, false}},
    {.name = "TooLarge",
     .port_option = {},
     .browser_option = {},
     .port_variable = "65536",
     .browser_variable = {},
     .expected = kPortError},
    {.name = "FarTooLarge",
     .port_option = {},
     .browser_option = {},
     .port_variable = "184467440737095516160",
     .browser_variable = {},
     .expected = kPortError},
    {.name = "Negative",
     .port_option = {},
     .browser_option = {},
     .port_variable = "-1",
     .browser_variable = {},
     .expected = kPortError},
    {.name = "EmptyPort",
     .port_option = {},
     .browser_option = {},
     .port_variable = "",
     .browser_variable = {},
     .expected = kPortError},
    {.name = "LonePlus",
     .port_option = {},
     .browser_option = {},
     .port_variable = "+",
     .browser_variable = {},
     .expected = kPortError},
    {.name = "DoublePlus",
     .port_option = {},
     .browser_option = {},
     .port_variable = "++80",
     .browser_variable = {},
     .expected = kPortError},
    {.name = "TrailingSpace",
     .port_option = {},
     .browser_option = {},
     .port_variable = "8080 ",
     .browser_variable = {},
     .expected = kPortError},
    {.name = "LeadingSpace",
     .port_option = {},
     .browser_option = {},
     .port_variable = " 8080",
     .browser_variable = {},
     .expected = kPortError},
    {.name = "NotUtf8Port",
     .port_option = {},
     .browser_option = {},
     .port_variable = "80\xff",
     .browser_variable = {},
     .expected = "VELLUMAR_WEBUI_PORT must be valid text"},
    // The browser flag.
    {.name = "VariableTrue",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = "true",
     .expected = DashboardOptions{7000, true}},
    {.name = "VariableOne",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = "1",
     .expected = DashboardOptions{7000, true}},
    {.name = "VariableFalse",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = "false",
     .expected = DashboardOptions{0, false},
     .from_defaults = true},
    {.name = "VariableZero",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = "0",
     .expected = DashboardOptions{0, false},
     .from_defaults = true},
    {.name = "UpperCase",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = "TRUE",
     .expected = kBrowserError},
    {.name = "Yes",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = "yes",
     .expected = kBrowserError},
    {.name = "EmptyBrowser",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = "",
     .expected = kBrowserError},
    {.name = "PaddedBrowser",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = "true ",
     .expected = kBrowserError},
    {.name = "NotUtf8Browser",
     .port_option = {},
     .browser_option = {},
     .port_variable = {},
     .browser_variable = "\xc3(",
     .expected = "VELLUMAR_OPEN_BROWSER must be valid text"},
    {.name = "NoOpenSkipsBadVariable",
     .port_option = {},
     .browser_option = false,
     .port_variable = {},
     .browser_variable = "yes",
     .expected = DashboardOptions{0, false},
     .from_defaults = true},
    {.name = "OpenSkipsVariable",
     .port_option = {},
     .browser_option = true,
     .port_variable = {},
     .browser_variable = "0",
     .expected = DashboardOptions{7000, true}},
    // Both variables wrong: the port is settled first.
    {.name = "PortErrorFirst",
     .port_option = {},
     .browser_option = {},
     .port_variable = "x",
     .browser_variable = "yes",
     .expected = kPortError},
};

// GoogleTest requires the generated names to be unique and free of spaces and punctuation, so a
// new row needs a name of its own in that form.
INSTANTIATE_TEST_SUITE_P(Dashboard, DashboardOverrides, testing::ValuesIn(kCases),
                         test_support::case_name);

}  // namespace
}  // namespace vellumar::tray::settings
