/*
 * Checks that a picture of RGBA bytes becomes a Windows icon with the same size, colours and
 * alpha, and that pictures with unusable sizes are refused. The main test makes an icon, reads its
 * colour bitmap back through GDI into the picture's own layout and compares the two byte for byte.
 */
#include "tray/platform/win32/picture_icon.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vellumar::tray::platform::win32 {
namespace {

// The icon's colour bitmap read back as rows from the top, bytes red, green, blue, alpha.
std::vector<std::uint8_t> icon_rgba(HICON icon, int width, int height) {
  // GetIconInfo hands out new copies of both bitmaps, which the caller has to delete.
  ICONINFO info{};
  if (!::GetIconInfo(icon, &info)) return {};
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  // A negative height asks for rows from the top; a positive one would give them from the bottom.
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
  const HDC screen = ::GetDC(nullptr);
  const int rows = ::GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(height), pixels.data(),
                               &format, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  // An empty result cannot equal the picture, so a failed read fails the test.
  if (rows != height) return {};
  // GDI delivers blue, green, red, alpha, so the first and third bytes of each pixel trade places.
  for (std::size_t at = 0; at < pixels.size(); at += 4) std::swap(pixels[at], pixels[at + 2]);
  return pixels;
}

TEST(IconFromPicture, KeepsEveryPixelsColourAndAlphaInPlace) {
  // Every pixel different, so a swapped channel or a flipped row shows.
  TrayPicture picture{.width = 3, .height = 2, .rgba = {}};
  for (std::uint8_t at = 0; at < 6; ++at) {
    const auto base = static_cast<std::uint8_t>(at * 40);
    // Pixel 1 is 40, 41, 42 with alpha 225, and pixel 5 is 200, 201, 202 with alpha 105.
    picture.rgba.insert(picture.rgba.end(), {base, static_cast<std::uint8_t>(base + 1),
                                             static_cast<std::uint8_t>(base + 2),
                                             static_cast<std::uint8_t>(255 - at * 30)});
  }
  auto icon = icon_from_picture(picture);
  ASSERT_TRUE(icon) << icon.error().message();
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon.value().get(), &info));
  BITMAP colour{};
  ::GetObjectW(info.hbmColor, sizeof colour, &colour);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  EXPECT_TRUE(info.fIcon);
  EXPECT_EQ(colour.bmWidth, 3);
  EXPECT_EQ(colour.bmHeight, 2);
  EXPECT_EQ(icon_rgba(icon.value().get(), 3, 2), picture.rgba);
}

TEST(IconFromPicture, RefusesPicturesWhoseBytesDoNotFitTheirSize) {
  // A 2 by 2 picture needs 16 bytes, so 15 and 17 miss by one either way. Zero bytes do match 0 by
  // 0, so that row needs a check of the size itself.
  const std::vector<TrayPicture> refused{
      {.width = 0, .height = 0, .rgba = {}},
      {.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(15)},
      {.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(17)},
      {.width = 0, .height = 4, .rgba = std::vector<std::uint8_t>(16)},
  };
  for (const TrayPicture& picture : refused) {
    EXPECT_FALSE(icon_from_picture(picture)) << picture.width << "x" << picture.height;
  }
}

}  // namespace
}  // namespace vellumar::tray::platform::win32
