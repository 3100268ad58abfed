/*
 * Builds the table that maps paths to handlers and wraps it in the guard. Page files are answered
 * from embedded bytes, the status from a snapshot taken per request, and card calls go through a
 * permit, then the installed hook, then the blocking pool. The handlers share one state object,
 * which the server fills in only after the table is built, so they must read its fields per
 * request and never while registering.
 */
#include "tray/dashboard/routes.hpp"

#include "tray/dashboard/card_call.hpp"
#include "tray/dashboard/embedded_assets.hpp"
#include "tray/dashboard/guard.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace vellumar::tray::dashboard {

namespace {

using boost::asio::awaitable;

struct Asset {
  std::string_view path;
  std::string_view file;
  std::string_view content_type;
};

// In the order they are registered.
constexpr Asset kPageAssets[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.css", "app.css", "text/css; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/fonts/dm-sans.ttf", "fonts/dm-sans.ttf", "font/ttf"},
    {"/fonts/instrument-serif.ttf", "fonts/instrument-serif.ttf", "font/ttf"},
};
constexpr Asset kCardsScript = {"/cards.js", "cards.js", "application/javascript; charset=utf-8"};

void add_static_asset(net::Router& router, const Asset& asset) {
  const auto bytes = assets::find(asset.file);
  if (!bytes) return;
  router.route("GET", asset.path,
               [bytes = *bytes, content_type = asset.content_type](
                   net::Request&, const net::PathParams&) -> awaitable<net::Response> {
                 net::Response response;
                 response.fields.push_back({"content-type", std::string(content_type)});
                 response.static_body = bytes;
                 co_return response;
               });
}

// The reference stays good because the route's closure owns the state.
awaitable<net::Response> api_status(const DashboardState& state) {
  net::Response response;
  response.fields.push_back({"content-type", "application/json"});
  desktop::encode_tray_status(state.shared->status_snapshot(), response.body);
  co_return response;
}

// Takes the state by value: the frame outlives the handler that started it and is suspended while
// the hook runs.
awaitable<net::Response> api_cards(std::shared_ptr<const DashboardState> state,
                                   nlohmann::json request) {
  // Released when this frame goes: at the answer, or at once when the request is abandoned.
  std::optional<CardPermits::Permit> permit = state->card_permits->try_take();
  if (!permit) co_return net::empty_response(429);
  // Leaving here without a hook gives back both halves of the permit, as the running half has not
  // been taken yet.
  std::shared_ptr<const desktop::CardHook> hook = state->shared->card_hook();
  if (!hook) co_return net::empty_response(503);
  // From here the call holds the running half and this frame only the caller's half. If four
  // callers leave while their hooks still run, four of the eight running places stay used and four
  // new calls fit; should those be abandoned too, the next request gets 429 until a hook returns.
  std::optional<nlohmann::json> result = co_await run_card_call(
      *state->card_pool, std::move(hook), std::move(request), permit->take_running());
  // An empty result covers a hook error, a throw and a pool that refused the job alike.
  if (!result) co_return net::empty_response(403);
  co_return net::json_response(200, *result);
}

}  // namespace

std::shared_ptr<net::Router> dashboard_router(std::shared_ptr<const DashboardState> state) {
  auto router = std::make_shared<net::Router>();
  for (const Asset& asset : kPageAssets) add_static_asset(*router, asset);
  router->route("GET", "/api/status",
                [state](net::Request&, const net::PathParams&) -> awaitable<net::Response> {
                  return api_status(*state);
                });
  add_static_asset(*router, kCardsScript);
  router->route_json("POST", "/api/cards",
                     [state](net::Request&, const net::PathParams&,
                             nlohmann::json request) -> awaitable<net::Response> {
                       return api_cards(state, std::move(request));
                     });
  router->body_limit(kDashboardBodyLimit).middleware(dashboard_guard(state));
  return router;
}

}  // namespace vellumar::tray::dashboard
