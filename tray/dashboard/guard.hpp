#pragma once

#include "tray/dashboard/state.hpp"

#include "net/fields.hpp"
#include "net/response.hpp"
#include "net/router.hpp"

#include <memory>

namespace vellumar::tray::dashboard {

// The outer layer of the dashboard's router. Refuses, with the status only: 403 for a Host other
// than the bound address, a foreign Origin or a cross-site fetch; then 405 for any method but
// GET, and POST on /api/cards; then 401 on /api/ paths without the token. Every answer that
// leaves it, refusals included, carries the six security header fields.
net::Middleware dashboard_guard(std::shared_ptr<const DashboardState> state);

// The six security header fields, in the order they are set. The server puts them on the
// answers that the HTTP layer gives without the router, too.
const net::Fields& security_headers();

// Sets the six security header fields, each replacing any value of the same name.
void set_security_headers(net::Response& response);

}  // namespace vellumar::tray::dashboard
