#pragma once

// The tray icon's picture: a light "M" on a disc whose colour tells the store's state.

#include "tray/platform/tray_host.hpp"

namespace vellumar::tray {

inline constexpr std::uint32_t kTrayIconSize = 32;

// 32 by 32 RGBA pixels: a grey disc when not connected, amber when connected but locked, green
// when connected and unlocked.
platform::TrayPicture tray_icon_image(bool connected, bool unlocked);

}  // namespace vellumar::tray
