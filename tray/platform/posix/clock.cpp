#include "tray/platform/clock.hpp"

#include <time.h>

namespace vellumar::tray::platform {

namespace {
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksAt1970 = 116'444'736'000'000'000;
}  // namespace

std::uint64_t precise_file_time() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Seconds before 1601 would overflow the tick count long before they mattered; clamp them.
  constexpr std::int64_t kSecondsFrom1601To1970 = kTicksAt1970 / kTicksPerSecond;
  if (now.tv_sec < -kSecondsFrom1601To1970) return 0;
  return static_cast<std::uint64_t>(kTicksAt1970 +
                                    static_cast<std::int64_t>(now.tv_sec) * kTicksPerSecond +
                                    static_cast<std::int64_t>(now.tv_nsec) / 100);
}

}  // namespace vellumar::tray::platform
