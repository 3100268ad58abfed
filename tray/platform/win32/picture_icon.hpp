#pragma once

// The notification-area icon made from an RGBA picture.

#include "tray/platform/tray_host.hpp"

#include <windows.h>

#include <memory>
#include <type_traits>

namespace vellumar::tray::platform::win32 {

struct IconDestroyer {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using OwnedIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

// An icon of the picture's size whose colours and alpha are the picture's. A picture whose bytes
// do not match its size is refused.
SystemResult<OwnedIcon> icon_from_picture(const TrayPicture& picture);

}  // namespace vellumar::tray::platform::win32
