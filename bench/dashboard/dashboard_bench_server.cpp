// Runs the tray's dashboard alone (no card hook), for bench/dashboard/run:
//
//   dashboard-bench-server [PORT]   (default 0: any free port)
//
// Writes the launch URL, token included, as one line on standard output (for the benchmark to
// read from a pipe), then serves until standard input ends.

#include "tray/dashboard/server.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  namespace tray = vellumar::tray;
  const unsigned long port = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  if (argc > 2 || port > 65535) {
    std::fputs("usage: dashboard-bench-server [PORT]\n", stderr);
    return 2;
  }
  auto dashboard = tray::dashboard::start_dashboard(
      static_cast<std::uint16_t>(port), std::make_shared<tray::desktop::DesktopShared>());
  if (!dashboard) {
    std::fprintf(stderr, "Error: %s\n", dashboard.error().text().c_str());
    return 1;
  }
  std::cout << dashboard.value().launch_url() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
