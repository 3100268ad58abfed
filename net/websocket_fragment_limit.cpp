/*
 * Walks a client's byte stream frame by frame: header bytes gather in header_, then payload_left_
 * bytes are skipped unread. All progress is kept in the object, so a call may end in the middle of
 * a header or payload and the next one resumes there.
 */
#include "net/websocket_fragment_limit.hpp"

#include <algorithm>

namespace vellumar::net::detail {

namespace {

// The header's length from its first two bytes.
std::size_t header_length(std::uint8_t second) {
  const std::uint8_t length = second & 0x7fU;
  const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
  const std::size_t mask = (second & 0x80U) != 0 ? 4 : 0;
  return 2 + extended + mask;
}

}  // namespace

bool FragmentLimit::feed(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && !exceeded_) {
    if (payload_left_ > 0) {
      const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, size));
      payload_left_ -= skipped;
      data += skipped;
      size -= skipped;
      continue;
    }
    header_[header_size_++] = *data++;
    --size;
    // The second byte settles the length: 0xFE there means 2 + 2 + 4 = 8 header bytes.
    if (header_size_ >= 2 && header_size_ == header_length(header_[1])) end_of_header();
  }
  return !exceeded_;
}

void FragmentLimit::end_of_header() {
  const std::uint8_t opcode = header_[0] & 0x0fU;
  const std::uint8_t length = header_[1] & 0x7fU;
  std::uint64_t payload = length;
  if (length >= 126) {
    const std::size_t bytes = length == 126 ? 2 : 8;
    payload = 0;
    for (std::size_t i = 0; i < bytes; ++i) payload = payload << 8U | header_[2 + i];
  }
  header_size_ = 0;
  payload_left_ = payload;
  if ((opcode & 0x08U) != 0) return;  // a control frame, between fragments or not
  // A non-zero opcode starts a new message at 1. With a limit of 3, the third continuation makes 4
  // and passes it.
  frames_ = opcode == 0 ? frames_ + 1 : 1;
  if (frames_ > max_frames_) exceeded_ = true;
}

}  // namespace vellumar::net::detail
