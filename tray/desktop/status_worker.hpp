#pragma once

// The "desktop-status" thread: runs the store's program again and again and publishes what it
// finds as the current TrayStatus.

#include "tray/desktop/cli.hpp"
#include "tray/desktop/shared.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace vellumar::tray {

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

// Returns once the stop flag is found set; a probe cut short by it still publishes a failed probe.
void status_worker_loop(StatusWorkerState state);

// Sets the stop flag, wakes the worker and joins its thread, if there is one.
void stop_status_worker(DesktopShared& shared, std::optional<std::thread>& status_thread);

}  // namespace vellumar::tray
