/*
 * Feeds hand-built WebSocket streams to FragmentLimit and checks whether it accepts them. Small
 * builders turn frames into messages and messages into streams, and each stream is fed twice, in
 * one piece and byte by byte, to two separate counters that must agree.
 */
#include "net/websocket_fragment_limit.hpp"
#include "tests/support/case_name.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellumar::net::detail {
namespace {

constexpr std::size_t kLimit = 4;

// A masked client frame (all-zero key) with `size` payload bytes, with the shortest length form.
std::string frame(std::uint8_t opcode, bool fin, std::size_t size) {
  // The first byte joins the FIN bit and the opcode: a final binary frame gives 0x80 | 0x2 = 0x82.
  std::string out{static_cast<char>((fin ? 0x80 : 0x00) | opcode)};
  if (size < 126) {
    // The high bit marks the frame as masked and the low seven hold the length, where 126 and 127
    // announce a longer form.
    out += static_cast<char>(0x80 | size);
  } else if (size <= 0xffff) {
    out += static_cast<char>(0x80 | 126);
    // Most significant byte first: 300 is 0x012C and gives 0x01, 0x2C.
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>(size >> shift);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(size >> shift);
  }
  out += std::string(4, '\0');
  // Payload bytes that would read as headers if the count lost its place.
  return out + std::string(size, '\x80');
}

// A data message of `frames` frames whose first has `first_size` bytes and every other one.
std::string message(std::size_t frames, std::size_t first_size = 1) {
  // Only the last frame carries FIN, and those after the first are continuations: four frames
  // start with 0x02, 0x00, 0x00, 0x80. `frames` must be at least 1, or the message never ends.
  std::string out = frame(0x2, frames == 1, first_size);
  for (std::size_t i = 2; i <= frames; ++i) out += frame(0x0, i == frames, 1);
  return out;
}

struct FragmentCountCase {
  std::string name;
  std::string stream;
  bool allowed;
};

class FragmentCount : public ::testing::TestWithParam<FragmentCountCase> {};

// Whole, and one byte at a time: headers split over reads must count the same.
TEST_P(FragmentCount, CountsTheFramesOfEachMessage) {
  const FragmentCountCase& c = GetParam();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.stream.data());
  FragmentLimit whole(kLimit);
  EXPECT_EQ(whole.feed(bytes, c.stream.size()), c.allowed);
  EXPECT_EQ(whole.exceeded(), !c.allowed);

  FragmentLimit trickled(kLimit);
  bool allowed = true;
  // Stops at the first refusal, so `allowed` stays false whichever byte caused it.
  for (std::size_t i = 0; i < c.stream.size() && allowed; ++i)
    allowed = trickled.feed(bytes + i, 1);
  EXPECT_EQ(allowed, c.allowed);
}

// "EmptyContinuations" has 1 + 4 = 5 frames and no payload, so frames are what counts, not bytes.
// The control case has seven frames, of which four are data, exactly the limit. 65535 is the
// largest size in the 16-bit form, and 70000 needs the 64-bit one; a misread length would lose the
// next header.
INSTANTIATE_TEST_SUITE_P(
    Streams, FragmentCount,
    ::testing::Values(
        FragmentCountCase{.name = "AtTheLimit", .stream = message(kLimit), .allowed = true},
        FragmentCountCase{.name = "OneFrameMore", .stream = message(kLimit + 1), .allowed = false},
        FragmentCountCase{.name = "EmptyContinuations",
                          .stream = frame(0x1, false, 0) + frame(0x0, false, 0) +
                                    frame(0x0, false, 0) + frame(0x0, false, 0) +
                                    frame(0x0, false, 0),
                          .allowed = false},
        FragmentCountCase{.name = "EachMessageCountsAfresh",
                          .stream = message(kLimit) + message(kLimit) + message(1),
                          .allowed = true},
        FragmentCountCase{.name = "ControlFramesBetweenFragmentsDoNotCount",
                          .stream = frame(0x2, false, 1) + frame(0x9, true, 125) +
                                    frame(0x0, false, 1) + frame(0xA, true, 0) +
                                    frame(0x0, false, 1) + frame(0x9, true, 3) +
                                    frame(0x0, true, 1),
                          .allowed = true},
        FragmentCountCase{.name = "SixteenBitLengthsAreSkipped",
                          .stream = message(kLimit, 300) + message(kLimit, 65535),
                          .allowed = true},
        FragmentCountCase{.name = "SixtyFourBitLengthsAreSkipped",
                          .stream = message(kLimit, 70000) + message(kLimit, 70000),
                          .allowed = true}),
    test_support::case_name);

}  // namespace
}  // namespace vellumar::net::detail
