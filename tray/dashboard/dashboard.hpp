#pragma once

// The loopback dashboard: a route table behind a request guard, served on 127.0.0.1 by the
// thread "desktop-webui", with card calls on a pool of their own.
//
//   namespace tray = vellumar::tray;
//   tray::core::Result<void> serve(const tray::desktop::CliPaths& paths) {
//     auto shared = std::make_shared<tray::desktop::DesktopShared>();
//     tray::core::Result<tray::dashboard::DashboardServer> dashboard =
//         tray::dashboard::start_dashboard(0, shared);
//     if (!dashboard) return dashboard.error();  // the system's error; no other port is tried
//     // Until the hook is in place, /api/cards answers 503.
//     shared->install_card_hook([paths](const nlohmann::json& request) {
//       return tray::desktop::card_rpc(paths, request);
//     });
//     const std::string& url = dashboard.value().launch_url();  // http://127.0.0.1:PORT/#token=…
//     // ... open `url` in the browser, run the tray ...
//     return tray::core::success();
//   }  // dropping the handle stops the dashboard, once running card calls have returned
//
// Every request passes dashboard_guard first: the Host must be the bound address, a present
// Origin the bound origin, and /api/ paths need "Authorization: Bearer TOKEN"; every answer
// carries the security header fields, the HTTP layer's refusals of malformed requests included.
// dashboard_router lists the routes. The token lives only in memory, in the guard's state and in
// the launch URL.

#include "tray/dashboard/guard.hpp"
#include "tray/dashboard/routes.hpp"
#include "tray/dashboard/server.hpp"
#include "tray/desktop/cli.hpp"
