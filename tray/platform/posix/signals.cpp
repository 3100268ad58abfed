#include "tray/platform/signals.hpp"

#include "tray/platform/posix/quit_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace vellumar::tray::platform {

namespace {

std::atomic<int> quit_read_end{-1};
std::atomic<int> quit_write_end{-1};

// Runs in whatever thread the signal lands on; write is async-signal-safe and a full pipe
// already holds a request.
extern "C" void note_quit_request(int /*signal*/) {
  const int saved = errno;
  const char byte = 'q';
  (void)!::write(quit_write_end.load(), &byte, 1);
  errno = saved;
}

}  // namespace

void restore_default_child_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, nullptr);
}

SystemResult<void> catch_quit_signals() {
  static std::mutex once;
  std::lock_guard lock(once);
  if (quit_read_end.load() < 0) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) return last_system_error();
    quit_write_end.store(ends[1]);
    quit_read_end.store(ends[0]);
  }
  struct sigaction action {};
  action.sa_handler = note_quit_request;
  sigemptyset(&action.sa_mask);
  // Interrupted reads, waits and polls elsewhere carry on by themselves.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM}) {
    if (::sigaction(signal, &action, nullptr) != 0) return last_system_error();
  }
  return boost::outcome_v2::success();
}

int quit_signal_descriptor() {
  return quit_read_end.load();
}

}  // namespace vellumar::tray::platform
