#pragma once

// Server programs started by the benchmarks on loopback ports, and their memory.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "bench/support/process_figures.hpp"

extern char** environ;

namespace vellumar::bench {

// A started program with its standard streams on the null device and `extra_env` over our own
// environment. Ended at the end: SIGTERM first (the tray then takes its children down with it),
// SIGKILL after five seconds.
class Program {
 public:
  Program(const std::filesystem::path& path, std::vector<std::string> args,
          const std::map<std::string, std::string>& extra_env = {}) {
    std::vector<std::string> argv{path.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!extra_env.contains(text.substr(0, text.find('=')))) env.push_back(text);
    }
    for (const auto& [name, value] : extra_env) env.push_back(name + "=" + value);
    std::vector<char*> raw_env;
    for (std::string& entry : env) raw_env.push_back(entry.data());
    raw_env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                       stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    const int failed = posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), raw_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~Program() {
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // A memory line of its /proc/PID/status in KiB ("VmRSS" resident now, "VmHWM" the peak since
  // reset_peak()); -1 when there is none.
  long status_kib(const std::string& name) const { return bench::status_kib(pid_, name); }
  long resident_kib() const { return bench::resident_kib(pid_); }
  double cpu_seconds() const { return bench::cpu_seconds(pid_); }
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
