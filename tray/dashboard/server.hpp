#pragma once

#include "tray/core/error.hpp"
#include "tray/desktop/shared.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace vellumar::tray::dashboard {

namespace detail {
struct ShutdownSignal;
}

// The running dashboard. Dropping it stops the dashboard: the shutdown signal goes to the
// "desktop-webui" thread, which stops accepting, waits for every card call already running and
// closes the open connections; the drop returns once that thread has ended.
class DashboardServer {
 public:
  DashboardServer(DashboardServer&&) noexcept = default;
  DashboardServer& operator=(DashboardServer&& other) noexcept;
  DashboardServer(const DashboardServer&) = delete;
  DashboardServer& operator=(const DashboardServer&) = delete;
  ~DashboardServer();

  // "http://127.0.0.1:PORT/#token=TOKEN": the token travels in the fragment, which the browser
  // keeps to itself.
  const std::string& launch_url() const { return launch_url_; }

 private:
  friend core::Result<DashboardServer> start_dashboard(std::uint16_t,
                                                       std::shared_ptr<desktop::DesktopShared>);
  DashboardServer(std::string launch_url, std::shared_ptr<detail::ShutdownSignal> shutdown,
                  std::thread thread);
  void stop();

  std::string launch_url_;
  std::shared_ptr<detail::ShutdownSignal> shutdown_;
  std::thread thread_;
};

// Serves the dashboard on 127.0.0.1 and `port` (0: a port the system chooses) from a thread of
// its own, with a new access token. When it returns, the socket already accepts connections;
// /api/cards answers 503 until a card hook is installed in `shared`. A port already taken
// fails with the system's error; no other port is tried.
core::Result<DashboardServer> start_dashboard(std::uint16_t port,
                                              std::shared_ptr<desktop::DesktopShared> shared);

}  // namespace vellumar::tray::dashboard
