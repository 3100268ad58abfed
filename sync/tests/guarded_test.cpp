#include "sync/guarded.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace vellumar::sync {
namespace {

using namespace std::chrono_literals;

// Two halves that every writer keeps equal: a reader that sees them differ saw a torn copy.
struct Pair {
  std::vector<int> first;
  std::vector<int> second;
};

TEST(Guarded, ReadersNeverSeeAHalfWrittenValue) {
  Guarded<Pair> guarded(Pair{.first = {0}, .second = {0}});
  std::atomic<bool> done = false;
  std::jthread writer([&] {
    for (int round = 1; round <= 2000; ++round) {
      const std::vector<int> value(static_cast<std::size_t>(round % 17 + 1), round);
      guarded.set(Pair{.first = value, .second = value});
    }
    done = true;
  });
  int torn = 0;
  while (!done) {
    const Pair copy = guarded.get();
    if (copy.first != copy.second) ++torn;
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(guarded.get().first.front(), 2000);
}

// Its destructor asks another thread to read the same Guarded, and notes whether that read could
// go ahead while the destructor ran. The read is left to the test to wait for, so a value dropped
// under the lock fails the test instead of hanging it.
class ReadsOnDrop {
 public:
  ReadsOnDrop(const Guarded<std::shared_ptr<ReadsOnDrop>>& owner, std::future<void>& read,
              bool& read_while_dropping)
      : owner_(owner), read_(read), read_while_dropping_(read_while_dropping) {}
  ~ReadsOnDrop() {
    read_ = std::async(std::launch::async, [&owner = owner_] { (void)owner.get(); });
    read_while_dropping_ = read_.wait_for(10s) == std::future_status::ready;
  }
  ReadsOnDrop(const ReadsOnDrop&) = delete;
  ReadsOnDrop& operator=(const ReadsOnDrop&) = delete;

 private:
  const Guarded<std::shared_ptr<ReadsOnDrop>>& owner_;
  std::future<void>& read_;
  bool& read_while_dropping_;
};

TEST(Guarded, SetDropsTheOldValueAfterTheLockIsReleased) {
  Guarded<std::shared_ptr<ReadsOnDrop>> guarded;
  std::future<void> read;
  bool read_while_dropping = false;
  guarded.set(std::make_shared<ReadsOnDrop>(guarded, read, read_while_dropping));
  guarded.set(nullptr);
  EXPECT_TRUE(read_while_dropping);
  EXPECT_EQ(guarded.get(), nullptr);
}

}  // namespace
}  // namespace vellumar::sync
