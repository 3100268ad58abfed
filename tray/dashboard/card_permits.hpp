#pragma once

#include <optional>
#include <semaphore>
#include <utility>

namespace vellumar::tray::dashboard {

// How many card calls may run at once. Nobody queues: a request that finds no permit free, or
// too many calls still running, is refused on the spot. A caller that goes away gives its permit
// back at once while its call runs on to its end; those calls count against kRunning until they
// end, so callers that keep going away cannot pile up children of the store's program.
class CardPermits {
 public:
  // Calls with a caller waiting for them.
  static constexpr int kCount = 4;
  // Calls still running, their callers waiting or gone.
  static constexpr int kRunning = 8;

  // One running call; held by the call itself until it has ended.
  class Running {
   public:
    explicit Running(CardPermits& owner) : owner_(&owner) {}
    Running(Running&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Running& operator=(Running&&) = delete;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
      if (owner_ != nullptr) owner_->running_.release();
    }

   private:
    CardPermits* owner_;
  };

  // Held by the caller for the whole card call; gives its permit back when it goes, however the
  // call ends (an abandoned request included). Its running call goes back with it unless the
  // call has taken it.
  class Permit {
   public:
    explicit Permit(CardPermits& owner) : owner_(&owner), running_(std::in_place, owner) {}
    Permit(Permit&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), running_(std::move(other.running_)) {
      other.running_.reset();
    }
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() {
      if (owner_ != nullptr) owner_->free_.release();
    }

    // For the call to hold until it ends. Once only.
    Running take_running() {
      Running running = std::move(*running_);
      running_.reset();
      return running;
    }

   private:
    CardPermits* owner_;
    std::optional<Running> running_;
  };

  // A permit if one is free now and fewer than kRunning calls run; never waits.
  std::optional<Permit> try_take() {
    if (!free_.try_acquire()) return std::nullopt;
    if (!running_.try_acquire()) {
      free_.release();
      return std::nullopt;
    }
    return std::optional<Permit>(std::in_place, *this);
  }

 private:
  std::counting_semaphore<kCount> free_{kCount};
  std::counting_semaphore<kRunning> running_{kRunning};
};

}  // namespace vellumar::tray::dashboard
