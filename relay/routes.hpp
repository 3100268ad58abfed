#pragma once

#include "net/response.hpp"
#include "net/router.hpp"
#include "relay/relay_state.hpp"
#include "relay/session_limits.hpp"

#include <memory>

namespace vellumar::relay {

// 200 "ok" as plain text.
net::Response health();

// The relay's route table over `state`: "/health", the channel and rpc socket routes and the
// webhook trigger. Sessions use `limits`; the program keeps the defaults.
std::shared_ptr<net::Router> build_router(RelayState state, RouteLimits limits = {});

}  // namespace vellumar::relay
