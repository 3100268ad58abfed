/*
 * Keeps one flag per room under a mutex: taking a ticket adds it as false, a ready answer sets it
 * true, and the ticket's destructor erases it.
 */
#include "relay/webhook_calls.hpp"

#include <utility>

namespace vellumar::relay {

CallTicket::~CallTicket() {
  // Null in a moved-from ticket, so only the final holder frees the room.
  if (calls_) calls_->give_back(room_);
}

void CallTicket::answer_ready() {
  if (calls_) calls_->mark_answering(room_);
}

Result<CallTicket, CallRefusal> WebhookCalls::take(std::string_view room) {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = rooms_.find(room); found != rooms_.end()) {
      return found->second ? CallRefusal::answering : CallRefusal::waiting;
    }
    // Comes after the lookup, so a busy room gets its own refusal even at the limit.
    if (rooms_.size() >= limit_) return CallRefusal::relay_full;
    rooms_.emplace(room, false);
  }
  return CallTicket(shared_from_this(), std::string(room));
}

std::size_t WebhookCalls::held() {
  std::lock_guard lock(mutex_);
  return rooms_.size();
}

void WebhookCalls::mark_answering(const std::string& room) {
  std::lock_guard lock(mutex_);
  if (const auto found = rooms_.find(room); found != rooms_.end()) found->second = true;
}

void WebhookCalls::give_back(const std::string& room) {
  std::lock_guard lock(mutex_);
  rooms_.erase(room);
}

}  // namespace vellumar::relay
