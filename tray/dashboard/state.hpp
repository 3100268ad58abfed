#pragma once

#include "tray/dashboard/blocking_pool.hpp"
#include "tray/dashboard/card_permits.hpp"
#include "tray/desktop/shared.hpp"

#include <memory>
#include <string>

namespace vellumar::tray::dashboard {

// What every dashboard request sees. Filled once at start, then only read (shared by the guard
// and the handlers on the dashboard thread).
struct DashboardState {
  std::string expected_host;           // "127.0.0.1:PORT", the bound port
  std::string expected_origin;         // "http://" + expected_host
  std::string expected_authorization;  // "Bearer " + the 64-digit token
  std::shared_ptr<CardPermits> card_permits;
  std::shared_ptr<desktop::DesktopShared> shared;
  // Where card calls run; owned and joined by whoever runs the dashboard's event loop.
  std::shared_ptr<BlockingPool> card_pool;
};

}  // namespace vellumar::tray::dashboard
