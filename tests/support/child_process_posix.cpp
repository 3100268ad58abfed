/*
 * Starts a program with fork and execve, gathers its captured output through pipes and reaps its
 * exit status. All strings and pipes are prepared before the fork, and afterwards the test keeps
 * only the read ends. No thread reads them: output moves into State's buffers only while wait_exit
 * or wait_for_stderr calls drain, so out() and err() return what those calls have collected. The
 * exit status is stored once, and later waits answer from it.
 */
#include "tests/support/child_process.hpp"

#include "tests/support/eventually.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellumar::test_support {

struct ChildProcess::State {
  pid_t pid = -1;
  // Empty until the program has been reaped; once set, waitpid is not called for this pid again.
  std::optional<int> status;
  // The read ends of the captured streams; -1 once closed or when not captured.
  int out = -1;
  int err = -1;
  std::string out_text;
  std::string err_text;

  // Reads what is there; false once both streams are closed or the deadline passed.
  bool drain(std::chrono::steady_clock::time_point deadline) {
    std::vector<pollfd> fds;
    for (const int fd : {out, err}) {
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    if (fds.empty()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Sleeps until a stream has something or the time left runs out; a timeout and an error both
    // return false.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) return false;
    for (const pollfd& ready : fds) {
      // A closed write end also sets revents, without POLLIN, and the read then returns 0 to mark
      // the end of the stream.
      if (ready.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(ready.fd, buffer, sizeof buffer);
      // A reference to the field itself, so that setting it to -1 below keeps the closed stream
      // out of later polls.
      int& fd = ready.fd == out ? out : err;
      if (got > 0) {
        (ready.fd == out ? out_text : err_text).append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fd);
        fd = -1;
      }
    }
    return true;
  }
};

namespace {

// The write end of a pipe for a captured stream, or -1; the read end stays with the test.
int capture(const std::optional<std::filesystem::path>& file, int& read_end) {
  if (file) return -1;
  int ends[2];
  // With O_CLOEXEC neither end passes through execve; the copies dup2 makes in the child lack the
  // flag and stay open.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_end = ends[0];
  return ends[1];
}

}  // namespace

ChildProcess::ChildProcess(const ChildLaunch& launch) : state_(std::make_unique<State>()) {
  std::vector<std::string> argv_text{launch.program.string()};
  argv_text.insert(argv_text.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> env_text;
  for (const char* name :
       {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
  }
  for (const auto& [name, value] : launch.environment) env_text.push_back(name + "=" + value);
  // Made before the fork: the child may only call what is safe between fork and exec.
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must stay unchanged until execve; the same holds
  // for envp and env_text.
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  const auto file_name = [](const std::optional<std::filesystem::path>& file) {
    // Without a file the name is empty and is not opened, since the pipe takes its place.
    return !file ? std::string() : file->empty() ? std::string("/dev/null") : file->string();
  };
  const std::string output = file_name(launch.output);
  const std::string error = file_name(launch.error);
  const int out_pipe = capture(launch.output, state_->out);
  const int err_pipe = capture(launch.error, state_->err);

  state_->pid = ::fork();
  if (state_->pid < 0) throw std::runtime_error("fork failed");
  if (state_->pid == 0) {
    ::setpgid(0, 0);
    // An ignored signal stays ignored across execve, whereas a handler would be reset.
    if (launch.ignore_sigchld) ::signal(SIGCHLD, SIG_IGN);
    const int out =
        out_pipe >= 0 ? out_pipe : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err =
        err_pipe >= 0 ? err_pipe : ::open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    // The files are opened before chdir, so their relative names count from the test's directory,
    // while a relative program path counts from launch.directory if that is set.
    if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 ||
        (!launch.directory.empty() && ::chdir(launch.directory.c_str()) != 0)) {
      ::_exit(127);
    }
    if (launch.descriptor_limit) {
      const rlimit limit{launch.descriptor_limit->soft, launch.descriptor_limit->hard};
      // Comes after dup2, which still needed the descriptors from 3 up. A failure here ends with
      // 126, a failed setup or execve with 127.
      if (::close_range(3, ~0U, 0) != 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(state_->pid, state_->pid);  // also here, so the group exists before either side goes on
  // The child holds the write ends now; ours would keep the pipes open after it ends.
  for (const int fd : {out_pipe, err_pipe}) {
    if (fd >= 0) ::close(fd);
  }
}

ChildProcess::~ChildProcess() {
  // kill() may still drain the pipes while it waits, so they are closed only afterwards.
  if (!state_->status) kill();
  for (const int fd : {state_->out, state_->err}) {
    if (fd >= 0) ::close(fd);
  }
}

std::int64_t ChildProcess::pid() const {
  return state_->pid;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  if (state_->status) return state_->status;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Reading comes before waiting, because a program blocked on a full pipe would not end.
  while (state_->drain(deadline)) {
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  test_support::eventually(
      [this] {
        int status = 0;
        if (::waitpid(state_->pid, &status, WNOHANG) != state_->pid) return false;
        // A program ended by SIGKILL, signal 9, gives 128 + 9 = 137.
        state_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      std::max(left, std::chrono::milliseconds(0)), std::chrono::milliseconds(2));
  return state_->status;
}

bool ChildProcess::running() {
  // With a zero limit drain returns at once, so no output is read; a program that has ended is
  // reaped here.
  return !wait_exit(std::chrono::milliseconds(0));
}

bool ChildProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Searches the whole text so far, so a match split over two reads is found.
  while (state_->err_text.find(text) == std::string::npos) {
    if (!state_->drain(deadline)) return state_->err_text.find(text) != std::string::npos;
  }
  return true;
}

std::string ChildProcess::out() const {
  return state_->out_text;
}

std::string ChildProcess::err() const {
  return state_->err_text;
}

// The negative pid addresses the group, whose id setpgid made equal to the program's pid.
void ChildProcess::kill() {
  ::kill(-state_->pid, SIGKILL);
  (void)wait_exit(std::chrono::seconds(10));
}

void ChildProcess::signal(int number) const {
  ::kill(state_->pid, number);
}

// Signal 0 delivers nothing and only checks that a target exists. On Linux an ended program counts
// as a member until it is reaped, so wait_exit should come first.
bool ChildProcess::group_empty() const {
  return ::kill(-state_->pid, 0) != 0 && errno == ESRCH;
}

}  // namespace vellumar::test_support
