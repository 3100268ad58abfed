#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vellumar::net::detail {

// Counts the frames of the data message a client is sending, from the bytes read off its socket
// before the protocol library parses them. The library takes any number of continuation frames,
// empty ones included, so a client sending endless tiny fragments kept a core busy per
// connection until the session's idle limit. Like the cap HTTP/2 servers put on the CONTINUATION
// frames of one header block, a message may have only so many frames. Control frames are not
// counted: the session counts them as messages.
class FragmentLimit {
 public:
  explicit FragmentLimit(std::size_t max_frames) : max_frames_(max_frames) {}

  // Takes the next bytes from the client; false from the frame that passes the limit on.
  bool feed(const std::uint8_t* data, std::size_t size);
  bool exceeded() const { return exceeded_; }

 private:
  void end_of_header();

  std::size_t max_frames_;
  std::array<std::uint8_t, 14> header_{};  // the longest header: 2 + 8 length bytes + 4 mask
  std::size_t header_size_ = 0;
  std::uint64_t payload_left_ = 0;
  std::size_t frames_ = 0;  // of the message being sent
  bool exceeded_ = false;
};

}  // namespace vellumar::net::detail
