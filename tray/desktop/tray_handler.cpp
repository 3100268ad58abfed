#include "tray/desktop/tray_handler.hpp"

#include "tray/desktop/tray_icon.hpp"
#include "tray/i18n/catalogue.hpp"
#include "tray/platform/browser.hpp"

#include <chrono>
#include <utility>

namespace vellumar::tray {

namespace {

using i18n::tr;

constexpr std::string_view kOpenFailed = "Could not open browser; try Open status dashboard";

ShownState shown_state(const TrayStatus& status) {
  return ShownState{.connected = status.connected,
                    .initialized = status.service && status.service->initialized,
                    .unlocked = status.service && status.service->unlocked};
}

// The picture for the state, drawn at whatever size the host asks for.
platform::TrayPictureSource icon_picture(bool connected, bool unlocked) {
  return [connected, unlocked](std::uint32_t size) {
    return tray_icon_image(connected, unlocked, size);
  };
}

void show_failure(TrayHandlerState& state, std::string_view text) {
  (void)state.items.status.set_text(tr(text));
}

void make_icon(TrayHandlerState& state, platform::LoopControl& control) {
  if (!state.menu) {
    state.error = Error("the tray menu is missing");
    control.exit();
    return;
  }
  auto icon =
      platform::TrayIcon::create("Vellumar", std::move(*state.menu), icon_picture(false, false));
  state.menu.reset();
  if (!icon) {
    state.error = system_error(icon.error());
    control.exit();
    return;
  }
  state.icon = std::move(icon).value();
}

void on_menu_click(TrayHandlerState& state, platform::MenuItemId item,
                   platform::LoopControl& control) {
  if (item == state.items.quit.id()) {
    control.exit();
  } else if (item == state.items.open_dashboard.id()) {
    if (!open_dashboard(state.services.launch_url)) show_failure(state, kOpenFailed);
  } else if (item == state.items.start_daemon.id() && !state.daemon) {
    auto child = start_daemon(state.services.paths);
    if (!child) {
      show_failure(state, "Could not start daemon");
      return;
    }
    state.daemon = std::move(child).value();
    (void)state.items.start_daemon.set_enabled(false);
  }
}

// A daemon that has exited is forgotten, and the screen redrawn; a failed check tries again next
// time.
void check_daemon(TrayHandlerState& state) {
  if (!state.daemon) return;
  auto exited = state.daemon->try_wait();
  if (!exited || !exited.value()) return;
  state.daemon.reset();
  state.last_shown.reset();
}

void refresh(TrayHandlerState& state) {
  const TrayStatus status = status_snapshot(*state.services.shared);
  const ShownState shown = shown_state(status);
  if (state.last_shown == shown) return;
  const std::string_view text = tr(tray_status_text(status));
  (void)state.items.status.set_text(text);
  (void)state.items.start_daemon.set_enabled(!shown.connected && !state.daemon);
  if (state.icon) {
    (void)state.icon->set_tooltip("Vellumar - " + std::string(text));
    (void)state.icon->set_picture(icon_picture(shown.connected, shown.unlocked));
  }
  state.last_shown = shown;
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

TrayHandlerState make_tray_handler_state(BuiltTrayMenu menu, bool open_browser,
                                         TrayServices services) {
  return TrayHandlerState{.menu = std::move(menu.menu),
                          .icon = std::nullopt,
                          .open_browser = open_browser,
                          .services = std::move(services),
                          .items = std::move(menu.items),
                          .error = std::nullopt,
                          .daemon = std::nullopt,
                          .last_shown = std::nullopt};
}

std::string_view tray_status_text(const TrayStatus& status) {
  const ShownState shown = shown_state(status);
  if (!shown.connected) return "Daemon offline";
  if (!shown.initialized) return "Setup required";
  return shown.unlocked ? "Vault unlocked" : "Vault locked";
}

void tray_event_handler(TrayHandlerState& state, const platform::TrayEvent& event,
                        platform::LoopControl& control) {
  control.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  const bool started = event.kind == platform::TrayEvent::Kind::started;
  if (started) make_icon(state, control);
  if (event.kind == platform::TrayEvent::Kind::menu_click)
    on_menu_click(state, event.item, control);
  check_daemon(state);
  refresh(state);
  // After the first refresh, so a failure to open stays on the status line until the state
  // next changes.
  if (started && state.icon && state.open_browser && !open_dashboard(state.services.launch_url)) {
    show_failure(state, kOpenFailed);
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

}  // namespace vellumar::tray
