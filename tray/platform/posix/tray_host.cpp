// The headless tray host: icon, tooltip and menu live in memory, where tests read them back and
// click items. The event loop waits in poll() for cross-thread wake-ups and quit signals.

#include "tray/platform/tray_host.hpp"
#include "tray/platform/headless_tray.hpp"
#include "tray/platform/posix/quit_signal.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace vellumar::tray::platform {

namespace detail {

// Shared by the menu, its item handles and the icon that takes it, so items can still be changed
// after the menu has moved into an icon.
struct MenuState {
  std::vector<headless::MenuEntry> entries;  // guarded by the host's mutex
};

struct IconState {
  std::string tooltip;
  TrayPicture picture;
  std::shared_ptr<MenuState> menu;
};

// Held by shared pointer: a proxy sending a click locks its own reference, so the eventfd cannot
// be closed halfway through the write.
struct LoopState {
  LoopState(const LoopState&) = delete;
  LoopState& operator=(const LoopState&) = delete;
  explicit LoopState(int descriptor) : wake(descriptor) {}
  ~LoopState() { ::close(wake); }

  const int wake;  // eventfd, readable while clicks wait
  std::mutex mutex;
  std::deque<MenuItemId> clicks;  // guarded by mutex
};

}  // namespace detail

namespace {

// Everything shown, for every thread that reads or clicks it.
struct Host {
  std::mutex mutex;
  // Not owned: a TrayIcon holds its state and takes the pointer out of here before that state is
  // freed.
  std::vector<detail::IconState*> icons;  // in order of making
  std::function<void(MenuItemId)> menu_handler;
  // One counter for the items of all menus, raised before use, so ids start at 1, apart from the 0
  // that separators carry.
  MenuItemId last_id = 0;
};

Host& host() {
  static Host instance;
  return instance;
}

std::error_code invalid_argument() {
  return std::make_error_code(std::errc::invalid_argument);
}

// Four bytes per pixel, so 16 by 16 needs exactly 1024; widening the first factor makes the whole
// product std::size_t.
bool valid(const TrayPicture& picture) {
  return picture.width > 0 && picture.height > 0 &&
         picture.rgba.size() == std::size_t{picture.width} * picture.height * 4;
}

// The caller must hold the host's mutex for as long as it uses the pointer, since an append may
// move the entries.
headless::MenuEntry* find_entry(detail::MenuState& menu, MenuItemId id) {
  for (headless::MenuEntry& entry : menu.entries) {
    if (!entry.separator && entry.id == id) return &entry;
  }
  return nullptr;
}

// Needs a non-blocking descriptor: the loop ends when a read finds nothing, where a blocking one
// would hang. One read empties an eventfd; the quit pipe may take several.
void drain(int descriptor) {
  std::array<char, 64> buffer{};
  while (::read(descriptor, buffer.data(), buffer.size()) > 0) {
  }
}

}  // namespace

SystemResult<void> MenuItem::set_text(std::string_view text) {
  std::lock_guard lock(host().mutex);
  headless::MenuEntry* entry = find_entry(*menu_, id_);
  if (entry == nullptr) return invalid_argument();
  entry->text = text;
  return boost::outcome_v2::success();
}

SystemResult<void> MenuItem::set_enabled(bool enabled) {
  std::lock_guard lock(host().mutex);
  headless::MenuEntry* entry = find_entry(*menu_, id_);
  if (entry == nullptr) return invalid_argument();
  entry->enabled = enabled;
  return boost::outcome_v2::success();
}

SystemResult<TrayMenu> TrayMenu::create() {
  return TrayMenu(std::make_shared<detail::MenuState>());
}

SystemResult<MenuItem> TrayMenu::append_item(std::string_view text, bool enabled) {
  if (!state_) return invalid_argument();
  std::lock_guard lock(host().mutex);
  const MenuItemId id = ++host().last_id;
  state_->entries.push_back(
      {.id = id, .text = std::string(text), .enabled = enabled, .separator = false});
  return MenuItem(state_, id);
}

SystemResult<void> TrayMenu::append_separator() {
  if (!state_) return invalid_argument();
  std::lock_guard lock(host().mutex);
  state_->entries.push_back({.id = 0, .text = {}, .enabled = false, .separator = true});
  return boost::outcome_v2::success();
}

SystemResult<TrayIcon> TrayIcon::create(std::string_view tooltip, TrayMenu menu,
                                        TrayPictureSource draw) {
  if (!menu.state_ || !draw) return invalid_argument();
  // Drawn and checked before the lock is taken, so a slow draw holds up nobody and a bad picture
  // registers nothing.
  TrayPicture picture = draw(headless::kIconSize);
  if (!valid(picture)) return invalid_argument();
  auto state = std::make_unique<detail::IconState>(
      detail::IconState{std::string(tooltip), std::move(picture), std::move(menu.state_)});
  std::lock_guard lock(host().mutex);
  host().icons.push_back(state.get());
  return TrayIcon(std::move(state));
}

TrayIcon::TrayIcon(std::unique_ptr<detail::IconState> state) : state_(std::move(state)) {}
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;

TrayIcon& TrayIcon::operator=(TrayIcon&& other) noexcept {
  if (this != &other) {
    // The old state moves into a local whose destructor unregisters it. The adopted state keeps
    // its address, so its entry in the host's list stays right.
    TrayIcon removed(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

TrayIcon::~TrayIcon() {
  if (!state_) return;
  std::lock_guard lock(host().mutex);
  std::erase(host().icons, state_.get());
}

SystemResult<void> TrayIcon::set_tooltip(std::string_view tooltip) {
  std::lock_guard lock(host().mutex);
  state_->tooltip = tooltip;
  return boost::outcome_v2::success();
}

SystemResult<void> TrayIcon::set_picture(TrayPictureSource draw) {
  if (!draw) return invalid_argument();
  TrayPicture picture = draw(headless::kIconSize);
  if (!valid(picture)) return invalid_argument();
  std::lock_guard lock(host().mutex);
  state_->picture = std::move(picture);
  return boost::outcome_v2::success();
}

void set_menu_event_handler(std::function<void(MenuItemId)> handler) {
  // Declared before the lock, so the old handler is destroyed after the mutex is released;
  // something it captured could otherwise call back here and deadlock.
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
  // Queued first, signalled second, so a woken loop finds the click. Writes add up in the counter:
  // three clicks may cause one wake-up that delivers all three.
  const std::uint64_t one = 1;
  (void)!::write(loop->wake, &one, sizeof one);
  return true;
}

SystemResult<EventLoop> EventLoop::create() {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return last_system_error();
  return EventLoop(std::make_shared<detail::LoopState>(wake));
}

// No session ends under the loop here: a quit signal ends it like "Quit".
SystemResult<void> EventLoop::run(const TrayEventHandler& handler,
                                  const std::function<void()>& /*at_session_end*/) {
  LoopControl control;
  handler(TrayEvent{.kind = TrayEvent::Kind::started}, control);
  // Read once, after the started event: catch_quit_signals must have run by now, or this run does
  // not watch the pipe.
  const int quit = quit_signal_descriptor();
  while (!control.exit_requested()) {
    // No limit unless a wake-up is asked for. With 0.4 ms left the wait is 1 ms; a time already
    // past gives 0.
    int timeout = -1;
    if (const auto wake_at = control.wake_at()) {
      const auto left = *wake_at - std::chrono::steady_clock::now();
      // Rounded up, so the wake-up never comes before its time.
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(
          0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    std::array<pollfd, 2> watched{pollfd{state_->wake, POLLIN, 0}, pollfd{quit, POLLIN, 0}};
    const nfds_t count = quit >= 0 ? 2 : 1;
    const int ready = ::poll(watched.data(), count, timeout);
    if (ready < 0) {
      // poll is not restarted after a signal handler, even with SA_RESTART; another round works
      // out the time left afresh.
      if (errno == EINTR) continue;
      return last_system_error();
    }
    // Quit comes before waiting clicks, which are not delivered. Emptying the pipe keeps this
    // request from also ending a later run.
    if (count == 2 && watched[1].revents != 0) {
      drain(quit);
      return boost::outcome_v2::success();
    }
    if (ready == 0) {
      // One wake-up per request; the handler asks for the next one.
      control = LoopControl{};
      handler(TrayEvent{.kind = TrayEvent::Kind::woken}, control);
      continue;
    }
    // Drained before the queue is taken: a click arriving in between signals again and costs at
    // most an empty round. The other way round, its signal could be swallowed while it still waits
    // in the queue.
    drain(state_->wake);
    std::deque<MenuItemId> clicks;
    {
      std::lock_guard lock(state_->mutex);
      clicks.swap(state_->clicks);
    }
    // The control is not reset here, so a wake-up asked for earlier stays due after clicks. An
    // exit drops the rest of the batch.
    for (const MenuItemId item : clicks) {
      handler(TrayEvent{.kind = TrayEvent::Kind::menu_click, .item = item}, control);
      if (control.exit_requested()) break;
    }
  }
  return boost::outcome_v2::success();
}

namespace headless {

std::optional<TrayView> shown_tray() {
  std::lock_guard lock(host().mutex);
  if (host().icons.empty()) return std::nullopt;
  const detail::IconState& icon = *host().icons.back();
  return TrayView{.tooltip = icon.tooltip, .picture = icon.picture, .menu = icon.menu->entries};
}

// Picks the first item with exactly this text in the newest icon's menu; if that one is disabled
// the answer is false, even when a later twin is enabled. True does not mean that a handler was
// set.
bool click(std::string_view text) {
  std::function<void(MenuItemId)> handler;
  MenuItemId id = 0;
  {
    std::lock_guard lock(host().mutex);
    if (host().icons.empty()) return false;
    const auto& entries = host().icons.back()->menu->entries;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const MenuEntry& entry) {
      return !entry.separator && entry.text == text;
    });
    if (found == entries.end() || !found->enabled) return false;
    id = found->id;
    // A copy, so replacing the handler during the call cannot destroy the one running.
    handler = host().menu_handler;
  }
  // Outside the lock: the handler may touch the menu itself.
  if (handler) handler(id);
  return true;
}

}  // namespace headless

}  // namespace vellumar::tray::platform
