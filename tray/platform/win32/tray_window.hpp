#pragma once

// The names by which programs outside the tray host find and drive its hidden window, for tests
// that act as a user would.
//
// The window is a top-level window that is never shown (a message-only window would miss the
// "TaskbarCreated" broadcast that tells us to add the icons again after the taskbar restarts).
//
// Menu items are numbered from 1 upward in the order they are appended, counted over the whole
// process; a click on one reaches the window as WM_COMMAND with wParam = the item's number (high
// word 0) and lParam = 0. Clicks on disabled or unknown items are ignored.
//
// Icons are numbered from 1 upward in the order they are made on the window (the tray makes one,
// number 1).
// The icons speak version 4 of the notification-area protocol: their callback message carries
// lParam = MAKELPARAM(event, icon number) and wParam = MAKEWPARAM(x, y), the anchor in screen
// coordinates. A right click and the keyboard's context key both send the event WM_CONTEXTMENU,
// which opens the icon's menu at the anchor. So for the first icon a program posts
//   PostMessageW(window, kTrayNotifyMessage, MAKEWPARAM(x, y), MAKELPARAM(WM_CONTEXTMENU, 1));
// The open menu holds the tray's thread until it closes: a program moves in it with WM_KEYDOWN
// (VK_DOWN, then VK_RETURN to choose, or VK_ESCAPE to close) posted to the menu's window, class
// "#32768", of that thread. A click posted while it is open reaches the loop only after it closed.

#include <windows.h>

namespace vellumar::tray::platform::win32 {

inline constexpr wchar_t kTrayWindowClass[] = L"VellumarTrayWindow";

// The icons' callback message.
inline constexpr UINT kTrayNotifyMessage = WM_APP + 1;

}  // namespace vellumar::tray::platform::win32
