#include "tray/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace vellumar::tray::platform {

namespace {

std::error_code system_error(int code) {
  return {code, std::system_category()};
}

int descriptor(const Pipe& pipe) {
  return static_cast<int>(pipe.native());
}

int close_retaining_errno(int descriptor) {
  const int saved = errno;
  const int result = ::close(descriptor);
  errno = saved;
  return result;
}

// Both ends close-on-exec and above the standard streams, so the child's three descriptors can be
// put in place without one pipe end overwriting another.
SystemResult<std::pair<Pipe, Pipe>> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return last_system_error();
  std::pair<Pipe, Pipe> pipe{Pipe(ends[0]), Pipe(ends[1])};
  for (Pipe* end : {&pipe.first, &pipe.second}) {
    if (end->native() > STDERR_FILENO) continue;
    const int moved = ::fcntl(descriptor(*end), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return last_system_error();
    *end = Pipe(moved);
  }
  // Linux gives 64 KiB by default; asking keeps it so where an administrator lowered it. A refusal
  // (the per-user pipe quota) leaves the system's size, which is no reason to fail the start.
  (void)::fcntl(descriptor(pipe.first), F_SETPIPE_SZ, kPipeBufferBytes);
  return pipe;
}

int decode_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Writing to a pipe whose reader is gone raises SIGPIPE, which would end the whole tray. The
// signal is blocked on this thread for the write and a signal the write raised is consumed.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &previous_mask_);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  ~SigpipeBlocked() {
    if (raised_ && !was_pending_) {
      sigset_t sigpipe;
      sigemptyset(&sigpipe);
      sigaddset(&sigpipe, SIGPIPE);
      const timespec no_wait{};
      while (sigtimedwait(&sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
  void note_broken_pipe() { raised_ = true; }

 private:
  sigset_t previous_mask_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

// Writes what the pipe takes now; returns the number of bytes written (0 when it is full).
SystemResult<std::size_t> write_some(Pipe& pipe, std::string_view data) {
  SigpipeBlocked blocked;
  for (;;) {
    const ssize_t written = ::write(descriptor(pipe), data.data(), data.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return std::size_t{0};
    if (errno == EPIPE) blocked.note_broken_pipe();
    return last_system_error();
  }
}

// Appends what the pipe holds now; returns false at the end of the stream.
SystemResult<bool> read_some(Pipe& pipe, std::string& into) {
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(descriptor(pipe), buffer.data(), buffer.size());
    if (got > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    return last_system_error();
  }
}

// True once the pipe is ready, false when `timeout_ms` passed first (-1: no time-out).
SystemResult<bool> wait_until_ready(Pipe& pipe, short events, int timeout_ms = -1) {
  pollfd entry{descriptor(pipe), events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return last_system_error();
  }
}

int poll_timeout(const ReadLimits& limits) {
  return limits.unbounded() ? -1 : static_cast<int>(limits.next_wait().count());
}

SystemResult<void> make_non_blocking(Pipe& pipe) {
  const int flags = ::fcntl(descriptor(pipe), F_GETFL);
  if (flags < 0 || ::fcntl(descriptor(pipe), F_SETFL, flags | O_NONBLOCK) < 0) {
    return last_system_error();
  }
  return boost::outcome_v2::success();
}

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

// Waits for the child with this id; a wait cut short by a signal is repeated.
pid_t wait_for(pid_t process_id, int* status, int options) {
  pid_t ended = -1;
  do {
    ended = ::waitpid(process_id, status, options);
  } while (ended < 0 && errno == EINTR);
  return ended;
}

}  // namespace

void Pipe::close() {
  if (handle_ != kNoHandle)
    close_retaining_errno(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

void ChildProcess::release() noexcept {
  input_.reset();
  output_.reset();
  error_.reset();
  const auto process_id = static_cast<pid_t>(std::exchange(process_, kNoHandle));
  if (process_id < 0 || exit_status_) return;
  const int saved = errno;
  int status = 0;
  // Still running: a waiting thread of its own reaps it whenever it ends. Without a thread the
  // child stays a zombie until we exit, which is still better than ending it.
  if (wait_for(process_id, &status, WNOHANG) == 0) {
    try {
      std::thread([process_id] {
        int ended_status = 0;
        (void)wait_for(process_id, &ended_status, 0);
      }).detach();
    } catch (const std::system_error&) {
    }
  }
  errno = saved;
}

ProcessId ChildProcess::id() const {
  return process_;
}

SystemResult<std::optional<int>> ChildProcess::await_exit(bool block) {
  if (exit_status_) return exit_status_;
  // An emptied handle must not ask about "any child" (pid -1) and reap someone else's.
  if (process_ == kNoHandle) return system_error(ECHILD);
  const auto process_id = static_cast<pid_t>(process_);
  int status = 0;
  const pid_t ended = wait_for(process_id, &status, block ? 0 : WNOHANG);
  if (ended == 0) return std::optional<int>{};
  if (ended != process_id) {
    // Reaped by someone else (SIGCHLD ignored, a wait for any child): the id is no longer our
    // child's and may be reused, so it must never be signalled.
    if (errno == ECHILD) process_ = kNoHandle;
    return last_system_error();
  }
  exit_status_ = decode_wait_status(status);
  return exit_status_;
}

SystemResult<void> ChildProcess::terminate() {
  // Once reaped, the id may belong to another process: never signal it.
  if (exit_status_ || process_ == kNoHandle) return system_error(ESRCH);
  if (::kill(static_cast<pid_t>(process_), SIGKILL) != 0) return last_system_error();
  return boost::outcome_v2::success();
}

SystemResult<ChildProcess> start_hidden(const Command& command) {
  SpawnSetup setup;
  std::optional<Pipe> ours[3];
  std::optional<Pipe> theirs[3];
  const StdStream modes[3] = {command.input, command.output, command.error};
  for (int stream = 0; stream < 3; ++stream) {
    const auto index = static_cast<std::size_t>(stream);
    if (modes[index] == StdStream::pipe) {
      auto pipe = make_pipe();
      if (!pipe) return pipe.error();
      // The child reads its input from the pipe's read end and writes its output to the write end.
      const bool child_reads = stream == STDIN_FILENO;
      ours[index] = std::move(child_reads ? pipe.value().second : pipe.value().first);
      theirs[index] = std::move(child_reads ? pipe.value().first : pipe.value().second);
      if (const int failed = posix_spawn_file_actions_adddup2(&setup.actions,
                                                              descriptor(*theirs[index]), stream)) {
        return system_error(failed);
      }
    } else {
      const int flags = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (const int failed =
              posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null", flags, 0)) {
        return system_error(failed);
      }
    }
  }
  if (!command.directory.empty()) {
    if (const int failed =
            posix_spawn_file_actions_addchdir_np(&setup.actions, command.directory.c_str())) {
      return system_error(failed);
    }
  }
  // Nothing else of ours reaches the child: not the dashboard's sockets, nor pipes of other
  // children started at the same moment from other threads.
  if (const int failed =
          posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1)) {
    return system_error(failed);
  }

  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  // A session of its own leaves the child without a controlling terminal, as a window-less child
  // has no console: a Ctrl+C at the tray's terminal does not reach a daemon meant to outlive it.
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  const std::string program = command.program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  pid_t process_id = -1;
  const int failed = ::posix_spawn(&process_id, program.c_str(), &setup.actions, &setup.attributes,
                                   argv.data(), environ);
  if (failed != 0) return system_error(failed);
  return ChildProcess(process_id, std::move(ours[0]), std::move(ours[1]), std::move(ours[2]));
}

SystemResult<std::string> read_to_end(Pipe& pipe, const ReadLimits& limits) {
  std::string data;
  for (;;) {
    if (auto reached = limits.reached()) return *reached;
    // Asked before the pipe is looked at, so all the writer wrote is in it by then.
    const bool writer_ended = limits.writer_ended && limits.writer_ended();
    // Read only what poll announced, so a blocking pipe never blocks past the limits.
    auto ready = wait_until_ready(pipe, POLLIN, writer_ended ? 0 : poll_timeout(limits));
    if (!ready) return ready.error();
    if (!ready.value()) {
      if (writer_ended) return data;
      continue;
    }
    auto more = read_some(pipe, data);
    if (!more) return more.error();
    if (!more.value()) return data;
  }
}

SystemResult<void> write_all(Pipe& pipe, std::string_view data) {
  while (!data.empty()) {
    auto written = write_some(pipe, data);
    if (!written) return written.error();
    data.remove_prefix(written.value());
    if (written.value() == 0) {
      auto ready = wait_until_ready(pipe, POLLOUT);
      if (!ready) return ready.error();
    }
  }
  return boost::outcome_v2::success();
}

SystemResult<std::string> write_all_and_read_to_end(Pipe input, std::string_view data, Pipe& output,
                                                    const ReadLimits& limits) {
  if (auto set = make_non_blocking(input); !set) return set.error();
  if (auto set = make_non_blocking(output); !set) return set.error();
  std::string received;
  bool output_open = true;
  if (data.empty()) input.close();
  while (output_open) {
    if (auto reached = limits.reached()) return *reached;
    const bool writer_ended = limits.writer_ended && limits.writer_ended();
    std::array<pollfd, 2> entries{pollfd{descriptor(output), POLLIN, 0},
                                  pollfd{descriptor(input), POLLOUT, 0}};
    const nfds_t count = input.is_open() ? 2 : 1;
    if (::poll(entries.data(), count, writer_ended ? 0 : poll_timeout(limits)) < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    if (writer_ended && entries[0].revents == 0) {
      // The child ended without taking all of its request, as if it had closed its input.
      if (input.is_open()) return system_error(EPIPE);
      return received;
    }
    if (input.is_open() && entries[1].revents != 0) {
      auto written = write_some(input, data);
      if (!written) return written.error();
      data.remove_prefix(written.value());
      if (data.empty()) input.close();
    }
    if (entries[0].revents != 0) {
      auto more = read_some(output, received);
      if (!more) return more.error();
      output_open = more.value();
    }
  }
  // The child closed its output before taking all of its input; finish the write all the same so
  // a child that never reads still gets an end of input (or we learn that it is gone).
  if (input.is_open()) {
    if (auto written = write_all(input, data); !written) return written.error();
  }
  return received;
}

}  // namespace vellumar::tray::platform
