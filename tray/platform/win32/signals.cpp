#include "tray/platform/signals.hpp"

#include "tray/platform/win32/quit_signal.hpp"

#include <atomic>
#include <mutex>

namespace vellumar::tray::platform {

namespace {

std::atomic<HANDLE> quit_event{nullptr};

// Runs on a thread the system starts for the request. After a close, log-off or shut-down the
// system ends the process as soon as this returns (or a few seconds later at most), so it waits
// there for the program to end on its own; the process's exit ends the wait.
BOOL WINAPI note_quit_request(DWORD request) {
  switch (request) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(quit_event.load());
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::SetEvent(quit_event.load());
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// Windows has no child-exit signal to inherit: a child's exit is always seen through its
// process handle.
void restore_default_child_signal() {}

SystemResult<void> catch_quit_signals() {
  static std::mutex once;
  std::lock_guard lock(once);
  if (quit_event.load() != nullptr) return boost::outcome_v2::success();
  const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return last_system_error();
  quit_event.store(event);
  if (!::SetConsoleCtrlHandler(note_quit_request, TRUE)) {
    const std::error_code error = last_system_error();
    quit_event.store(nullptr);
    ::CloseHandle(event);
    return error;
  }
  return boost::outcome_v2::success();
}

HANDLE quit_signal_event() {
  return quit_event.load();
}

}  // namespace vellumar::tray::platform
