/*
 * Checks the file-time clock against the standard clock, and the reported executable path against
 * this test program's own name.
 */
#include "tray/platform/clock.hpp"
#include "tray/platform/executable.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace vellumar::tray::platform {
namespace {

TEST(PreciseFileTime, CountsHundredNanosecondTicksSince1601) {
  const auto since_1970 =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
          std::chrono::system_clock::now().time_since_epoch());
  // From 1601 to 1970 there are 11,644,473,600 seconds, at ten million ticks each.
  const auto expected = static_cast<std::uint64_t>(since_1970.count()) + 116'444'736'000'000'000u;
  const std::uint64_t ticks = precise_file_time();
  // Within a second of the standard clock, and finer than whole seconds.
  EXPECT_LT(ticks > expected ? ticks - expected : expected - ticks, 10'000'000u);
  EXPECT_NE(precise_file_time() % 10'000'000u, 0u);
}

TEST(CurrentExecutable, IsTheAbsolutePathOfThisTestProgram) {
  auto path = current_executable();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path.value().is_absolute());
  // The stem leaves out an extension such as .exe, so one name fits every system; renaming the
  // test program breaks this.
  EXPECT_EQ(path.value().stem(), "platform_clock_test");
}

}  // namespace
}  // namespace vellumar::tray::platform
