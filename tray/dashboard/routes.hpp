#pragma once

#include "tray/dashboard/state.hpp"

#include "net/router.hpp"

#include <cstddef>
#include <memory>

namespace vellumar::tray::dashboard {

// Request bodies are read up to this many bytes; a longer one gets 413.
inline constexpr std::size_t kDashboardBodyLimit = 1024 * 1024;

// The dashboard's route table, guard around everything:
//   GET  /, /app.css, /app.js, /cards.js, /fonts/dm-sans.ttf, /fonts/instrument-serif.ttf
//        the embedded front-end files (a file not embedded has no route: 404)
//   GET  /api/status  the tray's status record as JSON
//   POST /api/cards   one JSON request for the card hook, run on the state's card pool; 200 with
//                     its result, 429 when every permit is taken, 503 before the hook is
//                     installed, 403 when the call fails
// Any other path gets an empty 404.
std::shared_ptr<net::Router> dashboard_router(std::shared_ptr<const DashboardState> state);

}  // namespace vellumar::tray::dashboard
