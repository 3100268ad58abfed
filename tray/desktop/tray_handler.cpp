/*
 * Drives the tray from loop events: tray_event_handler does the event's own work first, then polls
 * the daemon it holds, then redraws. The menu from build_tray_menu arrives together with its item
 * handles, whose ids later tell clicks apart. Redrawing is skipped while the three flags in
 * last_shown_ match the current status, so code that needs a redraw clears that field, and a
 * failure message stays up because showing it leaves the field alone.
 */
#include "tray/desktop/tray_handler.hpp"

#include "tray/desktop/tray_icon.hpp"
#include "tray/i18n/catalogue.hpp"
#include "tray/platform/browser.hpp"

#include <chrono>
#include <utility>

namespace vellumar::tray::desktop {

using core::Error;
using core::Result;
using core::success;

namespace {

using i18n::tr;

constexpr std::string_view kOpenFailed = "Could not open browser; try Open status dashboard";

// Without a service record both initialized and unlocked read as false, whatever connected says.
ShownState shown_state(const TrayStatus& status) {
  return ShownState{.connected = status.connected,
                    .initialized = status.service && status.service->initialized,
                    .unlocked = status.service && status.service->unlocked};
}

// The picture for the state, drawn at whatever size the host asks for.
platform::TrayPictureSource icon_picture(bool connected, bool unlocked) {
  // Captures the two flags by value, so the picture source does not depend on the handler's state
  // when the host calls it later.
  return [connected, unlocked](std::uint32_t size) {
    return tray_icon_image(connected, unlocked, size);
  };
}

}  // namespace

Result<BuiltTrayMenu> build_tray_menu() {
  auto menu = platform::TrayMenu::create();
  if (!menu) return system_error(menu.error());
  const auto item = [&menu](std::string_view text, bool enabled) -> Result<platform::MenuItem> {
    auto made = menu.value().append_item(tr(text), enabled);
    if (!made) return system_error(made.error());
    return std::move(made).value();
  };
  const auto separator = [&menu]() -> Result<void> {
    if (auto added = menu.value().append_separator(); !added) return system_error(added.error());
    return success();
  };
  auto status = item("Waiting for Vellumar", false);
  if (!status) return status.error();
  if (auto added = separator(); !added) return added.error();
  auto open = item("Open status dashboard", true);
  if (!open) return open.error();
  auto start = item("Start daemon", true);
  if (!start) return start.error();
  if (auto added = separator(); !added) return added.error();
  auto quit = item("Quit tray", true);
  if (!quit) return quit.error();
  return BuiltTrayMenu{.menu = std::move(menu).value(),
                       .items = {.status = std::move(status).value(),
                                 .open_dashboard = std::move(open).value(),
                                 .start_daemon = std::move(start).value(),
                                 .quit = std::move(quit).value()}};
}

TrayHandlerState::TrayHandlerState(BuiltTrayMenu menu, bool open_browser, TrayServices services)
    : menu_(std::move(menu.menu)),
      open_browser_(open_browser),
      services_(std::move(services)),
      items_(std::move(menu.items)) {}

std::optional<platform::ChildProcess> TrayHandlerState::take_daemon() {
  // Moving out of an optional leaves it engaged; the exchange empties it, so holds_daemon() is
  // false afterwards.
  return std::exchange(daemon_, std::nullopt);
}

// Does not touch last_shown_, so after a failed click the refresh() that ends the same event finds
// nothing new and keeps the message, unless the status has changed meanwhile.
void TrayHandlerState::show_failure(std::string_view text) {
  (void)items_.status.set_text(tr(text));
}

void TrayHandlerState::make_icon(platform::LoopControl& control) {
  if (!menu_) {
    error_ = Error("the tray menu is missing");
    control.exit();
    return;
  }
  auto icon = platform::TrayIcon::create("Vellumar", std::move(*menu_), icon_picture(false, false));
  // A moved-from optional still holds a value. Emptying it, even when creation failed, sends a
  // second call into the missing-menu branch above instead of reusing a spent menu.
  menu_.reset();
  if (!icon) {
    error_ = system_error(icon.error());
    control.exit();
    return;
  }
  icon_ = std::move(icon).value();
}

void TrayHandlerState::on_menu_click(platform::MenuItemId item, platform::LoopControl& control) {
  if (item == items_.quit.id()) {
    control.exit();
  } else if (item == items_.open_dashboard.id()) {
    if (!open_dashboard(services_.launch_url)) show_failure(kOpenFailed);
  } else if (item == items_.start_daemon.id() && !daemon_) {
    auto child = start_daemon(services_.paths);
    if (!child) {
      show_failure("Could not start daemon");
      return;
    }
    // The item is disabled directly after this, because refresh() returns early while the flags
    // stay the same and would not get to it.
    daemon_ = std::move(child).value();
    (void)items_.start_daemon.set_enabled(false);
  }
}

// A daemon that has exited is forgotten, and the screen redrawn; a failed check tries again next
// time.
void TrayHandlerState::check_daemon() {
  if (!daemon_) return;
  auto exited = daemon_->try_wait();
  if (!exited || !exited.value()) return;
  daemon_.reset();
  // Without this, a daemon that exits before connecting would leave the flags unchanged, refresh()
  // would return early and "Start daemon" would stay disabled.
  last_shown_.reset();
}

void TrayHandlerState::refresh() {
  const TrayStatus status = services_.shared->status_snapshot();
  const ShownState shown = shown_state(status);
  if (last_shown_ == shown) return;
  const std::string_view text = tr(tray_status_text(status));
  (void)items_.status.set_text(text);
  (void)items_.start_daemon.set_enabled(!shown.connected && !daemon_);
  if (icon_) {
    (void)icon_->set_tooltip("Vellumar - " + std::string(text));
    (void)icon_->set_picture(icon_picture(shown.connected, shown.unlocked));
  }
  last_shown_ = shown;
}

std::string_view tray_status_text(const TrayStatus& status) {
  const ShownState shown = shown_state(status);
  // The order of the tests matters: connected false with unlocked true gives "Daemon offline", and
  // an unlocked flag counts only once initialized is true.
  if (!shown.connected) return "Daemon offline";
  if (!shown.initialized) return "Setup required";
  return shown.unlocked ? "Vault unlocked" : "Vault locked";
}

void tray_event_handler(TrayHandlerState& state, const platform::TrayEvent& event,
                        platform::LoopControl& control) {
  // Sets the next wake-up one second after this event, so a daemon's exit or a new status is
  // noticed even when the user does nothing.
  control.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  const bool started = event.kind == platform::TrayEvent::Kind::started;
  if (started) state.make_icon(control);
  if (event.kind == platform::TrayEvent::Kind::menu_click) state.on_menu_click(event.item, control);
  // Runs before refresh() so that an exit found here is drawn within the same event.
  state.check_daemon();
  state.refresh();
  // After the first refresh, so a failure to open stays on the status line until the state
  // next changes.
  if (started && state.icon_ && state.open_browser_ &&
      !open_dashboard(state.services_.launch_url)) {
    state.show_failure(kOpenFailed);
  }
}

void forward_tray_event(const platform::EventLoopProxy& loop, platform::MenuItemId item) {
  (void)loop.send_menu_click(item);
}

Result<void> open_dashboard(std::string_view launch_url) {
  if (auto opened = platform::open_in_browser(launch_url); !opened) {
    return Error("Could not open the status dashboard", system_error(opened.error()));
  }
  return success();
}

}  // namespace vellumar::tray::desktop
