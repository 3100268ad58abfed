#include "tray/desktop/tray_icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace vellumar::tray {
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
      {false, false, {107, 115, 112, 255}},  // grey
      {false, true, {107, 115, 112, 255}},   // not connected wins over unlocked
      {true, false, {171, 104, 39, 255}},    // amber
      {true, true, {23, 61, 53, 255}},       // green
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

}  // namespace
}  // namespace vellumar::tray
