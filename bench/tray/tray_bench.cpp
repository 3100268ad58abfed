// Start-up time and idle memory of the tray against the relay, both started here on loopback:
// the time from starting the program to its first 200 (the tray: /api/status with the token of
// its launch URL; the relay: /health), as the median of several starts, and the resident memory
// of each after the same time idle. Prints each figure, the baseline and the ratio.
//
//   tray-bench TRAY_FOLDER RELAY IDLE_SECONDS ROUNDS
//
// TRAY_FOLDER holds vellumar-tray with the stand-in "vellumar" beside it; bench/tray/run makes it.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bench/support/process_figures.hpp"
#include "bench/support/program.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using vellumar::bench::free_port;
using vellumar::bench::Program;

// The status code of one GET, or none while nothing answers.
std::optional<unsigned> status_of(unsigned short port, const std::string& target,
                                  const std::string& authorization = {}) {
  try {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    request += "\r\n";
    asio::write(socket, asio::buffer(request));
    std::string reply;
    boost::system::error_code ignored;
    asio::read(socket, asio::dynamic_buffer(reply), ignored);
    if (reply.size() < 12 || !reply.starts_with("HTTP/1.1 ")) return 0;
    return static_cast<unsigned>(std::stoul(reply.substr(9, 3)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

template <class Ready>
double milliseconds_until(Clock::time_point start, Ready ready) {
  while (!ready()) {
    if (Clock::now() - start > 30s) throw std::runtime_error("not ready within 30 s");
    std::this_thread::sleep_for(1ms);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Tray {
  fs::path folder;

  std::map<std::string, std::string> environment() const {
    return {{"BROWSER", (folder / "note-url").string()}, {"HOME", (folder / "user").string()}};
  }
  std::vector<std::string> arguments() const {
    return {"--open", "--config", (folder / "config.toml").string(), "--home",
            (folder / "home").string()};
  }

  // Milliseconds from the start to the first 200 from /api/status; the program keeps running
  // in `running`.
  double start(std::optional<Program>& running) const {
    fs::remove(folder / "launch-url");
    const auto begin = Clock::now();
    running.emplace(folder / "vellumar-tray", arguments(), environment());
    std::string url;
    unsigned short port = 0;
    return milliseconds_until(begin, [&] {
      if (url.empty()) {
        std::ifstream(folder / "launch-url") >> url;
        if (url.empty()) return false;
        port = static_cast<unsigned short>(std::stoul(url.substr(17, url.find('/', 17) - 17)));
      }
      const std::string token = url.substr(url.find("#token=") + 7);
      return status_of(port, "/api/status", "Bearer " + token) == 200u;
    });
  }
};

double relay_start(const fs::path& relay, std::optional<Program>& running) {
  const unsigned short port = free_port();
  const auto begin = Clock::now();
  running.emplace(relay, std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
  return milliseconds_until(begin, [&] { return status_of(port, "/health") == 200u; });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void report(const char* what, double tray, double relay, const char* unit) {
  std::printf("%-36s tray %9.1f %-4s relay %9.1f %-4s ratio %6.2f\n", what, tray, unit, relay, unit,
              tray / relay);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: tray-bench TRAY_FOLDER RELAY IDLE_SECONDS ROUNDS\n";
    return 2;
  }
  const Tray tray{argv[1]};
  const fs::path relay = argv[2];
  const auto idle = std::chrono::seconds(std::stoi(argv[3]));
  const int rounds = std::stoi(argv[4]);

  std::vector<double> tray_starts;
  std::vector<double> relay_starts;
  for (int round = 0; round < rounds; ++round) {
    std::optional<Program> running;
    tray_starts.push_back(tray.start(running));
    running.reset();
    relay_starts.push_back(relay_start(relay, running));
  }
  report("start to first 200 (median)", median(tray_starts), median(relay_starts), "ms");

  std::optional<Program> tray_program;
  std::optional<Program> relay_program;
  tray.start(tray_program);
  relay_start(relay, relay_program);
  std::this_thread::sleep_for(idle);
  const std::string label = "resident after " + std::to_string(idle.count()) + " s idle";
  report(label.c_str(), static_cast<double>(tray_program->resident_kib()) / 1024.0,
         static_cast<double>(relay_program->resident_kib()) / 1024.0, "MiB");
  return 0;
}
