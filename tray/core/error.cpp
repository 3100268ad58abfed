/*
 * Turns a DomainError into a generic Error by recursion: a nested DomainError passes through the
 * same constructor, while a system, SQL or JSON payload becomes a last link holding just its
 * message.
 */
#include "tray/core/error.hpp"

#include <type_traits>

namespace vellumar::tray::core {
namespace {

// The cause chain below a DomainError, as generic errors.
std::shared_ptr<const Error> cause_of(const DomainError& error) {
  const auto source = error.source();
  if (!source) return nullptr;
  return std::visit(
      [](const auto* payload) -> std::shared_ptr<const Error> {
        using Payload = std::remove_cvref_t<decltype(*payload)>;
        if constexpr (std::is_same_v<Payload, DomainError>) {
          return std::make_shared<const Error>(*payload);
        } else if constexpr (std::is_same_v<Payload, std::error_code>) {
          return std::make_shared<const Error>(payload->message());
        } else {
          return std::make_shared<const Error>(payload->message);
        }
      },
      *source);
}

}  // namespace

// Members initialise in declaration order, so text_ and cause_ read error before domain_ moves it
// away.
Error::Error(DomainError error)
    : text_(error.display()),
      cause_(cause_of(error)),
      domain_(std::make_shared<const DomainError>(std::move(error))) {}

}  // namespace vellumar::tray::core
