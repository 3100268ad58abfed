// The Windows tray host: a hidden window of the main thread owns the notification-area icons,
// shows their popup menus and receives the menus' clicks; the event loop pumps the thread's
// messages and waits for them, for its wake-up time and for the console's quit requests. Icons
// the shell refuses are added again when the taskbar announces itself and on a retry timer.

#include "tray/platform/tray_host.hpp"

#include "tray/platform/win32/picture_icon.hpp"
#include "tray/platform/win32/quit_signal.hpp"
#include "tray/platform/win32/tray_host_options.hpp"
#include "tray/platform/win32/tray_window.hpp"
#include "tray/platform/win32/wide_text.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumar::tray::platform {

namespace {

// Posted by the proxy: clicks wait in the loop's queue.
constexpr UINT kWakeMessage = WM_APP + 2;
// WM_COMMAND carries the item in 16 bits.
constexpr MenuItemId kLastMenuItemId = 0xFFFF;
// Ticks while an icon waits for the shell.
constexpr UINT_PTR kShellRetryTimer = 1;

using Clock = std::chrono::steady_clock;

struct MenuEntry {
  MenuItemId id = 0;  // 0 for a separator
  bool enabled = false;
};

struct HostWindow;

}  // namespace

namespace detail {

struct MenuState {
  MenuState(const MenuState&) = delete;
  MenuState& operator=(const MenuState&) = delete;
  explicit MenuState(HMENU handle) : menu(handle) {}
  ~MenuState() { ::DestroyMenu(menu); }

  const HMENU menu;
  std::vector<MenuEntry> entries;  // guarded by the host's mutex
};

struct IconState {
  std::shared_ptr<HostWindow> window;
  UINT number = 0;
  std::wstring tooltip;
  TrayPictureSource draw;
  std::uint32_t size = 0;  // of `icon`
  win32::OwnedIcon icon;
  std::shared_ptr<MenuState> menu;
  bool shown = false;  // the shell holds it
  // Until its first showing: when waiting for the shell ends the run.
  std::optional<Clock::time_point> show_by;
  std::error_code refusal;  // the shell's last
};

struct LoopState {
  std::shared_ptr<HostWindow> window;
  std::mutex mutex;
  std::deque<MenuItemId> clicks;  // guarded by mutex
};

}  // namespace detail

namespace {

// The window lives as long as its loop or any icon on it.
struct HostWindow {
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
  HostWindow(HWND window, DWORD thread, win32::TrayHostOptions shell_options)
      : handle(window), owner(thread), options(std::move(shell_options)) {}
  ~HostWindow() {
    ::SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
    // Only the owning thread may destroy it; from elsewhere it is asked to close.
    if (::GetCurrentThreadId() == owner) {
      ::DestroyWindow(handle);
    } else {
      ::PostMessageW(handle, WM_CLOSE, 0, 0);
    }
  }

  const HWND handle;
  const DWORD owner;
  const win32::TrayHostOptions options;
  // Touched on the owning thread only.
  std::vector<detail::IconState*> icons;
  UINT last_icon_number = 0;
  bool retrying = false;  // the retry timer runs
  bool session_ended = false;
  std::function<void()> at_session_end;  // set during a run
  // How deep the thread is in our own code: the handler, or messages of the window. A call to
  // the shell or a menu waits for answers and meanwhile takes messages sent to the window.
  int busy = 0;
  bool close_requested = false;
  std::error_code shell_failure;  // an icon waited too long
};

class Busy {
 public:
  explicit Busy(HostWindow& window) : window_(window) { ++window_.busy; }
  ~Busy() { --window_.busy; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  HostWindow& window_;
};

struct Host {
  std::mutex mutex;
  std::function<void(MenuItemId)> menu_handler;
  MenuItemId last_id = 0;
  std::weak_ptr<HostWindow> window;  // of the loop made last
  win32::TrayHostOptions options;    // for the next loop
};

Host& host() {
  static Host instance;
  return instance;
}

// Sent by the taskbar when it starts again: every icon must be added anew.
UINT taskbar_created_message() {
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

std::error_code invalid_argument() {
  return std::make_error_code(std::errc::invalid_argument);
}

// The shell and the menu calls do not always set an error when they fail.
std::error_code failure() {
  const std::error_code error = last_system_error();
  return error ? error : std::make_error_code(std::errc::io_error);
}

// A menu shows "&" as the underline of the next character; "&&" is a plain "&".
std::wstring menu_text(std::string_view text) {
  std::wstring shown;
  for (const wchar_t unit : widen(text)) {
    shown += unit;
    if (unit == L'&') shown += L'&';
  }
  return shown;
}

UINT enabled_flag(bool enabled) {
  return enabled ? UINT{MF_ENABLED} : UINT{MF_GRAYED};
}

MenuEntry* find_entry(detail::MenuState& menu, MenuItemId id) {
  for (MenuEntry& entry : menu.entries) {
    if (entry.id != 0 && entry.id == id) return &entry;
  }
  return nullptr;
}

NOTIFYICONDATAW notify_data(const detail::IconState& icon) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = icon.window->handle;
  data.uID = icon.number;
  return data;
}

bool notify(const detail::IconState& icon, DWORD message, NOTIFYICONDATAW& data) {
  return icon.window->options.notify_icon(message, &data) != FALSE;
}

void remove_from_notification_area(const detail::IconState& icon) {
  NOTIFYICONDATAW data = notify_data(icon);
  (void)notify(icon, NIM_DELETE, data);
}

// Adds the icon as it is now and makes it speak version 4, under which a right click and the
// keyboard's context key both arrive as WM_CONTEXTMENU.
std::error_code add_to_notification_area(const detail::IconState& icon) {
  NOTIFYICONDATAW data = notify_data(icon);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = win32::kTrayNotifyMessage;
  data.hIcon = icon.icon.get();
  const std::wstring_view tip = cut_units(icon.tooltip, std::size(data.szTip) - 1);
  std::copy(tip.begin(), tip.end(), data.szTip);
  if (!notify(icon, NIM_ADD, data)) return failure();
  data.uVersion = NOTIFYICON_VERSION_4;
  if (!notify(icon, NIM_SETVERSION, data)) {
    const std::error_code error = failure();
    remove_from_notification_area(icon);
    return error;
  }
  return {};
}

// The icon as the shell shows it at `size`; the old one stays when the picture cannot be made.
SystemResult<void> redraw(detail::IconState& icon, std::uint32_t size) {
  auto made = win32::icon_from_picture(icon.draw(size));
  if (!made) return made.error();
  // The old icon is destroyed here, after the new one has taken its place.
  icon.icon = std::move(made).value();
  icon.size = size;
  return boost::outcome_v2::success();
}

void keep_retrying(HostWindow& window) {
  if (window.retrying) return;
  const auto every = static_cast<UINT>(std::clamp<std::chrono::milliseconds::rep>(
      window.options.retry_every.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  window.retrying = ::SetTimer(window.handle, kShellRetryTimer, every, nullptr) != 0;
}

// Adds the icon; one the shell refuses is tried again on the timer and when the taskbar
// announces itself.
void show(detail::IconState& icon) {
  icon.refusal = add_to_notification_area(icon);
  icon.shown = !icon.refusal;
  if (icon.shown) {
    icon.show_by.reset();
  } else {
    keep_retrying(*icon.window);
  }
}

void retry_refused(HostWindow& window) {
  bool waiting = false;
  for (detail::IconState* icon : window.icons) {
    if (icon->shown) continue;
    show(*icon);
    if (icon->shown) continue;
    waiting = true;
    if (icon->show_by && Clock::now() >= *icon->show_by) window.shell_failure = icon->refusal;
  }
  if (!waiting && window.retrying) {
    ::KillTimer(window.handle, kShellRetryTimer);
    window.retrying = false;
  }
}

// The taskbar has started, again or for the first time, or the display's scaling has changed:
// icons it may still hold are taken out and every icon is added anew at the size now asked for.
void add_all_again(HostWindow& window) {
  const std::uint32_t size = window.options.icon_size(window.handle);
  for (detail::IconState* icon : window.icons) {
    if (icon->size != size) (void)redraw(*icon, size);
    remove_from_notification_area(*icon);
    show(*icon);
  }
}

void show_menu(HostWindow& window, UINT icon_number, POINT anchor) {
  const auto found = std::find_if(window.icons.begin(), window.icons.end(),
                                  [&](const auto* icon) { return icon->number == icon_number; });
  if (found == window.icons.end()) return;
  // Keeps the icon's menu alive even if a click in it removes the icon.
  const std::shared_ptr<detail::MenuState> menu = (*found)->menu;
  // Without the foreground the menu would stay open when the user clicks elsewhere, and
  // without the posted message it would close only at the second click.
  ::SetForegroundWindow(window.handle);
  const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  ::TrackPopupMenuEx(menu->menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, anchor.x, anchor.y,
                     window.handle, nullptr);
  ::PostMessageW(window.handle, WM_NULL, 0, 0);
}

// A click on an item shown by one of the window's icons reaches the handler; one on a disabled
// or unknown item cannot come from a real menu and is dropped.
void on_command(HostWindow& window, MenuItemId id) {
  std::function<void(MenuItemId)> handler;
  {
    std::lock_guard lock(host().mutex);
    const bool shown = std::any_of(window.icons.begin(), window.icons.end(), [&](auto* icon) {
      const MenuEntry* entry = find_entry(*icon->menu, id);
      return entry != nullptr && entry->enabled;
    });
    if (!shown) return;
    handler = host().menu_handler;
  }
  // Outside the lock: the handler may touch the menu itself.
  if (handler) handler(id);
}

LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* window = reinterpret_cast<HostWindow*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
  if (window == nullptr) return ::DefWindowProcW(handle, message, wparam, lparam);
  const Busy busy(*window);
  if (message == win32::kTrayNotifyMessage) {
    if (LOWORD(lparam) == WM_CONTEXTMENU) {
      show_menu(*window, HIWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
    }
    return 0;
  }
  if (message == taskbar_created_message()) {
    add_all_again(*window);
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      // Menus send 0 in the high word and no control.
      if (HIWORD(wparam) == 0 && lparam == 0) on_command(*window, LOWORD(wparam));
      return 0;
    case WM_TIMER:
      if (wparam == kShellRetryTimer) retry_refused(*window);
      return 0;
    // Sent by taskkill without /F, installers and updaters: the tray quits as from its menu
    // instead of losing its window and running on without a way to quit it.
    case WM_CLOSE:
      window->close_requested = true;
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session may end as soon as this returns: the way out is taken before the answer,
      // unless the message came while our own code waited (it would pull the icons and their
      // state from under that code); then the run ends once that code has returned.
      if (wparam != 0 && !window->session_ended) {
        window->session_ended = true;
        if (window->busy == 1) {
          if (const auto work = std::exchange(window->at_session_end, {})) work();
        }
      }
      return 0;
    case kWakeMessage:
      return 0;
    default:
      return ::DefWindowProcW(handle, message, wparam, lparam);
  }
}

SystemResult<void> register_window_class() {
  static std::once_flag once;
  static DWORD error = ERROR_SUCCESS;
  std::call_once(once, [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = win32::kTrayWindowClass;
    if (::RegisterClassExW(&window_class) == 0) error = ::GetLastError();
  });
  if (error != ERROR_SUCCESS)
    return std::error_code(static_cast<int>(error), std::system_category());
  return boost::outcome_v2::success();
}

// Hands the waiting clicks to the handler; false once it asks to exit.
bool deliver_clicks(detail::LoopState& loop, const TrayEventHandler& handler,
                    LoopControl& control) {
  std::deque<MenuItemId> clicks;
  {
    std::lock_guard lock(loop.mutex);
    clicks.swap(loop.clicks);
  }
  for (const MenuItemId item : clicks) {
    handler(TrayEvent{.kind = TrayEvent::Kind::menu_click, .item = item}, control);
    if (control.exit_requested()) return false;
  }
  return true;
}

}  // namespace

SystemResult<void> MenuItem::set_text(std::string_view text) {
  std::lock_guard lock(host().mutex);
  if (find_entry(*menu_, id_) == nullptr) return invalid_argument();
  std::wstring shown = menu_text(text);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = shown.data();
  if (!::SetMenuItemInfoW(menu_->menu, id_, FALSE, &info)) return failure();
  return boost::outcome_v2::success();
}

SystemResult<void> MenuItem::set_enabled(bool enabled) {
  std::lock_guard lock(host().mutex);
  MenuEntry* entry = find_entry(*menu_, id_);
  if (entry == nullptr) return invalid_argument();
  if (::EnableMenuItem(menu_->menu, id_, UINT{MF_BYCOMMAND} | enabled_flag(enabled)) ==
      static_cast<BOOL>(-1)) {
    return failure();
  }
  entry->enabled = enabled;
  return boost::outcome_v2::success();
}

SystemResult<TrayMenu> TrayMenu::create() {
  const HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return failure();
  return TrayMenu(std::make_shared<detail::MenuState>(menu));
}

SystemResult<MenuItem> TrayMenu::append_item(std::string_view text, bool enabled) {
  if (!state_) return invalid_argument();
  std::lock_guard lock(host().mutex);
  if (host().last_id == kLastMenuItemId) return std::make_error_code(std::errc::value_too_large);
  const MenuItemId id = host().last_id + 1;
  const UINT flags = UINT{MF_STRING} | enabled_flag(enabled);
  if (!::AppendMenuW(state_->menu, flags, id, menu_text(text).c_str())) return failure();
  host().last_id = id;
  state_->entries.push_back({.id = id, .enabled = enabled});
  return MenuItem(state_, id);
}

SystemResult<void> TrayMenu::append_separator() {
  if (!state_) return invalid_argument();
  std::lock_guard lock(host().mutex);
  if (!::AppendMenuW(state_->menu, MF_SEPARATOR, 0, nullptr)) return failure();
  state_->entries.push_back({.id = 0, .enabled = false});
  return boost::outcome_v2::success();
}

// The icon goes on the window of the loop made last, on that loop's thread.
SystemResult<TrayIcon> TrayIcon::create(std::string_view tooltip, TrayMenu menu,
                                        TrayPictureSource picture) {
  if (!menu.state_ || !picture) return invalid_argument();
  std::shared_ptr<HostWindow> window;
  {
    std::lock_guard lock(host().mutex);
    window = host().window.lock();
  }
  if (!window) return std::error_code(ERROR_INVALID_WINDOW_HANDLE, std::system_category());
  auto state = std::make_unique<detail::IconState>(
      detail::IconState{.window = window,
                        .number = window->last_icon_number + 1,
                        .tooltip = widen(tooltip),
                        .draw = std::move(picture),
                        .size = 0,
                        .icon = nullptr,
                        .menu = std::move(menu.state_),
                        .shown = false,
                        .show_by = Clock::now() + window->options.shell_wait,
                        .refusal = {}});
  if (auto drawn = redraw(*state, window->options.icon_size(window->handle)); !drawn) {
    return drawn.error();
  }
  window->last_icon_number = state->number;
  window->icons.push_back(state.get());
  show(*state);
  return TrayIcon(std::move(state));
}

TrayIcon::TrayIcon(std::unique_ptr<detail::IconState> state) : state_(std::move(state)) {}
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;

TrayIcon& TrayIcon::operator=(TrayIcon&& other) noexcept {
  if (this != &other) {
    TrayIcon removed(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

TrayIcon::~TrayIcon() {
  if (!state_) return;
  if (state_->shown) remove_from_notification_area(*state_);
  std::erase(state_->window->icons, state_.get());
}

// A change the shell refuses is still kept: the icon is added as it should be when the taskbar
// comes back.
SystemResult<void> TrayIcon::set_tooltip(std::string_view tooltip) {
  state_->tooltip = widen(tooltip);
  NOTIFYICONDATAW data = notify_data(*state_);
  data.uFlags = NIF_TIP | NIF_SHOWTIP;
  const std::wstring_view tip = cut_units(state_->tooltip, std::size(data.szTip) - 1);
  std::copy(tip.begin(), tip.end(), data.szTip);
  if (!notify(*state_, NIM_MODIFY, data)) return failure();
  return boost::outcome_v2::success();
}

// A picture that cannot be drawn leaves the old one, and the old way to draw it.
SystemResult<void> TrayIcon::set_picture(TrayPictureSource picture) {
  if (!picture) return invalid_argument();
  TrayPictureSource previous = std::exchange(state_->draw, std::move(picture));
  HostWindow& window = *state_->window;
  if (auto drawn = redraw(*state_, window.options.icon_size(window.handle)); !drawn) {
    state_->draw = std::move(previous);
    return drawn.error();
  }
  NOTIFYICONDATAW data = notify_data(*state_);
  data.uFlags = NIF_ICON | NIF_SHOWTIP;
  data.hIcon = state_->icon.get();
  if (!notify(*state_, NIM_MODIFY, data)) return failure();
  return boost::outcome_v2::success();
}

namespace win32 {

std::uint32_t small_icon_size(HWND window) {
  const int size = ::GetSystemMetricsForDpi(SM_CXSMICON, ::GetDpiForWindow(window));
  return size > 0 ? static_cast<std::uint32_t>(size) : 16;
}

void set_tray_host_options(TrayHostOptions options) {
  std::lock_guard lock(host().mutex);
  host().options = std::move(options);
}

}  // namespace win32

void set_menu_event_handler(std::function<void(MenuItemId)> handler) {
  std::function<void(MenuItemId)> previous;
  std::lock_guard lock(host().mutex);
  previous = std::exchange(host().menu_handler, std::move(handler));
}

bool EventLoopProxy::send_menu_click(MenuItemId item) const {
  const std::shared_ptr<detail::LoopState> loop = loop_.lock();
  if (!loop) return false;
  {
    std::lock_guard lock(loop->mutex);
    loop->clicks.push_back(item);
  }
  // A full message queue still leaves the click queued for the next wake-up.
  ::PostMessageW(loop->window->handle, kWakeMessage, 0, 0);
  return true;
}

// A top-level window that is never shown, not a message-only one: only top-level windows hear
// the taskbar's restart and the end of the session.
SystemResult<EventLoop> EventLoop::create() {
  if (auto registered = register_window_class(); !registered) return registered.error();
  (void)taskbar_created_message();
  const HWND handle =
      ::CreateWindowExW(WS_EX_TOOLWINDOW, win32::kTrayWindowClass, L"Vellumar", WS_POPUP, 0, 0, 0,
                        0, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (handle == nullptr) return failure();
  // An elevated tray would not hear the taskbar's announcement from the user's unelevated shell.
  (void)::ChangeWindowMessageFilterEx(handle, taskbar_created_message(), MSGFLT_ALLOW, nullptr);
  std::shared_ptr<HostWindow> window;
  {
    std::lock_guard lock(host().mutex);
    window = std::make_shared<HostWindow>(handle, ::GetCurrentThreadId(), host().options);
    host().window = window;
  }
  ::SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
  auto state = std::make_shared<detail::LoopState>();
  state->window = std::move(window);
  return EventLoop(std::move(state));
}

SystemResult<void> EventLoop::run(const TrayEventHandler& handler,
                                  const std::function<void()>& at_session_end) {
  HostWindow& window = *state_->window;
  window.at_session_end = at_session_end;
  // Never called once the run is over.
  struct Forget {
    HostWindow& window;
    ~Forget() { window.at_session_end = nullptr; }
  } const forget{window};
  // The handler runs marked busy: the shell calls in it take messages sent to the window.
  const auto call = [&](const auto& deliver) {
    const Busy busy(window);
    return deliver();
  };
  LoopControl control;
  call([&] { handler(TrayEvent{.kind = TrayEvent::Kind::started}, control); });
  const HANDLE quit = quit_signal_event();
  const DWORD count = quit != nullptr ? 1 : 0;
  while (!control.exit_requested()) {
    DWORD timeout = INFINITE;
    if (const auto wake_at = control.wake_at()) {
      const auto left = *wake_at - std::chrono::steady_clock::now();
      // Rounded up, so the wake-up never comes before its time.
      using Rep = std::chrono::milliseconds::rep;
      timeout = static_cast<DWORD>(std::clamp<Rep>(
          std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, Rep{INFINITE - 1}));
    }
    const DWORD waited =
        ::MsgWaitForMultipleObjectsEx(count, &quit, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (waited == WAIT_FAILED) return last_system_error();
    if (count == 1 && waited == WAIT_OBJECT_0) return boost::outcome_v2::success();

    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return boost::outcome_v2::success();
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (window.session_ended || window.close_requested) return boost::outcome_v2::success();
    if (window.shell_failure) return window.shell_failure;
    if (!call([&] { return deliver_clicks(*state_, handler, control); })) break;

    // One wake-up per request; the handler asks for the next one.
    if (const auto wake_at = control.wake_at();
        wake_at && std::chrono::steady_clock::now() >= *wake_at) {
      control = LoopControl{};
      call([&] { handler(TrayEvent{.kind = TrayEvent::Kind::woken}, control); });
    }
  }
  return boost::outcome_v2::success();
}

}  // namespace vellumar::tray::platform
