#pragma once

#include "relay/relay_state.hpp"

#include <chrono>
#include <cstdint>

namespace vellumar::relay {

// The limits a session enforces. The program always uses for_route(); tests may shorten them.
struct SessionLimits {
  std::chrono::steady_clock::duration lifetime;
  std::chrono::steady_clock::duration idle_timeout;
  std::chrono::steady_clock::duration rate_window;
  std::uint32_t messages_per_window;
  std::chrono::steady_clock::duration write_timeout;
  // What a binary message that cannot be forwarded does: end the session, or be dropped.
  bool failed_forward_ends_session;

  static constexpr SessionLimits for_route(RouteKind kind) {
    using std::chrono::seconds;
    if (kind == RouteKind::channel)
      return {seconds{600}, seconds{60}, seconds{1}, 16, seconds{10}, true};
    return {seconds{3600}, seconds{300}, seconds{1}, 64, seconds{10}, false};
  }
};

// How long a webhook call waits for the client's reply.
inline constexpr std::chrono::seconds kTriggerReplyTimeout{15};

// The limits of both socket routes and of the webhook route.
struct RouteLimits {
  SessionLimits channel = SessionLimits::for_route(RouteKind::channel);
  SessionLimits rpc = SessionLimits::for_route(RouteKind::rpc);
  std::chrono::steady_clock::duration reply_timeout = kTriggerReplyTimeout;
};

}  // namespace vellumar::relay
