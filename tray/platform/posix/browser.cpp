#include "tray/platform/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace vellumar::platform {

namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
};

std::string browser_program() {
  const char* browser = std::getenv("BROWSER");
  if (browser != nullptr && *browser != '\0') return browser;
  return "xdg-open";
}

}  // namespace

SystemResult<void> open_in_browser(std::string_view url) {
  SpawnSetup setup;
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int flags = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (const int failed =
            posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null", flags, 0)) {
      return std::error_code(failed, std::system_category());
    }
  }
  if (const int failed =
          posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1)) {
    return std::error_code(failed, std::system_category());
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  // A session of its own: a browser it starts outlives the tray and a Ctrl+C at its terminal.
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::string program = browser_program();
  std::string argument(url);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t process_id = -1;
  // The p form searches PATH, as a shell would, without one.
  if (const int failed = ::posix_spawnp(&process_id, program.c_str(), &setup.actions,
                                        &setup.attributes, argv, environ)) {
    return std::error_code(failed, std::system_category());
  }
  // Reaped in the background so it leaves no zombie; a browser may run for as long as it likes.
  try {
    std::thread([process_id] {
      int status = 0;
      while (::waitpid(process_id, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the finished opener stays a zombie until the tray exits.
  }
  return boost::outcome_v2::success();
}

}  // namespace vellumar::platform
