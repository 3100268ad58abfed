#pragma once

// The tray's event handler on the main thread: makes the icon when the loop starts, carries out
// the menu's commands, notices when a daemon it started has exited, and keeps the status line,
// "Start daemon", the tooltip and the picture in step with the current TrayStatus.

#include "tray/core/error.hpp"
#include "tray/desktop/cli.hpp"
#include "tray/desktop/shared.hpp"
#include "tray/platform/tray_host.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumar::tray {

struct TrayMenuItems {
  platform::MenuItem status;  // disabled, never enabled
  platform::MenuItem open_dashboard;
  platform::MenuItem start_daemon;
  platform::MenuItem quit;
};

struct BuiltTrayMenu {
  platform::TrayMenu menu;
  TrayMenuItems items;
};

// Status line ("Waiting for Vellumar"), separator, "Open status dashboard", "Start daemon",
// separator, "Quit tray"; each text translated once, here.
Result<BuiltTrayMenu> build_tray_menu();

// What the handler uses of the runner's background services.
struct TrayServices {
  std::string launch_url;
  CliPaths paths;  // for "Start daemon"
  std::shared_ptr<DesktopShared> shared;
};

// (connected, initialized, unlocked) as last put on screen.
struct ShownState {
  bool connected = false;
  bool initialized = false;
  bool unlocked = false;
  friend bool operator==(const ShownState&, const ShownState&) = default;
};

struct TrayHandlerState {
  std::optional<platform::TrayMenu> menu;  // moved into the icon when it is made
  std::optional<platform::TrayIcon> icon;
  bool open_browser = false;
  TrayServices services;
  TrayMenuItems items;
  std::optional<Error> error;  // ends the tray: the icon could not be made
  std::optional<platform::ChildProcess> daemon;
  std::optional<ShownState> last_shown;
};

TrayHandlerState make_tray_handler_state(BuiltTrayMenu menu, bool open_browser,
                                         TrayServices services);

// The untranslated status line for a status record.
std::string_view tray_status_text(const TrayStatus& status);

void tray_event_handler(TrayHandlerState& state, const platform::TrayEvent& event,
                        platform::LoopControl& control);

// The menu-event callback: hands a click to the loop, or drops it when the loop is gone.
void forward_tray_event(const platform::EventLoopProxy& loop, platform::MenuItemId item);

// Opens the launch URL in the default browser.
Result<void> open_dashboard(std::string_view launch_url);

}  // namespace vellumar::tray
