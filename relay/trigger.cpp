#include "relay/trigger.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay/bearer_token.hpp"
#include "relay/outbound_queue.hpp"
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

enum class WaitEnd { reply, sender_gone, timed_out };

// Waits once for the reply, the deadline or the call's cancellation: when its caller goes away,
// the HTTP layer cancels the call and the wait throws, so an abandoned call frees its room at once.
asio::awaitable<WaitEnd> wait_for_reply(ReplyReceiver& receiver, Clock::time_point deadline,
                                        ReplyBytes& reply) {
  std::optional<ReplyBytes> received = co_await receiver.receive_until(deadline);
  if (received) {
    reply = std::move(*received);
    co_return WaitEnd::reply;
  }
  // Back before the deadline without a value: the sender went without sending.
  co_return Clock::now() < deadline ? WaitEnd::sender_gone : WaitEnd::timed_out;
}

enum class RoomLookup { no_room, slot_b_taken, slot_a_empty, found };

// Looks at the rpc Room under its lock; when slot "a" can take the call, `slot_a` receives a
// clone of its sender.
RoomLookup look_up_slot_a(const RoomMap& rooms, std::string_view room,
                          std::optional<OutboundSender>& slot_a) {
  auto locked = rooms->lock();
  const auto found = locked->find(room);
  if (found == locked->end()) return RoomLookup::no_room;
  const Room& entry = found->second;
  if (entry.slots[1].occupied()) return RoomLookup::slot_b_taken;
  if (!entry.slots[0].occupied()) return RoomLookup::slot_a_empty;
  slot_a = entry.slots[0].sender;
  return RoomLookup::found;
}

// Registers the call for `room`; false when another call for the room is waiting.
bool register_call(const PendingHooks& hooks, std::string_view room, ReplySender sender) {
  auto locked = hooks->lock();
  if (locked->find(room) != locked->end()) return false;
  locked->emplace(std::string(room), std::move(sender));
  return true;
}

// A caller that has had all of its answer may call again before its connection has let go of
// that answer (over HTTP/1.1 the connection learns that the write is done only after the caller
// may have read it): the room's place is then waited for, briefly, rather than refused.
constexpr Clock::duration kAnswerLetGo = std::chrono::milliseconds(500);

asio::awaitable<std::variant<CallTicket, CallRefusal>> take_place(WebhookCalls& calls,
                                                                  std::string_view room) {
  const Clock::time_point until = Clock::now() + kAnswerLetGo;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    std::variant<CallTicket, CallRefusal> place = calls.take(room);
    const CallRefusal* refusal = std::get_if<CallRefusal>(&place);
    if (refusal == nullptr || *refusal != CallRefusal::answering || Clock::now() >= until) {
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

  std::optional<OutboundSender> slot_a;
  switch (look_up_slot_a(state.rpc_rooms, room, slot_a)) {
    case RoomLookup::slot_b_taken:
      co_return json_answer(409, slot_in_use_body());
    case RoomLookup::no_room:
    case RoomLookup::slot_a_empty:
      co_return net::empty_response(503);
    case RoomLookup::found:
      break;
  }

  SharedBytes envelope =
      SharedBytes::from_string(encode_trigger_envelope(vault, persona, *hook_id, token));

  std::variant<CallTicket, CallRefusal> place = co_await take_place(*state.webhook_calls, room);
  if (const CallRefusal* refusal = std::get_if<CallRefusal>(&place)) {
    if (*refusal == CallRefusal::relay_full) co_return net::empty_response(503);
    co_return json_answer(409, webhook_in_flight_body());
  }
  CallTicket& ticket = std::get<CallTicket>(place);
  auto channel = make_reply_channel();
  if (!register_call(state.pending_hooks, room, std::move(channel.first))) {
    co_return json_answer(409, webhook_in_flight_body());
  }
  PendingEntry entry(state.pending_hooks, room);

  if (!slot_a->try_send(OutboundMessage::binary(std::move(envelope)))) {
    entry.remove();
    co_return net::empty_response(503);
  }

  ReplyBytes reply;
  std::optional<ReplyReceiver> receiver(std::move(channel.second));
  const WaitEnd end = co_await wait_for_reply(*receiver, Clock::now() + reply_timeout, reply);
  receiver.reset();
  if (end == WaitEnd::timed_out) {
    entry.remove();
  } else {
    // A reply, or a sender that was dropped: either way the entry has already left the map.
    entry.forget();
  }
  if (end != WaitEnd::reply) co_return net::empty_response(503);
  ticket.answer_ready();

  TriggerAnswer answer = answer_for_reply(reply);
  ReplyBytes().swap(reply);  // not held while the answer is written
  net::Response response = json_answer(answer.status, std::move(answer.body));
  response.held_until_sent = std::make_shared<CallTicket>(std::move(ticket));
  co_return response;
}

}  // namespace vellumar::relay
