#include "tray/desktop/tray_icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace vellumar::tray::desktop {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

Rgba at(const platform::TrayPicture& picture, std::uint32_t row, std::uint32_t column) {
  const std::size_t offset = (std::size_t{row} * picture.width + column) * 4;
  return {picture.rgba[offset], picture.rgba[offset + 1], picture.rgba[offset + 2],
          picture.rgba[offset + 3]};
}

constexpr Rgba kMark = {244, 240, 229, 255};
constexpr Rgba kTransparent = {0, 0, 0, 0};

TEST(TrayIconImage, DiscColourFollowsTheState) {
  struct Case {
    bool connected;
    bool unlocked;
    Rgba disc;
  };
  const Case cases[] = {
      {.connected = false, .unlocked = false, .disc = {107, 115, 112, 255}},  // grey
      {.connected = false,
       .unlocked = true,
       .disc = {107, 115, 112, 255}},  // not connected wins over unlocked
      {.connected = true, .unlocked = false, .disc = {171, 104, 39, 255}},  // amber
      {.connected = true, .unlocked = true, .disc = {23, 61, 53, 255}},     // green
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "connected " << c.connected << " unlocked " << c.unlocked);
    const platform::TrayPicture picture = tray_icon_image(c.connected, c.unlocked);
    ASSERT_EQ(picture.width, 32u);
    ASSERT_EQ(picture.height, 32u);
    ASSERT_EQ(picture.rgba.size(), 32u * 32u * 4u);
    // The disc's edge: (2, 16) is inside, (1, 16) just outside.
    EXPECT_EQ(at(picture, 2, 16), c.disc);
    EXPECT_EQ(at(picture, 30, 16), c.disc);
    EXPECT_EQ(at(picture, 16, 2), c.disc);
    EXPECT_EQ(at(picture, 1, 16), kTransparent);
    EXPECT_EQ(at(picture, 0, 0), kTransparent);
    EXPECT_EQ(at(picture, 16, 31), kTransparent);
    // Corners of the disc's bounding square lie outside the circle.
    EXPECT_EQ(at(picture, 2, 2), kTransparent);
    // Between the bars and below the diagonals.
    EXPECT_EQ(at(picture, 20, 16), c.disc);
  }
}

TEST(TrayIconImage, MarkLiesOnTopOfTheDisc) {
  const platform::TrayPicture picture = tray_icon_image(true, true);
  struct Point {
    std::uint32_t row;
    std::uint32_t column;
    Rgba colour;
  };
  const Point points[] = {
      {9, 8, kMark},
      {23, 10, kMark},
      {9, 21, kMark},
      {23, 23, kMark},  // the two bars
      {8, 8, {23, 61, 53, 255}},
      {24, 10, {23, 61, 53, 255}},  // just past them
      {16, 16, kMark},
      {12, 11, kMark},
      {15, 17, kMark},
      {11, 21, kMark},  // the diagonals
      {17, 16, kMark},
      {18, 16, {23, 61, 53, 255}},
      {16, 13, {23, 61, 53, 255}},
      {8, 9, {23, 61, 53, 255}},  // the falling diagonal starts at column 10
  };
  for (const Point& p : points) {
    SCOPED_TRACE(testing::Message() << "row " << p.row << " column " << p.column);
    EXPECT_EQ(at(picture, p.row, p.column), p.colour);
  }
}

// The sizes the shell asks for at 100% to 200% scaling. A pixel of the 32-pixel picture well
// inside a shape lands, scaled, on a pixel of that shape's colour; the bars stay at least a
// pixel wide on every row inside their span, however few pixels there are.
TEST(TrayIconImage, IsDrawnAtTheAskedSizeWithEveryShapeKept) {
  constexpr Rgba kGreen = {23, 61, 53, 255};
  struct Probe {
    std::uint32_t row;  // on the 32-pixel grid
    std::uint32_t column;
    Rgba colour;
  };
  const Probe probes[] = {
      {0, 0, kTransparent}, {31, 0, kTransparent}, {16, 0, kTransparent},
      {16, 9, kMark},       {12, 9, kMark},        {16, 22, kMark},  // the bars' middles
      {13, 13, kMark},      {13, 19, kMark},                         // the diagonals
      {21, 16, kGreen},     {5, 16, kGreen},       {16, 4, kGreen},  // the disc
  };
  for (const std::uint32_t size : {16u, 20u, 24u, 40u, 48u, 64u}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    const platform::TrayPicture picture = tray_icon_image(true, true, size);
    ASSERT_EQ(picture.width, size);
    ASSERT_EQ(picture.height, size);
    ASSERT_EQ(picture.rgba.size(), std::size_t{size} * size * 4);
    const auto scaled = [size](std::uint32_t grid) { return (2 * grid + 1) * size / 64; };
    for (const Probe& p : probes) {
      SCOPED_TRACE(testing::Message() << "row " << p.row << " column " << p.column);
      EXPECT_EQ(at(picture, scaled(p.row), scaled(p.column)), p.colour);
    }
    for (std::uint32_t row = scaled(10); row <= scaled(22); ++row) {
      const auto marked = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t column = scaled(first); column <= scaled(last); ++column) {
          if (at(picture, row, column) == kMark) return true;
        }
        return false;
      };
      EXPECT_TRUE(marked(8, 10)) << "left bar missing on row " << row;
      EXPECT_TRUE(marked(21, 23)) << "right bar missing on row " << row;
    }
  }
}

}  // namespace
}  // namespace vellumar::tray::desktop
