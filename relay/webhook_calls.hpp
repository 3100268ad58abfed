#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "relay/relay_state.hpp"
#include "relay/result.hpp"

namespace vellumar::relay {

class WebhookCalls;

// One webhook call's place in WebhookCalls; gives it back when dropped.
class CallTicket {
 public:
  CallTicket(std::shared_ptr<WebhookCalls> calls, std::string room)
      : calls_(std::move(calls)), room_(std::move(room)) {}
  CallTicket(CallTicket&& other) noexcept = default;
  CallTicket& operator=(CallTicket&&) = delete;
  CallTicket(const CallTicket&) = delete;
  CallTicket& operator=(const CallTicket&) = delete;
  ~CallTicket();

  // The call has its answer and now waits only for the caller to take it.
  void answer_ready();

 private:
  std::shared_ptr<WebhookCalls> calls_;
  std::string room_;
};

enum class CallRefusal : std::uint8_t {
  waiting,     // the room's call waits for its reply
  answering,   // the room's call is writing its answer out
  relay_full,  // the relay holds as many calls as it may
};

// The webhook calls the relay holds, each from its registration until its answer has been
// written out to its caller (or the caller's connection has gone). A caller that never reads its
// answer leaves up to 32 MiB in the relay for the HTTP layer's write deadline; counting the call
// until then keeps one such answer per room, and the relay-wide limit keeps rooms that come and
// go from holding more than the rpc route's rooms ever can.
class WebhookCalls : public std::enable_shared_from_this<WebhookCalls> {
 public:
  explicit WebhookCalls(std::size_t limit) : limit_(limit) {}

  // A place for a call to `room`: refused while the room has a call, or while the relay holds
  // `limit` calls.
  Result<CallTicket, CallRefusal> take(std::string_view room);
  // How many calls the relay holds now.
  std::size_t held();

 private:
  friend class CallTicket;
  void mark_answering(const std::string& room);
  void give_back(const std::string& room);

  std::mutex mutex_;
  // Room id to whether its call is writing its answer out.
  std::unordered_map<std::string, bool, RoomIdHash, std::equal_to<>> rooms_;
  std::size_t limit_;
};

}  // namespace vellumar::relay
