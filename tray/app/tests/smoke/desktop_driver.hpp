#pragma once

// What the smoke test does on the desktop as a user or the shell would, from outside the tray's
// process: find its windows, ask the shell about its icon, look at the screen, and choose the
// program that opens web addresses.

// Before windows.h, whose older socket header would otherwise come first and clash with Asio.
#include <winsock2.h>

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar::tray::app::smoke {

// The top-level windows of class `class_name` that belong to process `pid` (hidden ones too);
// other tests run windows of the same class at the same time.
inline std::vector<HWND> process_windows(DWORD pid, std::wstring_view class_name) {
  struct Search {
    DWORD pid;
    std::wstring_view class_name;
    std::vector<HWND> found;
  } search{pid, class_name, {}};
  ::EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& wanted = *reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != wanted.pid) return TRUE;
        std::wstring name(64, L'\0');
        name.resize(static_cast<std::size_t>(
            ::GetClassNameW(window, name.data(), static_cast<int>(name.size()))));
        if (name == wanted.class_name) wanted.found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The open popup menu of process `pid`, if one is on screen.
inline std::optional<HWND> open_menu(DWORD pid) {
  for (const HWND menu : process_windows(pid, L"#32768")) {
    if (::IsWindowVisible(menu)) return menu;
  }
  return std::nullopt;
}

// Whether the shell holds icon `number` of `window`: it refuses to change an icon it does not
// hold. The change is none: the callback message the tray gave it.
inline bool shell_has_icon(HWND window, UINT number, UINT callback_message) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = number;
  data.uFlags = NIF_MESSAGE;
  data.uCallbackMessage = callback_message;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The whole screen, 4 bytes a pixel (blue, green, red, unused), rows from the top.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;

  std::uint32_t pixel(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)) *
                           4;
    return static_cast<std::uint32_t>(bgrx[at]) | static_cast<std::uint32_t>(bgrx[at + 1]) << 8 |
           static_cast<std::uint32_t>(bgrx[at + 2]) << 16;
  }
};

inline Screenshot capture_screen() {
  Screenshot shot{.width = ::GetSystemMetrics(SM_CXSCREEN),
                  .height = ::GetSystemMetrics(SM_CYSCREEN),
                  .bgrx = {}};
  if (shot.width <= 0 || shot.height <= 0) throw std::runtime_error("no screen");
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (memory != nullptr && bitmap != nullptr) {
    const HGDIOBJ previous = ::SelectObject(memory, bitmap);
    copied = ::BitBlt(memory, 0, 0, shot.width, shot.height, screen, 0, 0, SRCCOPY) != FALSE;
    ::GdiFlush();
    if (copied) {
      const auto* first = static_cast<const std::uint8_t*>(bits);
      shot.bgrx.assign(first, first + static_cast<std::size_t>(shot.width) *
                                          static_cast<std::size_t>(shot.height) * 4);
    }
    ::SelectObject(memory, previous);
  }
  if (bitmap != nullptr) ::DeleteObject(bitmap);
  if (memory != nullptr) ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  if (!copied) throw std::runtime_error("the screen could not be copied");
  return shot;
}

// The share of the pixels inside `area` that differ between two screenshots.
inline double changed_share(const Screenshot& before, const Screenshot& after, RECT area) {
  area.left = std::max<LONG>(area.left, 0);
  area.top = std::max<LONG>(area.top, 0);
  area.right = std::min<LONG>(area.right, after.width);
  area.bottom = std::min<LONG>(area.bottom, after.height);
  if (area.right <= area.left || area.bottom <= area.top) return 0;
  long changed = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (before.pixel(x, y) != after.pixel(x, y)) ++changed;
    }
  }
  return static_cast<double>(changed) /
         static_cast<double>((area.right - area.left) * (area.bottom - area.top));
}

// A 24-bit BMP file, which every image viewer reads.
inline void write_bmp(const std::filesystem::path& path, const Screenshot& shot) {
  const std::size_t row = (static_cast<std::size_t>(shot.width) * 3 + 3) / 4 * 4;
  const std::size_t pixels = row * static_cast<std::size_t>(shot.height);
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER header{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels);
  header.biSize = sizeof header;
  header.biWidth = shot.width;
  header.biHeight = shot.height;  // rows from the bottom
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(pixels);
  std::vector<std::uint8_t> data(pixels);
  for (int y = 0; y < shot.height; ++y) {
    std::uint8_t* out = data.data() + static_cast<std::size_t>(shot.height - 1 - y) * row;
    for (int x = 0; x < shot.width; ++x) {
      const std::uint32_t value = shot.pixel(x, y);
      *out++ = static_cast<std::uint8_t>(value);
      *out++ = static_cast<std::uint8_t>(value >> 8);
      *out++ = static_cast<std::uint8_t>(value >> 16);
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Makes `program` the one the shell starts for http addresses, with the address as its one
// argument, until destroyed; then the one before comes back. The class lives in the prefix's
// registry, shared by every program in it: `program` must only note addresses, never open them.
class HttpOpener {
 public:
  explicit HttpOpener(const std::filesystem::path& program) {
    previous_ = read();
    if (!write(L"\"" + std::filesystem::absolute(program).make_preferred().wstring() +
               L"\" \"%1\"")) {
      throw std::runtime_error("cannot set the program for http addresses");
    }
  }
  ~HttpOpener() {
    if (previous_) {
      (void)write(*previous_);
    } else {
      ::RegDeleteKeyValueW(HKEY_CLASSES_ROOT, kKey, nullptr);
    }
  }
  HttpOpener(const HttpOpener&) = delete;
  HttpOpener& operator=(const HttpOpener&) = delete;

 private:
  static constexpr const wchar_t* kKey = L"http\\shell\\open\\command";

  static std::optional<std::wstring> read() {
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_CLASSES_ROOT, kKey, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CLASSES_ROOT, kKey, nullptr, RRF_RT_REG_SZ, nullptr, value.data(),
                       &bytes) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
  }

  static bool write(const std::wstring& command) {
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    return ::RegSetKeyValueW(HKEY_CLASSES_ROOT, kKey, nullptr, REG_SZ, command.c_str(), bytes) ==
           ERROR_SUCCESS;
  }

  std::optional<std::wstring> previous_;
};

}  // namespace vellumar::tray::app::smoke
