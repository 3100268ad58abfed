#pragma once

// Server programs started by the benchmarks on loopback ports, and their memory.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "bench/support/process_figures.hpp"

extern char** environ;

namespace vellumar::bench {

// A started server program, killed at the end.
class Program {
 public:
  Program(std::string path, std::vector<std::string> args) {
    std::vector<std::string> argv{std::move(path)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
    if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0)
      throw std::runtime_error("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // A memory line of its /proc/PID/status in KiB ("VmRSS" resident now, "VmHWM" the peak since
  // reset_peak()); -1 when there is none.
  long status_kib(const std::string& name) const { return bench::status_kib(pid_, name); }
  long resident_kib() const { return bench::resident_kib(pid_); }
  void reset_peak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

 private:
  pid_t pid_ = -1;
};

inline void wait_until_listening(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      socket.connect(endpoint);
      return;
    } catch (const boost::system::system_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  throw std::runtime_error("server did not start");
}

}  // namespace vellumar::bench
