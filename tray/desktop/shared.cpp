/*
 * Seeds the shared record and swaps hooks whole, so a running call keeps its old one.
 */
#include "tray/desktop/shared.hpp"

#include <utility>

namespace vellumar::tray::desktop {

DesktopShared::DesktopShared() : tray_status_(offline_tray_status()) {}

void DesktopShared::install_card_hook(CardHook hook) {
  card_hook_.set(std::make_shared<const CardHook>(std::move(hook)));
}

}  // namespace vellumar::tray::desktop
