/*
 * Joins the two 32-bit halves of the precise UTC time into one count of 100-nanosecond ticks.
 */
#include "tray/platform/clock.hpp"

#include <windows.h>

namespace vellumar::tray::platform {

std::uint64_t precise_file_time() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace vellumar::tray::platform
