#pragma once

// The tray program as a child of the test, in a process group of its own, with an environment
// made for the test and its standard output and error kept in files.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vellumar::tray::testing {

struct TrayLaunch {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // besides PATH and the sanitizer settings
  std::filesystem::path directory;                 // working directory
  std::filesystem::path output;                    // file for standard output
  std::filesystem::path error;                     // file for standard error
  bool ignore_sigchld = false;                     // as a parent that ignores SIGCHLD
};

class TrayProcess {
 public:
  explicit TrayProcess(const TrayLaunch& launch) {
    std::vector<std::string> argv_text{launch.program.string()};
    argv_text.insert(argv_text.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> env_text;
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name))
        env_text.push_back(std::string(name) + "=" + value);
    }
    for (const auto& [name, value] : launch.environment) env_text.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::setpgid(0, 0);
      if (launch.ignore_sigchld) ::signal(SIGCHLD, SIG_IGN);
      const int out = ::open(launch.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(launch.error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = ::open("/dev/null", O_RDONLY);
      if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
          ::dup2(err, 2) < 0 || ::chdir(launch.directory.c_str()) != 0) {
        ::_exit(127);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);  // also here, so the group exists before either side goes on
  }
  TrayProcess(const TrayProcess&) = delete;
  TrayProcess& operator=(const TrayProcess&) = delete;
  ~TrayProcess() {
    if (!status_) {
      ::kill(-pid_, SIGKILL);
      (void)wait_exit(std::chrono::seconds(10));
    }
  }

  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit status once the program has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }

  bool running() { return !wait_exit(std::chrono::milliseconds(0)); }

  // No process is left in the program's group.
  bool group_empty() const { return ::kill(-pid_, 0) != 0 && errno == ESRCH; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace vellumar::tray::testing
