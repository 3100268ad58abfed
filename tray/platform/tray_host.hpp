#pragma once

// The tray host: an event loop on the main thread with a wake-up at a given time and a
// cross-thread wake-up, a notification-area icon with a tooltip and an RGBA picture, and a menu
// whose clicks arrive in the loop as events. Each system has its own implementation behind these
// declarations; on Linux the host is headless (see headless_tray.hpp).
//
//   auto loop = platform::EventLoop::create().value();
//   platform::TrayMenu menu = platform::TrayMenu::create().value();
//   platform::MenuItem quit = menu.append_item("Quit", true).value();
//   // Clicks come from the system's menu code; the handler passes them into the loop.
//   platform::set_menu_event_handler(
//       [proxy = loop.proxy()](platform::MenuItemId id) { proxy.send_menu_click(id); });
//   std::optional<platform::TrayIcon> icon;
//   loop.run([&](const platform::TrayEvent& event, platform::LoopControl& control) {
//     control.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
//     if (event.kind == platform::TrayEvent::Kind::started) {
//       icon = platform::TrayIcon::create("Tooltip", std::move(menu), draw_picture).value();
//     }
//     if (event.kind == platform::TrayEvent::Kind::menu_click && event.item == quit.id()) {
//       control.exit();
//     }
//   });
//   icon.reset();                           // removes the icon
//   platform::set_menu_event_handler({});   // unregisters the forwarder

#include "tray/platform/system_result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vellumar::tray::platform {

// Pixels of 4 bytes each (red, green, blue, alpha), rows from the top.
struct TrayPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  friend bool operator==(const TrayPicture&, const TrayPicture&) = default;
};

// Draws the icon's picture `size` by `size` pixels, at the size the system shows it. The host
// asks again when that size changes (a change of the display's scaling).
using TrayPictureSource = std::function<TrayPicture(std::uint32_t size)>;

using MenuItemId = std::uint32_t;

// Each system defines these in its own implementation.
namespace detail {
struct MenuState;
struct IconState;
struct LoopState;
}  // namespace detail

// One clickable entry of a menu. The handle stays usable after its menu has moved into an icon.
class MenuItem {
 public:
  MenuItemId id() const { return id_; }
  SystemResult<void> set_text(std::string_view text);
  SystemResult<void> set_enabled(bool enabled);

 private:
  friend class TrayMenu;
  MenuItem(std::shared_ptr<detail::MenuState> menu, MenuItemId id)
      : menu_(std::move(menu)), id_(id) {}

  std::shared_ptr<detail::MenuState> menu_;
  MenuItemId id_;
};

// The icon's menu, top to bottom in the order of appending.
class TrayMenu {
 public:
  static SystemResult<TrayMenu> create();

  SystemResult<MenuItem> append_item(std::string_view text, bool enabled);
  SystemResult<void> append_separator();

 private:
  friend class TrayIcon;
  explicit TrayMenu(std::shared_ptr<detail::MenuState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::MenuState> state_;
};

// The notification-area icon; destroying it removes it from the notification area.
//
// On Windows an icon that the shell refuses (its taskbar is not up yet, as at logon) is made all
// the same and added when the taskbar announces itself, or on a retry every few seconds; if it has
// not been shown two minutes after it was made, the loop's run ends with the shell's error. An
// icon is added again whenever the taskbar restarts. Changes made while the shell does not hold
// the icon fail but are kept for the next add.
class TrayIcon {
 public:
  // Fails for a picture whose bytes do not match its size, or without a loop on Windows.
  static SystemResult<TrayIcon> create(std::string_view tooltip, TrayMenu menu,
                                       TrayPictureSource picture);
  TrayIcon(TrayIcon&&) noexcept;
  TrayIcon& operator=(TrayIcon&&) noexcept;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  SystemResult<void> set_tooltip(std::string_view tooltip);
  SystemResult<void> set_picture(TrayPictureSource picture);

 private:
  explicit TrayIcon(std::unique_ptr<detail::IconState> state);

  std::unique_ptr<detail::IconState> state_;
};

// Receives every click on a menu item, on whatever thread the system reports it. An empty
// function unregisters the handler; clicks then go nowhere.
void set_menu_event_handler(std::function<void(MenuItemId)> handler);

struct TrayEvent {
  enum class Kind {
    started,     // the first event of a run
    menu_click,  // `item` was clicked
    woken,       // the time given to wait_until has come
  };
  Kind kind = Kind::started;
  MenuItemId item = 0;
};

// What the handler asks of the loop for the time after it returns.
class LoopControl {
 public:
  // Wait for events until `time`, then deliver a `woken` event. Without a call the loop waits for
  // events alone.
  void wait_until(std::chrono::steady_clock::time_point time) { wake_at_ = time; }
  // End the run once the handler returns; later calls to wait_until do not undo it.
  void exit() { exit_ = true; }

  std::optional<std::chrono::steady_clock::time_point> wake_at() const { return wake_at_; }
  bool exit_requested() const { return exit_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> wake_at_;
  bool exit_ = false;
};

// Hands events to a loop from any thread.
class EventLoopProxy {
 public:
  // False, and the click dropped, when the loop is gone.
  bool send_menu_click(MenuItemId item) const;

 private:
  friend class EventLoop;
  explicit EventLoopProxy(std::weak_ptr<detail::LoopState> loop) : loop_(std::move(loop)) {}

  std::weak_ptr<detail::LoopState> loop_;
};

using TrayEventHandler = std::function<void(const TrayEvent&, LoopControl&)>;

// Create it on the thread that runs it: the process's main thread.
class EventLoop {
 public:
  static SystemResult<EventLoop> create();

  EventLoopProxy proxy() const { return EventLoopProxy(state_); }

  // Calls the handler with `started`, then with every event, until the handler asks to exit or
  // the system asks the program to end (on POSIX systems SIGINT or SIGTERM, on Windows the
  // console's Ctrl+C, Ctrl+Break or close, once catch_quit_signals has run; on Windows also a
  // quit message, a request to close the host's window, or the end of the user's session).
  // Returns an error when waiting for events fails, or when an icon could not be shown in time.
  //
  // `at_session_end` is the work of the way out for the end of the user's session (Windows):
  // it is called on this thread before the host answers the system, which may end the process
  // as soon as it has; the run then returns. At every other end the caller does that work after
  // the run.
  SystemResult<void> run(const TrayEventHandler& handler,
                         const std::function<void()>& at_session_end = {});

 private:
  explicit EventLoop(std::shared_ptr<detail::LoopState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::LoopState> state_;
};

}  // namespace vellumar::tray::platform
