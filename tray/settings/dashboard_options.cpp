/*
 * Settles the dashboard's port and browser flag independently, each from the first source that
 * supplies it: the caller's argument, the environment, then the loaded settings. A variable that
 * is set but unusable ends the call with an error instead of falling through to the settings.
 */
#include "tray/settings/dashboard_options.hpp"
#include "text/port.hpp"
#include "tray/platform/native_text.hpp"

#include <boost/outcome/try.hpp>

#include <string_view>

namespace vellumar::tray::settings {

using core::Error;
using core::Result;

std::optional<std::uint16_t> parse_port(std::string_view value) {
  // Drops a single sign: "+8080" goes on as "8080", while "++80" still carries a plus into the
  // stricter parser.
  if (value.starts_with('+')) value.remove_prefix(1);
  return text::parse_port(value);
}

namespace {

Result<std::uint16_t> effective_port(const Settings& settings, std::optional<std::uint16_t> port) {
  // Tests presence, not value: an explicit port 0 wins here and is not taken for a missing one.
  if (port) return *port;
  const auto variable = platform::environment_variable("VELLUMAR_WEBUI_PORT");
  if (!variable) return settings.desktop.port;
  const auto text = platform::to_utf8(*variable);
  if (!text) return Error("VELLUMAR_WEBUI_PORT must be valid text");
  if (auto parsed = parse_port(*text)) return *parsed;
  return Error("VELLUMAR_WEBUI_PORT must be a port from 0 to 65535");
}

Result<bool> effective_open_browser(const Settings& settings, std::optional<bool> open_browser) {
  // An explicit false is also present, so it returns here and overrides a variable set to "true".
  if (open_browser) return *open_browser;
  const auto variable = platform::environment_variable("VELLUMAR_OPEN_BROWSER");
  if (!variable) return settings.desktop.open_browser;
  const auto text = platform::to_utf8(*variable);
  if (!text) return Error("VELLUMAR_OPEN_BROWSER must be valid text");
  const std::string_view value(*text);
  // The match is exact: "TRUE", "yes" and an empty value all reach the error below.
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return Error("VELLUMAR_OPEN_BROWSER must be true, false, 1 or 0");
}

}  // namespace

Result<DashboardOptions> apply_env_overrides(const Settings& settings,
                                             std::optional<std::uint16_t> port,
                                             std::optional<bool> open_browser) {
  BOOST_OUTCOME_TRY(const std::uint16_t effective, effective_port(settings, port));
  BOOST_OUTCOME_TRY(const bool open, effective_open_browser(settings, open_browser));
  return DashboardOptions{effective, open};
}

}  // namespace vellumar::tray::settings
