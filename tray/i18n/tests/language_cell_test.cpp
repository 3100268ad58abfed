// The cell is set once per process, so this program keeps to one story.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "tray/i18n/language.hpp"

namespace vellumar::tray::i18n {
namespace {

// The check for English must come before the threads start, since nothing can empty the cell
// again.
TEST(LanguageCell, TheFirstOfRacingSettersWinsForGood) {
  EXPECT_EQ(current_language(), Language::english);  // read as English while unset

  constexpr std::array kRacers{Language::chinese, Language::japanese, Language::german,
                               Language::french};
  // Holds the threads back until all are created; otherwise the first could finish before the last
  // exists.
  std::atomic<bool> go{false};
  std::array<bool, kRacers.size()> stored{};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kRacers.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own element, and the joins below make the writes visible to
      // the main thread.
      stored[i] = set_language(kRacers[i]);
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();

  int winners = 0;
  for (std::size_t i = 0; i < kRacers.size(); ++i) {
    if (!stored[i]) continue;
    ++winners;
    EXPECT_EQ(current_language(), kRacers[i]);
  }
  EXPECT_EQ(winners, 1);

  const Language winner = current_language();
  // English, the answer while unset, cannot replace the winner either.
  EXPECT_FALSE(set_language(Language::english));
  EXPECT_EQ(current_language(), winner);
}

}  // namespace
}  // namespace vellumar::tray::i18n
