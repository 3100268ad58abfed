#include "tray/desktop/tray_icon.hpp"

#include <array>
#include <cstdlib>

namespace vellumar::tray {

namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba kMark = {244, 240, 229, 255};
constexpr Rgba kGrey = {107, 115, 112, 255};
constexpr Rgba kAmber = {171, 104, 39, 255};
constexpr Rgba kGreen = {23, 61, 53, 255};
constexpr Rgba kTransparent = {0, 0, 0, 0};

// The first rule that matches a pixel gives its colour.
Rgba pixel(int r, int c, const Rgba& disc) {
  const bool left_bar = r >= 9 && r <= 23 && c >= 8 && c <= 10;
  const bool right_bar = r >= 9 && r <= 23 && c >= 21 && c <= 23;
  const bool falling = c >= 10 && c <= 16 && std::abs(r - c) <= 1;
  const bool rising = c >= 16 && c <= 21 && std::abs(r + c - 32) <= 1;
  if (left_bar || right_bar || falling || rising) return kMark;
  if ((r - 16) * (r - 16) + (c - 16) * (c - 16) < 225) return disc;
  return kTransparent;
}

}  // namespace

platform::TrayPicture tray_icon_image(bool connected, bool unlocked) {
  const Rgba& disc = !connected ? kGrey : unlocked ? kGreen : kAmber;
  constexpr int kSize = static_cast<int>(kTrayIconSize);
  platform::TrayPicture picture{.width = kTrayIconSize, .height = kTrayIconSize, .rgba = {}};
  picture.rgba.reserve(std::size_t{kTrayIconSize} * kTrayIconSize * 4);
  for (int r = 0; r < kSize; ++r) {
    for (int c = 0; c < kSize; ++c) {
      const Rgba colour = pixel(r, c, disc);
      picture.rgba.insert(picture.rgba.end(), colour.begin(), colour.end());
    }
  }
  return picture;
}

}  // namespace vellumar::tray
