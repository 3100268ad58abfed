#pragma once

// Child processes of the store's command-line program.

#include "tray/core/error.hpp"
#include "tray/platform/process.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellumar::tray::desktop {

// What every child is started with: the program, the canonical data home and the settings path
// (present only when the settings were read from a file). Shared read-only by all card calls.
struct CliPaths {
  std::filesystem::path program;
  std::filesystem::path home;
  std::optional<std::filesystem::path> config;
};

// Arguments "--config PATH" (with a settings path), "--home HOME", then the subcommand. Input
// and error go to the null device; output is the caller's choice. Nothing is started.
platform::Command cli_command(const std::filesystem::path& program,
                              const std::filesystem::path& home,
                              const std::optional<std::filesystem::path>& config,
                              std::string_view subcommand);

// Starts "daemon" with every stream on the null device, without waiting for it.
core::Result<platform::ChildProcess> start_daemon(const CliPaths& paths);

// One card operation through "desktop-card-rpc": the member "result" of the child's answer, or
// null when the answer is not an object or has no such member.
core::Result<nlohmann::json> card_rpc(const CliPaths& paths, const nlohmann::json& request);

// The member "result" of a child's standard output, or null when the output is not an object or
// has no such member. The output must be one JSON text, with nothing but whitespace around it.
core::Result<nlohmann::json> cli_result(std::string_view output);

// Holds a status probe child; a child still held when the guard goes is terminated, waited for
// and its handles closed, whatever fails on the way.
class ProbeChild {
 public:
  explicit ProbeChild(platform::ChildProcess child) : child_(std::move(child)) {}
  ProbeChild(const ProbeChild&) = delete;
  ProbeChild& operator=(const ProbeChild&) = delete;
  ~ProbeChild();

  platform::ChildProcess& child() { return *child_; }
  // Disarms the guard.
  platform::ChildProcess take();

 private:
  std::optional<platform::ChildProcess> child_;
};

// Body of a thread that waits for a daemon child to end, so it leaves no zombie behind; the
// daemon itself is never terminated.
void reap_child(platform::ChildProcess child);

// The error of a failed system call, as the tray carries it.
core::Error system_error(const std::error_code& code);

}  // namespace vellumar::tray::desktop
