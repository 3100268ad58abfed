#pragma once

// What the benchmarks read about the programs they start.

#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vellumar::bench {

// A memory line of a process's /proc/PID/status in KiB ("VmRSS" resident now, "VmHWM" its peak),
// or -1 when it cannot be read.
inline long status_kib(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

// Resident memory of a process in KiB, or -1 when it cannot be read.
inline long resident_kib(pid_t pid) {
  return status_kib(pid, "VmRSS");
}

// Processor time a process has used so far, user and system, in seconds; -1 when it cannot be
// read. Fields 14 and 15 of /proc/PID/stat, counted after the command name in parentheses.
inline double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  // The state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A loopback port that was free a moment ago.
inline unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

}  // namespace vellumar::bench
