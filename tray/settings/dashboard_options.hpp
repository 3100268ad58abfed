#pragma once

// The dashboard's effective port and browser flag: command line, then environment, then the
// settings file.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tray/core/error.hpp"
#include "tray/settings/settings.hpp"

namespace vellumar::tray::settings {

// A port number: an optional "+" and one or more ASCII digits (leading zeros allowed) up to 65535;
// nothing else, not even white space.
std::optional<std::uint16_t> parse_port(std::string_view text);

struct DashboardOptions {
  std::uint16_t port = 0;  // on 127.0.0.1; 0 lets the system choose a free port
  bool open_browser = false;

  bool operator==(const DashboardOptions&) const = default;
};

// `port` comes from --port; `open_browser` from --open (true) or --no-open (false). Where one is
// absent, VELLUMAR_WEBUI_PORT or VELLUMAR_OPEN_BROWSER decides, else the desktop section. A
// variable that is set but unusable is an error; the port is settled first, so its error wins.
core::Result<DashboardOptions> apply_env_overrides(const Settings& settings,
                                                   std::optional<std::uint16_t> port,
                                                   std::optional<bool> open_browser);

}  // namespace vellumar::tray::settings
