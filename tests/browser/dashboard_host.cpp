// Serves the real dashboard for the browser tests, wired as the tray's runner wires it: the
// stand-in store program answers the status probes and the card operations in HOME. Prints the
// launch URL on one line, then serves until its standard input closes.

#include "tray/dashboard/server.hpp"
#include "tray/desktop/cli.hpp"
#include "tray/desktop/shared.hpp"
#include "tray/desktop/status_worker.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  using namespace vellumar::tray;
  if (argc != 3) {
    std::cerr << "usage: dashboard_host STANDIN HOME\n";
    return 2;
  }
  const CliPaths paths{argv[1], std::filesystem::canonical(argv[2]), std::nullopt};
  const std::shared_ptr<DesktopShared> shared = make_desktop_shared();
  Result<DashboardServer> dashboard = start_dashboard(0, shared);
  if (!dashboard) {
    std::cerr << dashboard.error().text() << "\n";
    return 1;
  }
  install_card_hook(*shared,
                    [paths](const nlohmann::json& request) { return card_rpc(paths, request); });
  // A short pause between probes lets a test see a changed store answer quickly.
  StatusWorkerState worker_state{paths, shared, {.pause = std::chrono::milliseconds(200)}};
  std::optional<std::thread> worker(std::in_place, status_worker_loop, std::move(worker_state));

  std::cout << dashboard.value().launch_url() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  stop_status_worker(*shared, worker);
  return 0;
}
