/*
 * Turns fresh random bytes into text that can go unescaped into both places the server puts it,
 * the launch URL's fragment and the bearer header value.
 */
#include "tray/dashboard/access_token.hpp"

#include "tray/platform/random.hpp"

#include <boost/algorithm/hex.hpp>

#include <array>
#include <cstddef>
#include <iterator>

namespace vellumar::tray::dashboard {

std::string make_access_token() {
  std::array<std::byte, 32> bytes{};
  platform::random_bytes(bytes);
  std::string token;
  // Two digits per byte, so appending never reallocates.
  token.reserve(bytes.size() * 2);
  boost::algorithm::hex_lower(reinterpret_cast<const unsigned char*>(bytes.data()),
                              reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size()),
                              std::back_inserter(token));
  return token;
}

}  // namespace vellumar::tray::dashboard
