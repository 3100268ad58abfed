#pragma once

// The headless tray host of systems without a notification area of ours (Linux): the icon and
// its menu live in memory only. Tests read back what they show and click items as a user would.

#include "tray/platform/tray_host.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vellumar::tray::platform::headless {

// The size at which the headless icon has its picture drawn.
inline constexpr std::uint32_t kIconSize = 32;

struct MenuEntry {
  MenuItemId id = 0;  // 0 for a separator
  std::string text;
  bool enabled = false;
  bool separator = false;
};

struct TrayView {
  std::string tooltip;
  TrayPicture picture;
  std::vector<MenuEntry> menu;  // top to bottom
};

// The icon made last that is still shown, or none.
std::optional<TrayView> shown_tray();

// A user's click on the item of that icon's menu whose text is `text`: reaches the menu event
// handler. False, and nothing happens, when no such item is shown or it is disabled.
bool click(std::string_view text);

}  // namespace vellumar::tray::platform::headless
