#pragma once

// Bounded reads, for the tests on each system: limits that end a read about 200 ms after they
// are made, and the check of how a read ended.

#include "tray/platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

namespace vellumar::tray::platform::testing {

inline constexpr std::chrono::milliseconds kSoon{200};

inline ReadLimits deadline_soon(ChildProcess&) {
  ReadLimits limits;
  limits.deadline = std::chrono::steady_clock::now() + kSoon;
  return limits;
}

inline ReadLimits give_up_soon(ChildProcess&) {
  ReadLimits limits;
  limits.give_up = [until = std::chrono::steady_clock::now() + kSoon] {
    return std::chrono::steady_clock::now() >= until;
  };
  return limits;
}

// Reads the pipe within the limits, which must end the read well within 10 s: with
// `expected_error`, or else with the text `expected`.
inline void expect_limited_read(Pipe& pipe, const ReadLimits& limits,
                                const std::optional<std::errc>& expected_error,
                                const std::string& expected) {
  const auto started = std::chrono::steady_clock::now();
  auto text = read_to_end(pipe, limits);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  if (expected_error) {
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), *expected_error);
  } else {
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(text.value(), expected);
  }
}

}  // namespace vellumar::tray::platform::testing
