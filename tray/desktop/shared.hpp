#pragma once

// The record shared by the runner, the tray handler, the status worker and the dashboard.

#include "tray/core/error.hpp"
#include "tray/desktop/status.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vellumar::tray {

// Runs one card operation; called from several pool threads at once.
using CardHook = std::function<Result<nlohmann::json>(const nlohmann::json&)>;

struct DesktopShared {
  std::mutex card_hook_mutex;
  std::shared_ptr<const CardHook> card_hook;  // guarded by card_hook_mutex

  std::mutex tray_status_mutex;
  TrayStatus tray_status;  // guarded by tray_status_mutex

  std::mutex stop_mutex;
  bool stop = false;  // guarded by stop_mutex
  std::condition_variable wake;
};

// A fresh record: no card hook, the offline status stamped now, not stopped.
std::shared_ptr<DesktopShared> make_desktop_shared();

// Puts the hook in place of any earlier one.
void install_card_hook(DesktopShared& shared, CardHook hook);

// A handle on the installed hook, or none; the lock is held only for the copy.
std::shared_ptr<const CardHook> card_hook_handle(DesktopShared& shared);

// A copy of the current status record.
TrayStatus status_snapshot(DesktopShared& shared);

}  // namespace vellumar::tray
