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

namespace vellumar::tray::desktop {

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
core::Result<BuiltTrayMenu> build_tray_menu();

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

class TrayHandlerState;

void tray_event_handler(TrayHandlerState& state, const platform::TrayEvent& event,
                        platform::LoopControl& control);

// Used only on the main thread and changed only by tray_event_handler, apart from what the runner
// takes back after the loop. The menu is there until the icon is made, then moved into it.
class TrayHandlerState {
 public:
  TrayHandlerState(BuiltTrayMenu menu, bool open_browser, TrayServices services);

  const TrayMenuItems& items() const { return items_; }
  bool has_icon() const { return icon_.has_value(); }
  bool holds_daemon() const { return daemon_.has_value(); }
  // The error that ends the tray: the icon could not be made.
  const std::optional<core::Error>& error() const { return error_; }

  // After the loop: the icon leaves the notification area, and a daemon started from the menu is
  // handed over, so neither outlives what the runner releases next.
  void remove_icon() { icon_.reset(); }
  std::optional<platform::ChildProcess> take_daemon();

 private:
  friend void tray_event_handler(TrayHandlerState& state, const platform::TrayEvent& event,
                                 platform::LoopControl& control);

  void make_icon(platform::LoopControl& control);
  void on_menu_click(platform::MenuItemId item, platform::LoopControl& control);
  void check_daemon();
  void refresh();
  void show_failure(std::string_view text);

  std::optional<platform::TrayMenu> menu_;
  std::optional<platform::TrayIcon> icon_;
  bool open_browser_ = false;
  TrayServices services_;
  TrayMenuItems items_;
  std::optional<core::Error> error_;
  std::optional<platform::ChildProcess> daemon_;
  std::optional<ShownState> last_shown_;
};

// The untranslated status line for a status record.
std::string_view tray_status_text(const TrayStatus& status);

// The menu-event callback: hands a click to the loop, or drops it when the loop is gone.
void forward_tray_event(const platform::EventLoopProxy& loop, platform::MenuItemId item);

// Opens the launch URL in the default browser.
core::Result<void> open_dashboard(std::string_view launch_url);

}  // namespace vellumar::tray::desktop
