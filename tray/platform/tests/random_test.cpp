#include "tray/platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace vellumar::tray::platform {
namespace {

bool all_zero(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

TEST(RandomBytes, TwoDrawsDiffer) {
  std::array<std::byte, 32> first{};
  std::array<std::byte, 32> second{};
  random_bytes(first);
  random_bytes(second);
  EXPECT_NE(first, second);
  EXPECT_FALSE(all_zero(first));
}

// The generator may hand out less than asked in one call; the whole buffer must still be filled.
TEST(RandomBytes, FillsALargeBufferToItsEnd) {
  std::vector<std::byte> bytes(1 << 20);
  random_bytes(bytes);
  EXPECT_FALSE(all_zero(std::span(bytes).last(64)));
}

}  // namespace
}  // namespace vellumar::tray::platform
