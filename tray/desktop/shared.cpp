#include "tray/desktop/shared.hpp"

#include <utility>

namespace vellumar::tray {

std::shared_ptr<DesktopShared> make_desktop_shared() {
  auto shared = std::make_shared<DesktopShared>();
  shared->tray_status = offline_tray_status();
  return shared;
}

void install_card_hook(DesktopShared& shared, CardHook hook) {
  auto installed = std::make_shared<const CardHook>(std::move(hook));
  std::lock_guard lock(shared.card_hook_mutex);
  shared.card_hook = std::move(installed);
}

std::shared_ptr<const CardHook> card_hook_handle(DesktopShared& shared) {
  std::lock_guard lock(shared.card_hook_mutex);
  return shared.card_hook;
}

TrayStatus status_snapshot(DesktopShared& shared) {
  std::lock_guard lock(shared.tray_status_mutex);
  return shared.tray_status;
}

}  // namespace vellumar::tray
