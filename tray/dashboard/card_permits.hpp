#pragma once

#include <optional>
#include <semaphore>

namespace vellumar::tray {

// How many card calls may hold a child process at once. Nobody queues for a permit: a request
// that finds none free is refused on the spot.
class CardPermits {
 public:
  static constexpr int kCount = 4;

  // Held for the whole card call; gives its permit back when it goes, however the call ends
  // (an abandoned request included).
  class Permit {
   public:
    explicit Permit(CardPermits& owner) : owner_(&owner) {}
    Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() {
      if (owner_ != nullptr) owner_->free_.release();
    }

   private:
    CardPermits* owner_;
  };

  // A permit if one is free now; never waits.
  std::optional<Permit> try_take() {
    if (!free_.try_acquire()) return std::nullopt;
    return std::optional<Permit>(std::in_place, *this);
  }

 private:
  std::counting_semaphore<kCount> free_{kCount};
};

}  // namespace vellumar::tray
