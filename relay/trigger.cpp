#include "relay/trigger.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay/bearer_token.hpp"
#include "relay/outbound_queue.hpp"
#include "relay/result.hpp"
#include "relay/shared_bytes.hpp"
#include "relay/trigger_messages.hpp"
#include "relay/webhook_calls.hpp"

namespace vellumar::relay {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

net::Response json_answer(unsigned status, std::string body) {
  return net::text_response(status, std::move(body), "application/json");
}

// The call's entry in `PendingHooks`. Removes the room's entry when the call stops waiting
// without a reply: at the time-out, and also when the call is abandoned, since the HTTP layer
// then cancels or destroys the call's coroutine and this destructor still runs.
class PendingEntry {
 public:
  PendingEntry(PendingHooks hooks, std::string_view room) : hooks_(std::move(hooks)), room_(room) {}
  PendingEntry(const PendingEntry&) = delete;
  PendingEntry& operator=(const PendingEntry&) = delete;
  ~PendingEntry() { remove(); }

  void remove() {
    if (!hooks_) return;
    std::optional<ReplySender> removed;  // dropped after the lock is released
    {
      auto locked = hooks_->lock();
      if (auto found = locked->find(room_); found != locked->end()) {
        removed.emplace(std::move(found->second));
        locked->erase(found);
      }
    }
    hooks_.reset();
  }

  // The slot "a" session already took the entry to deliver the reply; whatever the room holds
  // now belongs to a later call and must stay.
  void forget() { hooks_.reset(); }

 private:
  PendingHooks hooks_;
  std::string room_;
};

// Why slot "a" of the rpc Room cannot take the call.
enum class RoomLookup : std::uint8_t { no_room, slot_b_taken, slot_a_empty };

// Looks at the rpc Room under its lock; when slot "a" can take the call, a clone of its sender.
Result<OutboundSender, RoomLookup> look_up_slot_a(const RoomMap& rooms, std::string_view room) {
  auto locked = rooms->lock();
  const auto found = locked->find(room);
  if (found == locked->end()) return RoomLookup::no_room;
  const Room& entry = found->second;
  if (entry.slots[1].occupied()) return RoomLookup::slot_b_taken;
  if (!entry.slots[0].occupied()) return RoomLookup::slot_a_empty;
  return *entry.slots[0].sender;
}

// Registers the call for `room`; refused as `waiting` when another call for the room is waiting.
Result<void, CallRefusal> register_call(const PendingHooks& hooks, std::string_view room,
                                        ReplySender sender) {
  auto locked = hooks->lock();
  if (locked->find(room) != locked->end()) return CallRefusal::waiting;
  locked->emplace(std::string(room), std::move(sender));
  return outcome::success();
}

// The answer to a call that gets no place: the room's call is still owed, or the relay is full.
net::Response refusal_answer(CallRefusal refusal) {
  if (refusal == CallRefusal::relay_full) return net::empty_response(503);
  return json_answer(409, webhook_in_flight_body());
}

// A caller that has had all of its answer may call again before its connection has let go of
// that answer (over HTTP/1.1 the connection learns that the write is done only after the caller
// may have read it): the room's place is then waited for, briefly, rather than refused.
constexpr Clock::duration kAnswerLetGo = std::chrono::milliseconds(500);

asio::awaitable<Result<CallTicket, CallRefusal>> take_place(WebhookCalls& calls,
                                                            std::string_view room) {
  const Clock::time_point until = Clock::now() + kAnswerLetGo;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    Result<CallTicket, CallRefusal> place = calls.take(room);
    if (place || place.error() != CallRefusal::answering || Clock::now() >= until) {
      co_return place;
    }
    pause.expires_after(std::chrono::milliseconds(1));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace

asio::awaitable<net::Response> trigger_call(net::Request& request, const net::PathParams& path,
                                            RelayState state, Clock::duration reply_timeout) {
  std::string room = path[0];
  std::string vault = path[1];
  std::string persona = path[2];
  net::Fields headers = std::move(request.fields);
  std::string body = std::move(request.body);
  net::Response response = co_await trigger_automation(
      std::move(room), std::move(vault), std::move(persona), std::move(state), std::move(headers),
      std::move(body), reply_timeout);
  co_return response;
}

asio::awaitable<net::Response> trigger_automation(std::string room, std::string vault,
                                                  std::string persona, RelayState state,
                                                  net::Fields headers, std::string body,
                                                  Clock::duration reply_timeout) {
  if (!is_valid_room_id(room)) co_return net::empty_response(400);

  const std::string token = bearer_token(headers);
  if (token.empty()) co_return net::empty_response(401);

  const std::optional<std::string> hook_id = hook_id_of(body);
  if (!hook_id) co_return json_answer(400, missing_hook_id_body());
  if (!is_usable_segment(vault) || !is_usable_segment(persona)) {
    co_return json_answer(400, missing_hook_id_body());
  }

  const Result<OutboundSender, RoomLookup> slot_a = look_up_slot_a(state.rpc_rooms, room);
  if (!slot_a) {
    switch (slot_a.error()) {
      case RoomLookup::slot_b_taken:
        co_return json_answer(409, slot_in_use_body());
      case RoomLookup::no_room:
      case RoomLookup::slot_a_empty:
        co_return net::empty_response(503);
    }
  }

  SharedBytes envelope =
      SharedBytes::from_string(encode_trigger_envelope(vault, persona, *hook_id, token));

  Result<CallTicket, CallRefusal> place = co_await take_place(*state.webhook_calls, room);
  if (!place) co_return refusal_answer(place.error());
  CallTicket& ticket = place.value();
  auto channel = make_reply_channel();
  if (const auto registered = register_call(state.pending_hooks, room, std::move(channel.first));
      !registered) {
    co_return refusal_answer(registered.error());
  }
  PendingEntry entry(state.pending_hooks, room);

  if (!slot_a.value().try_send(OutboundMessage::binary(std::move(envelope)))) {
    entry.remove();
    co_return net::empty_response(503);
  }

  // Waits once for the reply, the deadline or the call's cancellation: when its caller goes away,
  // the HTTP layer cancels the call and the wait throws, so an abandoned call frees its room at
  // once.
  std::optional<ReplyReceiver> receiver(std::move(channel.second));
  Result<ReplyBytes, OneShotEnd> reply =
      co_await receiver->receive_until(Clock::now() + reply_timeout);
  receiver.reset();
  if (!reply && reply.error() == OneShotEnd::timed_out) {
    entry.remove();
  } else {
    // A reply, or a sender that was dropped: either way the entry has already left the map.
    entry.forget();
  }
  if (!reply) co_return net::empty_response(503);
  ticket.answer_ready();

  TriggerAnswer answer = answer_for_reply(reply.value());
  ReplyBytes().swap(reply.value());  // not held while the answer is written
  net::Response response = json_answer(answer.status, std::move(answer.body));
  response.held_until_sent = std::make_shared<CallTicket>(std::move(ticket));
  co_return response;
}

}  // namespace vellumar::relay
