#pragma once

#if defined(_WIN32)
#include "relay/tests/child_process_win32.hpp"
#else

#include "tests/support/eventually.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellumar::relay::testing {

// A child process with its standard output and error as pipes, for running the built program.
// The destructor kills the child if it still runs.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    // Made before the fork: the child may only call what is safe between fork and exec.
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      close(out[0]);
      close(err[0]);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~ChildProcess() {
    if (!status_) {
      kill(pid_, SIGKILL);
      int ignored = 0;
      waitpid(pid_, &ignored, 0);
    }
    close(out_);
    close(err_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads both streams until the child ends; returns its exit status (-1 when killed by a
  // signal), or nothing if it runs longer than `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (drain(deadline)) {
    }
    const auto reaped = [this] {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return true;
    };
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!test_support::eventually(reaped, left, std::chrono::milliseconds(2))) return std::nullopt;
    return status_;
  }

  // Reads until standard error holds `text` or `limit` passes.
  bool wait_for_stderr(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (stderr_text_.find(text) == std::string::npos) {
      if (!drain(deadline)) return stderr_text_.find(text) != std::string::npos;
    }
    return true;
  }

  const std::string& out() const { return stdout_text_; }
  const std::string& err() const { return stderr_text_; }

 private:
  // Reads what is there; false once both streams are closed or the deadline passed.
  bool drain(std::chrono::steady_clock::time_point deadline) {
    std::vector<pollfd> fds;
    if (out_open_) fds.push_back({out_, POLLIN, 0});
    if (err_open_) fds.push_back({err_, POLLIN, 0});
    if (fds.empty()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) return false;
    for (const pollfd& fd : fds) {
      if (fd.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fd.fd, buffer, sizeof buffer);
      std::string& sink = fd.fd == out_ ? stdout_text_ : stderr_text_;
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else {
        (fd.fd == out_ ? out_open_ : err_open_) = false;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool out_open_ = true;
  bool err_open_ = true;
  std::optional<int> status_;
  std::string stdout_text_;
  std::string stderr_text_;
};

}  // namespace vellumar::relay::testing

#endif
