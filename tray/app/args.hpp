#pragma once

// The tray's command line.

#include <CLI/App.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellumar::tray::app {

// The dashboard options.
struct DesktopArgs {
  std::optional<std::uint16_t> port;
  bool no_open = false;
  bool open = false;
};

struct Args {
  std::optional<std::string> lang;
  std::optional<std::filesystem::path> home;  // else VELLUMAR_HOME, read by settings::resolve_home
  std::optional<std::filesystem::path> config;  // else VELLUMAR_CONFIG, read by tray_main
  DesktopArgs desktop;
};

// The command "vellumar", version 0.1.7, long options only; parsing fills `args`, which must
// outlive the command.
std::unique_ptr<CLI::App> args_command(Args& args);

}  // namespace vellumar::tray::app
