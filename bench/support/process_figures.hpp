#pragma once

// What the benchmarks read about the programs they start.

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fstream>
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

// A loopback port that was free a moment ago.
inline unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

}  // namespace vellumar::bench
