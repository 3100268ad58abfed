#pragma once

// Header fields as nghttp2 takes them, for the server's and the test client's HTTP/2 sessions.

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <string>

namespace vellumar::net {

// A view of one name/value pair; nghttp2 copies both when the frame is submitted, so the strings
// need only outlive the submission.
inline nghttp2_nv make_nv(const std::string& name, const std::string& value) {
  return {const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
          const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())),
          name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace vellumar::net
