#include "tray/platform/win32/picture_icon.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellumar::tray::platform::win32 {

namespace {

struct ObjectDeleter {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
using OwnedBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, ObjectDeleter>;

// A failed GDI call does not always set an error.
std::error_code gdi_error() {
  const std::error_code error = last_system_error();
  return error ? error : std::make_error_code(std::errc::not_enough_memory);
}

// 256 is the largest icon the system draws.
bool valid(const TrayPicture& picture) {
  return picture.width > 0 && picture.height > 0 && picture.width <= 256 && picture.height <= 256 &&
         picture.rgba.size() == std::size_t{picture.width} * picture.height * 4;
}

}  // namespace

SystemResult<OwnedIcon> icon_from_picture(const TrayPicture& picture) {
  if (!valid(picture)) return std::make_error_code(std::errc::invalid_argument);
  const auto width = static_cast<LONG>(picture.width);
  const auto height = static_cast<LONG>(picture.height);

  // 32 bits per pixel with alpha, rows from the top (negative height), bytes blue, green, red,
  // alpha; icons take the alpha as it is, not premultiplied.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  const OwnedBitmap colour(::CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&header),
                                              DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!colour || bits == nullptr) return gdi_error();
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t at = 0; at < picture.rgba.size(); at += 4) {
    out[at] = picture.rgba[at + 2];
    out[at + 1] = picture.rgba[at + 1];
    out[at + 2] = picture.rgba[at];
    out[at + 3] = picture.rgba[at + 3];
  }

  // The mask is ignored where the colour bitmap has alpha, but an icon needs one: all clear.
  // Monochrome rows are padded to 16 bits.
  const std::size_t mask_row = (std::size_t{picture.width} + 15) / 16 * 2;
  const std::vector<std::uint8_t> mask_bits(mask_row * picture.height, 0);
  const OwnedBitmap mask(::CreateBitmap(width, height, 1, 1, mask_bits.data()));
  if (!mask) return gdi_error();

  // The icon keeps copies of both bitmaps; ours go when this returns.
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = static_cast<HBITMAP>(mask.get());
  info.hbmColor = static_cast<HBITMAP>(colour.get());
  OwnedIcon icon(::CreateIconIndirect(&info));
  if (!icon) return gdi_error();
  return icon;
}

}  // namespace vellumar::tray::platform::win32
