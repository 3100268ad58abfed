/*
 * Maps request paths to handlers that share one relay state. The router gets a plain health reply,
 * two socket routes that both go through admit_socket() with their own rooms and limits, and a
 * webhook call that is handed the whole state.
 */
#include "relay/routes.hpp"

#include "relay/admission.hpp"
#include "relay/trigger.hpp"

#include <utility>

namespace vellumar::relay {

net::Response health() {
  return net::text_response(200, "ok");
}

std::shared_ptr<net::Router> build_router(RelayState state, RouteLimits limits) {
  auto router = std::make_shared<net::Router>();
  router->route("GET", "/health",
                [](net::Request&, const net::PathParams&) -> boost::asio::awaitable<net::Response> {
                  co_return health();
                });
  // Each handler keeps its own copy of state, whose shared handles still lead to the same maps
  // after this function returns.
  router->websocket("/v1/channel/{room}/{slot}",
                    [state, limits](net::Request& request, const net::PathParams& path) {
                      // No pending hooks here: webhook calls wait for replies from rpc rooms only.
                      return admit_socket(request, path[0], path[1], state.channel_rooms, nullptr,
                                          RouteKind::channel, limits.channel);
                    });
  router->websocket("/v1/rpc/{room}/{slot}",
                    [state, limits](net::Request& request, const net::PathParams& path) {
                      return admit_socket(request, path[0], path[1], state.rpc_rooms,
                                          state.pending_hooks, RouteKind::rpc, limits.rpc);
                    });
  router->route("POST", "/v1/persona/{room}/{vault}/{persona}/automation/trigger",
                [state, limits](net::Request& request, const net::PathParams& path) {
                  return trigger_call(request, path, state, limits.reply_timeout);
                });
  return router;
}

}  // namespace vellumar::relay
