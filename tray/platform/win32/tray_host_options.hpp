#pragma once

// What tests change in the Windows tray host's dealings with the shell: how long it waits for the
// notification area, the shell's icon call, and the icon size the shell asks for. The tray
// itself runs with the defaults.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace vellumar::tray::platform::win32 {

// The size of small icons (the notification area's) at the DPI of the window's monitor.
std::uint32_t small_icon_size(HWND window);

struct TrayHostOptions {
  // How long an icon may wait for its first showing before the run ends with the shell's error:
  // at logon the programs of the Run key and the Startup folder start before the taskbar.
  std::chrono::milliseconds shell_wait = std::chrono::minutes(2);
  // How often a refused icon is tried again between the taskbar's announcements.
  std::chrono::milliseconds retry_every = std::chrono::seconds(2);
  std::function<BOOL(DWORD, NOTIFYICONDATAW*)> notify_icon = ::Shell_NotifyIconW;
  std::function<std::uint32_t(HWND)> icon_size = small_icon_size;
};

// For the loops made after the call.
void set_tray_host_options(TrayHostOptions options);

}  // namespace vellumar::tray::platform::win32
