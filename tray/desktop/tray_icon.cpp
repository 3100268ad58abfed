#include "tray/desktop/tray_icon.hpp"

#include <array>
#include <cmath>

namespace vellumar::tray::desktop {

namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba kMark = {244, 240, 229, 255};
constexpr Rgba kGrey = {107, 115, 112, 255};
constexpr Rgba kAmber = {171, 104, 39, 255};
constexpr Rgba kGreen = {23, 61, 53, 255};
constexpr Rgba kTransparent = {0, 0, 0, 0};

// The drawing on the 32-pixel grid, at any point: pixel (r, c) covers r - 0.5 to r + 0.5, so at
// whole coordinates each rule picks the pixels of the 32-pixel picture. The first rule that
// matches gives the colour.
Rgba colour_at(double r, double c, const Rgba& disc) {
  const bool bar_rows = r >= 8.5 && r < 23.5;
  const bool left_bar = bar_rows && c >= 7.5 && c < 10.5;
  const bool right_bar = bar_rows && c >= 20.5 && c < 23.5;
  const bool falling = c >= 9.5 && c < 16.5 && std::abs(r - c) < 1.5;
  const bool rising = c >= 15.5 && c < 21.5 && std::abs(r + c - 32) < 1.5;
  if (left_bar || right_bar || falling || rising) return kMark;
  if ((r - 16) * (r - 16) + (c - 16) * (c - 16) < 225) return disc;
  return kTransparent;
}

}  // namespace

platform::TrayPicture tray_icon_image(bool connected, bool unlocked, std::uint32_t size) {
  const Rgba& disc = !connected ? kGrey : unlocked ? kGreen : kAmber;
  platform::TrayPicture picture{.width = size, .height = size, .rgba = {}};
  if (size == 0) return picture;
  const double scale = double{kTrayIconSize} / size;
  // The centre of pixel i of `size` on the 32-pixel grid; i itself when `size` is 32.
  const auto grid = [scale](std::uint32_t i) { return (i + 0.5) * scale - 0.5; };
  picture.rgba.reserve(std::size_t{size} * size * 4);
  for (std::uint32_t r = 0; r < size; ++r) {
    for (std::uint32_t c = 0; c < size; ++c) {
      const Rgba colour = colour_at(grid(r), grid(c), disc);
      picture.rgba.insert(picture.rgba.end(), colour.begin(), colour.end());
    }
  }
  return picture;
}

}  // namespace vellumar::tray::desktop
