#include "console/write.hpp"

#include "text/utf16.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vellumar::console {
namespace {

void write_bytes(std::FILE* file, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

#if defined(_WIN32)
// The console behind the stream's handle, or nothing when the stream is redirected.
HANDLE console_of(Stream stream) {
  const HANDLE handle =
      ::GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  return handle;
}
#endif

}  // namespace

void write(Stream stream, std::string_view text) {
  std::FILE* file = stream == Stream::output ? stdout : stderr;
#if defined(_WIN32)
  if (const HANDLE console = console_of(stream)) {
    // What the C library holds goes first, in its order.
    std::fflush(file);
    const std::wstring units = text::to_utf16(text);
    std::size_t done = 0;
    while (done < units.size()) {
      DWORD written = 0;
      std::size_t chunk = std::min<std::size_t>(units.size() - done, 8192);
      // A character written in two halves would show as two replacement characters.
      const wchar_t last = units[done + chunk - 1];
      if (chunk < units.size() - done && last >= 0xD800 && last <= 0xDBFF) --chunk;
      if (!::WriteConsoleW(console, units.data() + done, static_cast<DWORD>(chunk), &written,
                           nullptr) ||
          written == 0) {
        return;
      }
      done += written;
    }
    return;
  }
#endif
  write_bytes(file, text);
}

}  // namespace vellumar::console
