#pragma once

// The tray icon's picture: a light "M" on a disc whose colour tells the store's state.

#include "tray/platform/tray_host.hpp"

namespace vellumar::tray::desktop {

inline constexpr std::uint32_t kTrayIconSize = 32;

// `size` by `size` RGBA pixels (32 by 32 unless asked otherwise): a grey disc when not connected,
// amber when connected but locked, green when connected and unlocked. At other sizes the same
// drawing is sampled at each pixel's centre, so the shell gets sharp pixels at the size it shows
// instead of a 32-pixel picture it blurs while scaling.
platform::TrayPicture tray_icon_image(bool connected, bool unlocked,
                                      std::uint32_t size = kTrayIconSize);

}  // namespace vellumar::tray::desktop
