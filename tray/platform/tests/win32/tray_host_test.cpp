// The Windows tray host under a real window manager: the loop, the hidden window's messages as
// the shell and the menus send them, and the icon as the shell reports it.

#include "tray/platform/tray_host.hpp"
#include "tests/support/case_name.hpp"

#include "tray/platform/win32/tray_host_options.hpp"
#include "tray/platform/win32/tray_window.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vellumar::tray::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One colour at whatever size is asked for.
TrayPictureSource solid_picture(std::uint8_t red) {
  return [red](std::uint32_t size) {
    TrayPicture picture{.width = size,
                        .height = size,
                        .rgba = std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
    for (std::size_t at = 0; at < picture.rgba.size(); at += 4) {
      picture.rgba[at] = red;
      picture.rgba[at + 3] = 255;
    }
    return picture;
  };
}

// The first window of `class_name` that this thread owns (other test programs may run their
// own tray windows at the same time).
HWND own_window(const wchar_t* class_name) {
  struct Search {
    const wchar_t* class_name;
    HWND found;
  } search{class_name, nullptr};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM context) -> BOOL {
        auto& wanted = *reinterpret_cast<Search*>(context);
        std::wstring name(64, L'\0');
        name.resize(static_cast<std::size_t>(
            ::GetClassNameW(window, name.data(), static_cast<int>(name.size()))));
        if (name != wanted.class_name) return TRUE;
        wanted.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND tray_window() {
  return own_window(win32::kTrayWindowClass);
}

// Whether the shell holds icon `number` of the window: it refuses to change an icon it does not
// hold. The change is none: the same callback message again.
bool shell_has_icon(HWND window, UINT number) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = number;
  data.uFlags = NIF_MESSAGE;
  data.uCallbackMessage = win32::kTrayNotifyMessage;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The menu handler is process-wide; every test leaves it unregistered.
class TrayHostTest : public ::testing::Test {
 protected:
  void TearDown() override { set_menu_event_handler({}); }
};

// What else ends a run: a quit message, or the end of the session (but not an end that another
// program called off).
struct EndCase {
  const char* name;
  std::function<void(HWND)> post;
  bool ends;
};

class LoopEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(LoopEnd, EndsTheRunBeforeItsWakeUpOrNot) {
  EventLoop loop = EventLoop::create().value();
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  std::vector<TrayEvent::Kind> kinds;
  ASSERT_TRUE(loop.run([&](const TrayEvent& event, LoopControl& control) {
    kinds.push_back(event.kind);
    if (event.kind == TrayEvent::Kind::started) {
      GetParam().post(window);
      control.wait_until(Clock::now() + 300ms);
    } else {
      control.exit();
    }
  }));
  const std::vector<TrayEvent::Kind> started_only{TrayEvent::Kind::started};
  const std::vector<TrayEvent::Kind> woken_too{TrayEvent::Kind::started, TrayEvent::Kind::woken};
  EXPECT_EQ(kinds, GetParam().ends ? started_only : woken_too);
  EXPECT_TRUE(::IsWindow(window)) << "the icons' window is gone before they are removed";
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LoopEnd,
    ::testing::Values(
        EndCase{.name = "QuitMessage", .post = [](HWND) { ::PostQuitMessage(0); }, .ends = true},
        EndCase{.name = "SessionEnds",
                .post = [](HWND window) { ::PostMessageW(window, WM_ENDSESSION, TRUE, 0); },
                .ends = true},
        EndCase{.name = "CloseRequest",
                .post = [](HWND window) { ::PostMessageW(window, WM_CLOSE, 0, 0); },
                .ends = true},
        EndCase{.name = "SessionEndCalledOff",
                .post = [](HWND window) { ::PostMessageW(window, WM_ENDSESSION, FALSE, 0); },
                .ends = false},
        EndCase{.name = "SessionEndAsked",
                .post =
                    [](HWND window) {
                      EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
                    },
                .ends = false}),
    test_support::case_name);

// A run that the end of the session ends: at its start the handler lets the system's side end
// the session from another thread, waiting for answers as the system does; the work of the way
// out is counted.
class SessionEndTest : public TrayHostTest {
 protected:
  void run_with(const std::function<void()>& at_start) {
    loop_.emplace(EventLoop::create().value());
    window_ = tray_window();
    ASSERT_NE(window_, nullptr);
    std::vector<TrayEvent::Kind> kinds;
    ASSERT_TRUE(loop_->run(
        [&](const TrayEvent& event, LoopControl& control) {
          kinds.push_back(event.kind);
          control.wait_until(Clock::now() + 10s);  // a bound, should the end not come
          if (event.kind == TrayEvent::Kind::started) {
            at_start();
          } else {
            control.exit();
          }
        },
        [this] { ++work_done_; }));
    if (system_.joinable()) system_.join();
    EXPECT_EQ(kinds, std::vector<TrayEvent::Kind>{TrayEvent::Kind::started})
        << "the end of the session did not end the run";
  }

  std::optional<EventLoop> loop_;
  HWND window_ = nullptr;
  std::atomic<int> work_done_{0};
  std::thread system_;
};

// The session may end as soon as the tray answers WM_ENDSESSION: the work of the way out is
// done before the answer, once, and only for an end that is not called off.
TEST_F(SessionEndTest, WorkOfTheWayOutIsDoneBeforeTheAnswer) {
  std::vector<int> done_at_answers;
  run_with([&] {
    system_ = std::thread([&] {
      for (const WPARAM ending : {WPARAM{FALSE}, WPARAM{TRUE}}) {
        ::SendMessageW(window_, WM_ENDSESSION, ending, 0);
        done_at_answers.push_back(work_done_);
      }
    });
  });
  EXPECT_EQ(done_at_answers, (std::vector<int>{0, 1}));
  ::SendMessageW(window_, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(work_done_, 1) << "the work was done twice";
}

// An end of the session that comes while the handler waits for the shell (which takes the
// messages sent meanwhile) cannot take the way out under it: the run ends after the handler, and
// the caller does the work.
TEST_F(SessionEndTest, EndDuringTheHandlerEndsTheRunAfterIt) {
  run_with([&] {
    std::atomic<bool> answered{false};
    system_ = std::thread([&] {
      ::SendMessageW(window_, WM_ENDSESSION, TRUE, 0);
      answered = true;
    });
    // Takes sent messages, as a shell call does while it waits for its answer.
    const auto give_up = Clock::now() + 10s;
    MSG message{};
    while (!answered && Clock::now() < give_up) {
      ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
      ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    system_.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(work_done_, 0) << "the way out was taken under the handler";
  });
  EXPECT_EQ(work_done_, 0);
}

// Clicks as the menu reports them, WM_COMMAND with the item's id, passed into the loop the way
// the tray does it.
TEST_F(TrayHostTest, MenuCommandsReachTheLoopOnlyForEnabledItemsOfTheShownMenu) {
  EventLoop loop = EventLoop::create().value();
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  set_menu_event_handler([proxy = loop.proxy()](MenuItemId id) { proxy.send_menu_click(id); });

  TrayMenu menu = TrayMenu::create().value();
  MenuItem status = menu.append_item("Waiting", false).value();
  ASSERT_TRUE(menu.append_separator());
  MenuItem open = menu.append_item("Open", true).value();
  MenuItem quit = menu.append_item("Quit", true).value();
  // Numbered in the order of appending; separators take no number.
  EXPECT_EQ(open.id(), status.id() + 1);
  EXPECT_EQ(quit.id(), open.id() + 1);
  // A menu that is not shown by any icon hears no clicks.
  TrayMenu hidden = TrayMenu::create().value();
  MenuItem unshown = hidden.append_item("Elsewhere", true).value();

  const auto click = [window](MenuItemId id) {
    ASSERT_TRUE(::PostMessageW(window, WM_COMMAND, id, 0));
  };
  std::optional<TrayIcon> icon;
  std::vector<MenuItemId> clicked;
  ASSERT_TRUE(loop.run([&](const TrayEvent& event, LoopControl& control) {
    control.wait_until(Clock::now() + 10s);  // a bound, should the clicks get lost
    if (event.kind == TrayEvent::Kind::started) {
      icon.emplace(TrayIcon::create("Tip", std::move(menu), solid_picture(1)).value());
      click(status.id());
      click(unshown.id());
      click(quit.id() + 100);
      click(open.id());
      return;
    }
    if (event.kind != TrayEvent::Kind::menu_click) {
      ADD_FAILURE() << "the clicks did not come";
      control.exit();
      return;
    }
    clicked.push_back(event.item);
    if (event.item == open.id()) {
      // Renamed and enabled, it keeps its id.
      ASSERT_TRUE(status.set_text("Ready"));
      ASSERT_TRUE(status.set_enabled(true));
      click(status.id());
      ASSERT_TRUE(open.set_enabled(false));
      click(open.id());
      click(quit.id());
    } else if (event.item == quit.id()) {
      control.exit();
    }
  }));
  EXPECT_EQ(clicked, (std::vector<MenuItemId>{open.id(), status.id(), quit.id()}));
}

// What the popup menu showed, read while it was open.
struct ShownMenu {
  std::vector<std::wstring> texts;  // empty for a separator
  std::vector<MenuItemId> ids;
  std::vector<bool> grayed;
};

std::optional<ShownMenu> shown_menu;
// The item to choose in the open menu, or 0 to close it.
MenuItemId item_to_choose = 0;
int menu_ticks = 0;

// Runs inside the menu's own message loop, as a user at the keyboard would: reads the open menu,
// then moves down to the item to choose and presses Enter, or presses Escape. Gives up after a
// few seconds, so a menu that ignores the keys cannot hang the test.
void CALLBACK use_open_menu(HWND, UINT, UINT_PTR, DWORD) {
  if (++menu_ticks > 100) {
    ::EndMenu();
    return;
  }
  const HWND popup = own_window(L"#32768");
  if (popup == nullptr || !::IsWindowVisible(popup)) return;
  const auto menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
  if (!shown_menu) {
    ShownMenu seen;
    for (int at = 0; at < ::GetMenuItemCount(menu); ++at) {
      const auto position = static_cast<UINT>(at);
      const UINT state = ::GetMenuState(menu, position, MF_BYPOSITION);
      std::wstring text(128, L'\0');
      text.resize(static_cast<std::size_t>(::GetMenuStringW(
          menu, position, text.data(), static_cast<int>(text.size()), MF_BYPOSITION)));
      const bool separator = (state & MF_SEPARATOR) != 0;
      seen.texts.push_back(separator ? L"" : text);
      seen.ids.push_back(static_cast<MenuItemId>(::GetMenuItemID(menu, at)));
      seen.grayed.push_back(!separator && (state & MF_GRAYED) != 0);
    }
    shown_menu = seen;
  }
  WPARAM key = VK_ESCAPE;
  if (item_to_choose != 0) {
    const bool highlighted = (::GetMenuState(menu, item_to_choose, MF_BYCOMMAND) & MF_HILITE) != 0;
    key = highlighted ? VK_RETURN : VK_DOWN;
  }
  ::PostMessageW(popup, WM_KEYDOWN, key, 0);
}

// Opens the icon's menu as the shell does on a right click and uses it; returns once it has
// closed.
void right_click(HWND window, UINT event, UINT icon, MenuItemId choose) {
  shown_menu.reset();
  item_to_choose = choose;
  menu_ticks = 0;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, use_open_menu);
  ASSERT_NE(timer, 0u);
  ::SendMessageW(window, win32::kTrayNotifyMessage, MAKEWPARAM(100, 100), MAKELPARAM(event, icon));
  ::KillTimer(nullptr, timer);
  EXPECT_LE(menu_ticks, 100) << "the menu did not follow the keys";
}

// The callback message as the shell sends it under version 4 of its protocol: the event and the
// icon's number in lParam, the anchor in wParam.
struct NotifyCase {
  const char* name;
  UINT event;
  UINT icon;
  bool opens;
};

class PopupMenu : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(PopupMenu, OpensOnTheContextMenuEventOfAnIconWithItsItems) {
  EventLoop loop = EventLoop::create().value();
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  TrayMenu menu = TrayMenu::create().value();
  MenuItem status = menu.append_item("Waiting", false).value();
  ASSERT_TRUE(menu.append_separator());
  MenuItem open = menu.append_item("Open", true).value();
  TrayIcon icon = TrayIcon::create("Tip", std::move(menu), solid_picture(1)).value();
  ASSERT_TRUE(status.set_text("Ready & set"));
  ASSERT_TRUE(open.set_enabled(false));
  ASSERT_TRUE(status.set_enabled(true));

  right_click(window, GetParam().event, GetParam().icon, 0);

  if (!GetParam().opens) {
    EXPECT_FALSE(shown_menu);
    return;
  }
  ASSERT_TRUE(shown_menu);
  // "&" would underline the next letter; it is shown as itself.
  EXPECT_EQ(shown_menu->texts, (std::vector<std::wstring>{L"Ready && set", L"", L"Open"}));
  EXPECT_EQ(shown_menu->ids, (std::vector<MenuItemId>{status.id(), 0, open.id()}));
  EXPECT_EQ(shown_menu->grayed, (std::vector<bool>{false, false, true}));
}

INSTANTIATE_TEST_SUITE_P(
    Events, PopupMenu,
    ::testing::Values(
        NotifyCase{.name = "ContextMenu", .event = WM_CONTEXTMENU, .icon = 1, .opens = true},
        NotifyCase{.name = "OtherIcon", .event = WM_CONTEXTMENU, .icon = 2, .opens = false},
        NotifyCase{.name = "LeftClick", .event = WM_LBUTTONUP, .icon = 1, .opens = false},
        NotifyCase{.name = "MouseOver", .event = WM_MOUSEMOVE, .icon = 1, .opens = false}),
    test_support::case_name);

// The whole road of a click: the menu sends WM_COMMAND, the handler passes the item into the
// loop.
TEST_F(TrayHostTest, ItemChosenInTheOpenMenuReachesTheLoop) {
  EventLoop loop = EventLoop::create().value();
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  set_menu_event_handler([proxy = loop.proxy()](MenuItemId id) { proxy.send_menu_click(id); });
  TrayMenu menu = TrayMenu::create().value();
  ASSERT_TRUE(menu.append_item("Waiting", false));
  ASSERT_TRUE(menu.append_separator());
  ASSERT_TRUE(menu.append_item("Open", true));
  MenuItem quit = menu.append_item("Quit", true).value();
  std::optional<TrayIcon> icon;
  std::vector<MenuItemId> clicked;
  ASSERT_TRUE(loop.run([&](const TrayEvent& event, LoopControl& control) {
    if (event.kind == TrayEvent::Kind::started) {
      icon.emplace(TrayIcon::create("Tip", std::move(menu), solid_picture(1)).value());
      right_click(window, WM_CONTEXTMENU, 1, quit.id());
      control.wait_until(Clock::now() + 10s);  // a bound, should the click get lost
      return;
    }
    if (event.kind == TrayEvent::Kind::menu_click) clicked.push_back(event.item);
    control.exit();
  }));
  EXPECT_EQ(clicked, std::vector<MenuItemId>{quit.id()});
}

TEST_F(TrayHostTest, IconIsAddedChangedAndRemovedInTheShell) {
  EventLoop loop = EventLoop::create().value();
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(shell_has_icon(window, 1));
  {
    TrayIcon icon = TrayIcon::create("Tip", TrayMenu::create().value(), solid_picture(1)).value();
    EXPECT_TRUE(shell_has_icon(window, 1));
    EXPECT_TRUE(icon.set_tooltip("Tip - Ready"));
    // Longer than the shell takes, cut inside a surrogate pair's reach.
    std::string long_tip(126, 'x');
    for (int i = 0; i < 10; ++i) long_tip += "\xF0\x9F\x98\x80";  // U+1F600
    EXPECT_TRUE(icon.set_tooltip(long_tip));
    EXPECT_TRUE(icon.set_picture(solid_picture(2)));

    // A picture whose bytes do not match its size is refused; the icon stays.
    const TrayPictureSource broken = [](std::uint32_t size) {
      TrayPicture picture = solid_picture(3)(size);
      picture.rgba.pop_back();
      return picture;
    };
    EXPECT_FALSE(icon.set_picture(broken));
    EXPECT_FALSE(TrayIcon::create("Tip", TrayMenu::create().value(), broken));
    EXPECT_TRUE(shell_has_icon(window, 1));
    EXPECT_FALSE(shell_has_icon(window, 2)) << "a refused icon is not added";
  }
  EXPECT_FALSE(shell_has_icon(window, 1)) << "destroying the icon removes it";
}

TEST_F(TrayHostTest, IconNeedsALoopForItsWindow) {
  EXPECT_FALSE(TrayIcon::create("Tip", TrayMenu::create().value(), solid_picture(1)));
}

// When the taskbar starts again it has forgotten every icon and says so to every top-level
// window.
TEST_F(TrayHostTest, TaskbarRestartAddsTheIconsAgain) {
  EventLoop loop = EventLoop::create().value();
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  TrayIcon first = TrayIcon::create("One", TrayMenu::create().value(), solid_picture(1)).value();
  TrayIcon second = TrayIcon::create("Two", TrayMenu::create().value(), solid_picture(2)).value();
  for (const UINT number : {1u, 2u}) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = number;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(shell_has_icon(window, number));
  }
  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(shell_has_icon(window, 1));
  EXPECT_TRUE(shell_has_icon(window, 2));
}

// Fills the process's GDI object table up to a small margin; many picture changes must then
// still succeed, which they cannot if each leaves a bitmap or an icon behind.
TEST_F(TrayHostTest, PictureChangesLeaveNoGdiObjectsBehind) {
  EventLoop loop = EventLoop::create().value();
  TrayIcon icon = TrayIcon::create("Tip", TrayMenu::create().value(), solid_picture(1)).value();
  const DWORD user_objects = ::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS);

  std::vector<HBRUSH> filler;
  for (int made = 0; made < 200000; ++made) {
    const HBRUSH brush = ::CreateSolidBrush(RGB(1, 2, 3));
    if (brush == nullptr) break;
    filler.push_back(brush);
  }
  ASSERT_LT(filler.size(), 200000u) << "the table never filled";
  constexpr int kMargin = 64;
  for (int freed = 0; freed < kMargin; ++freed) {
    ::DeleteObject(filler.back());
    filler.pop_back();
  }
  int changed = 0;
  for (; changed < 4 * kMargin; ++changed) {
    if (!icon.set_picture(solid_picture(static_cast<std::uint8_t>(changed)))) break;
  }
  for (const HBRUSH brush : filler) ::DeleteObject(brush);
  EXPECT_EQ(changed, 4 * kMargin);

  // Icons are user objects; Wine does not count them (0), Windows does.
  if (user_objects != 0) {
    EXPECT_LE(::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS), user_objects + 2);
  }
}

// The size of an icon's colour bitmap.
std::uint32_t icon_width(HICON icon) {
  ICONINFO info{};
  if (!::GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  const bool read = ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) == sizeof bitmap;
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  return read ? static_cast<std::uint32_t>(bitmap.bmWidth) : 0;
}

// The shell as the host meets it, passed through to the real one: it can refuse the first adds
// as a shell without its taskbar does, and it notes the size of every icon it is given.
struct ShellStandIn {
  int refused_adds = 0;
  int adds = 0;
  std::vector<std::uint32_t> icon_sizes;  // of every add and picture change it took
  std::uint32_t asked_size = 0;           // 0: the system's
};

class ShellTest : public TrayHostTest {
 protected:
  void SetUp() override { use_options(std::chrono::minutes(2), std::chrono::minutes(2)); }
  void TearDown() override {
    win32::set_tray_host_options({});
    TrayHostTest::TearDown();
  }

  void use_options(std::chrono::milliseconds wait, std::chrono::milliseconds retry) {
    win32::set_tray_host_options({
        .shell_wait = wait,
        .retry_every = retry,
        .notify_icon = [this](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
          if (message == NIM_ADD && ++shell_.adds <= shell_.refused_adds) {
            ::SetLastError(ERROR_TIMEOUT);
            return FALSE;
          }
          const BOOL done = ::Shell_NotifyIconW(message, data);
          if (done && (message == NIM_ADD || message == NIM_MODIFY) &&
              (data->uFlags & NIF_ICON) != 0) {
            shell_.icon_sizes.push_back(icon_width(data->hIcon));
          }
          return done;
        },
        .icon_size =
            [this](HWND window) {
              return shell_.asked_size != 0 ? shell_.asked_size : win32::small_icon_size(window);
            },
    });
  }

  ShellStandIn shell_;
};

// An icon the shell refuses at first (the taskbar is not up yet) comes up by itself, from the
// retry timer or from the taskbar's announcement, and the run goes on.
struct RefusalCase {
  const char* name;
  int refused_adds;
  std::chrono::milliseconds retry_every;
  bool taskbar_announces;
};

class ShellRefusal : public ShellTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ShellRefusal, IconIsAddedOnceTheShellTakesIt) {
  use_options(std::chrono::seconds(30), GetParam().retry_every);
  shell_.refused_adds = GetParam().refused_adds;
  EventLoop loop = EventLoop::create().value();
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  std::optional<TrayIcon> icon;
  const auto give_up = Clock::now() + 20s;
  bool came_up = false;
  ASSERT_TRUE(loop.run([&](const TrayEvent& event, LoopControl& control) {
    control.wait_until(Clock::now() + 20ms);
    if (event.kind == TrayEvent::Kind::started) {
      auto made = TrayIcon::create("Tip", TrayMenu::create().value(), solid_picture(1));
      ASSERT_TRUE(made) << "a refused icon is made all the same";
      icon.emplace(std::move(made).value());
      EXPECT_FALSE(shell_has_icon(window, 1));
      // Changes while the shell does not hold the icon are kept for its add.
      EXPECT_FALSE(icon->set_tooltip("Tip - Ready"));
      if (GetParam().taskbar_announces) {
        ::PostMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
      }
      return;
    }
    came_up = shell_has_icon(window, 1);
    if (came_up || Clock::now() > give_up) control.exit();
  }));
  EXPECT_TRUE(came_up) << "the icon never came up";
  EXPECT_EQ(shell_.adds, GetParam().refused_adds + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, ShellRefusal,
    ::testing::Values(RefusalCase{.name = "RetriedOnTheTimer",
                                  .refused_adds = 2,
                                  .retry_every = 50ms,
                                  .taskbar_announces = false},
                      // The timer would come too late for the test: only the announcement can.
                      RefusalCase{.name = "AddedWhenTheTaskbarAnnouncesItself",
                                  .refused_adds = 1,
                                  .retry_every = std::chrono::hours(1),
                                  .taskbar_announces = true}),
    test_support::case_name);

// A shell that never takes the icon ends the run with its error once the wait is over, as the
// start-up error; the icon is not left behind.
TEST_F(ShellTest, RunEndsWithTheShellsErrorWhenTheWaitIsOver) {
  use_options(300ms, 50ms);
  shell_.refused_adds = 1000000;
  EventLoop loop = EventLoop::create().value();
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  std::optional<TrayIcon> icon;
  const auto started = Clock::now();
  const auto ran = loop.run([&](const TrayEvent& event, LoopControl& control) {
    control.wait_until(Clock::now() + 20s);  // a bound, should the wait never end
    if (event.kind == TrayEvent::Kind::started) {
      icon.emplace(TrayIcon::create("Tip", TrayMenu::create().value(), solid_picture(1)).value());
    } else {
      control.exit();
    }
  });
  ASSERT_FALSE(ran) << "the run outlived the wait";
  EXPECT_EQ(ran.error(), std::error_code(ERROR_TIMEOUT, std::system_category()));
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_GT(shell_.adds, 2) << "no retries";
  icon.reset();
  EXPECT_FALSE(shell_has_icon(window, 1));
}

// The shell shows the icon at the size it asks for (the small-icon size of the display's
// scaling), not a bigger picture it would blur while scaling it down; when the scaling changes
// the taskbar announces itself while it still holds the icon, which is then made again at the
// new size.
TEST_F(ShellTest, IconPictureFollowsTheAskedSize) {
  EventLoop loop = EventLoop::create().value();
  const HWND window = tray_window();
  ASSERT_NE(window, nullptr);
  const std::uint32_t system_size = win32::small_icon_size(window);
  EXPECT_EQ(system_size, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSMICON)));
  std::vector<std::uint32_t> drawn;
  const auto draw = [&drawn](std::uint8_t red) -> TrayPictureSource {
    return [&drawn, red](std::uint32_t size) {
      drawn.push_back(size);
      return solid_picture(red)(size);
    };
  };
  TrayIcon icon = TrayIcon::create("Tip", TrayMenu::create().value(), draw(1)).value();
  ASSERT_TRUE(icon.set_picture(draw(2)));
  shell_.asked_size = 2 * system_size;
  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(shell_has_icon(window, 1));
  ASSERT_TRUE(icon.set_picture(draw(3)));

  EXPECT_EQ(drawn, (std::vector<std::uint32_t>{system_size, system_size, 2 * system_size,
                                               2 * system_size}));
  EXPECT_EQ(shell_.icon_sizes, drawn);
}

}  // namespace
}  // namespace vellumar::tray::platform
