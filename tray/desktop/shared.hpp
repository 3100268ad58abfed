#pragma once

// The record shared by the runner, the tray handler, the status worker and the dashboard.

#include "sync/guarded.hpp"
#include "tray/core/error.hpp"
#include "tray/desktop/status.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace vellumar::tray::desktop {

// Runs one card operation; called from several pool threads at once.
using CardHook = std::function<core::Result<nlohmann::json>(const nlohmann::json&)>;

// Each field behind its own lock, held only for a copy or a replacement. The status worker is
// stopped through its thread's stop token, not through a field here.
class DesktopShared {
 public:
  // No card hook, the offline status stamped now.
  DesktopShared();

  // Puts the hook in place of any earlier one.
  void install_card_hook(CardHook hook);

  // A handle on the installed hook, or none.
  std::shared_ptr<const CardHook> card_hook() const { return card_hook_.get(); }

  // A copy of the current status record.
  TrayStatus status_snapshot() const { return tray_status_.get(); }

  // Replaces the whole status record.
  void publish(TrayStatus status) { tray_status_.set(std::move(status)); }

 private:
  sync::Guarded<std::shared_ptr<const CardHook>> card_hook_;
  sync::Guarded<TrayStatus> tray_status_;
};

}  // namespace vellumar::tray::desktop
