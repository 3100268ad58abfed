#pragma once

// The "desktop-status" thread: runs the store's program again and again and publishes what it
// finds as the current TrayStatus.

#include "tray/desktop/cli.hpp"
#include "tray/desktop/shared.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace vellumar::tray::desktop {

struct StatusWorkerTimings {
  std::chrono::steady_clock::duration probe_deadline = std::chrono::seconds(3);
  std::chrono::steady_clock::duration poll_step = std::chrono::milliseconds(30);
  std::chrono::steady_clock::duration pause = std::chrono::seconds(2);
};

struct StatusWorkerState {
  CliPaths paths;
  std::shared_ptr<DesktopShared> shared;
  StatusWorkerTimings timings = {};
};

// Returns once a stop is found requested; a probe cut short by it still publishes a failed probe.
void status_worker_loop(std::stop_token stop, StatusWorkerState state);

// Asks the worker to stop, which wakes it, and joins its thread, if there is one.
void stop_status_worker(std::optional<std::jthread>& status_thread);

}  // namespace vellumar::tray::desktop
