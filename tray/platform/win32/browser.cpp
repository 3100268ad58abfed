#include "tray/platform/browser.hpp"

#include "tray/platform/win32/com_apartment.hpp"
#include "tray/platform/win32/wide_text.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>

namespace vellumar::tray::platform {

// The shell opens the URL with the user's default browser; no console or program of ours is
// involved. ShellExecuteW reports failure as a value of 32 or less.
SystemResult<void> open_in_browser(std::string_view url) {
  const std::wstring target = widen(url);
  const win32::SingleThreadedApartment apartment;
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<std::intptr_t>(result) <= 32) {
    const std::error_code error = last_system_error();
    return error ? error : std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return boost::outcome_v2::success();
}

}  // namespace vellumar::tray::platform
