#pragma once

#include <cstdint>

namespace vellumar::tray::platform {

// Wall-clock time as 100-nanosecond ticks since 1601-01-01 UTC, the finest the system gives.
// A clock set before 1601 reads as 0.
std::uint64_t precise_file_time();

}  // namespace vellumar::tray::platform
