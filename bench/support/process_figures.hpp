#pragma once

// What the benchmarks read about the programs they start.

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fstream>
#include <string>
#include <string_view>

namespace vellumar::bench {

// A "Vm..." figure of a process's status in KiB, or -1 when it cannot be read.
inline long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// Resident memory of a process in KiB, now and at its highest so far; -1 when it cannot be read.
inline long resident_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }
inline long peak_resident_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

// A loopback port that was free a moment ago.
inline unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

}  // namespace vellumar::bench
