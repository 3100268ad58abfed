// Writes the programs' icon file (an .ico with 16, 20, 24, 32, 48 and 256 px pictures) from the
// tray's own notification-area picture, drawn at each size, so the files in Explorer look like the
// icon beside the clock. Run by scripts/make-icon; its output is kept in the tree as
// cmake/windows/vellumar.ico.
#include "tray/desktop/tray_icon.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vellumar::tray::platform::TrayPicture;

constexpr std::array<std::uint32_t, 6> kSizes = {16, 20, 24, 32, 48, 256};

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// One icon picture as Windows stores it: a 32-bit bitmap, bottom row first, of twice the height
// (colour, then the 1-bit mask for systems that ignore alpha).
std::string bitmap(const TrayPicture& picture) {
  const std::uint32_t size = picture.width;
  const std::uint32_t mask_row = (size + 31) / 32 * 4;
  std::string out;
  put32(out, 40);
  put32(out, size);
  put32(out, size * 2);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, size * size * 4 + mask_row * size);
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (std::uint32_t row = size; row-- > 0;) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::uint8_t* p = &picture.rgba[(row * size + x) * 4];
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(p[3]);
    }
  }
  for (std::uint32_t row = size; row-- > 0;) {
    std::string bits(mask_row, '\0');
    for (std::uint32_t x = 0; x < size; ++x) {
      if (picture.rgba[(row * size + x) * 4 + 3] == 0)
        bits[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    out += bits;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_icon OUTPUT.ico\n", stderr);
    return 2;
  }
  // The connected, unlocked picture, the programs' own colour, drawn at each size.
  std::vector<std::string> images;
  for (const std::uint32_t size : kSizes) {
    images.push_back(bitmap(vellumar::tray::desktop::tray_icon_image(true, true, size)));
  }

  std::string file;
  put16(file, 0);
  put16(file, 1);  // an icon, not a cursor
  put16(file, static_cast<std::uint32_t>(kSizes.size()));
  auto offset = static_cast<std::uint32_t>(6 + 16 * kSizes.size());
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    file += static_cast<char>(kSizes[i] == 256 ? 0 : kSizes[i]);  // 0 stands for 256
    file += static_cast<char>(kSizes[i] == 256 ? 0 : kSizes[i]);
    file += '\0';  // no palette
    file += '\0';
    put16(file, 1);
    put16(file, 32);
    put32(file, static_cast<std::uint32_t>(images[i].size()));
    put32(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) file += image;

  std::ofstream out(argv[1], std::ios::binary);
  out << file;
  return out.good() ? 0 : 1;
}
