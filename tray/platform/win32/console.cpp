#include "tray/platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace vellumar::tray::platform {
namespace {

// A handle the caller gave: a file, a pipe or a device such as NUL.
bool given(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The C library's stream writes to our console from now on, and so does the system's handle.
// The console is opened as it exists (freopen of CONOUT$ with "w" would create it, which Wine
// refuses).
void to_console(std::FILE* stream, DWORD which) {
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(console), _O_TEXT);
  if (descriptor < 0) {
    ::CloseHandle(console);
    return;
  }
  // A stream that found no handle at start has no descriptor either. Windows' C library reopens
  // it; Wine's refuses a stream without a descriptor, which then takes over a stream opened on
  // the console (the C library's streams are plain records, and this one is not used yet).
  if (std::freopen("NUL", "w", stream) != nullptr) {
    const int reopened = _dup2(descriptor, _fileno(stream));
    _close(descriptor);
    if (reopened != 0) return;
  } else if (std::FILE* opened = _fdopen(descriptor, "w")) {
    *stream = *opened;
  } else {
    _close(descriptor);
    return;
  }
  ::SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

}  // namespace

void attach_parent_console() {
  const bool output = given(STD_OUTPUT_HANDLE);
  const bool error = given(STD_ERROR_HANDLE);
  if (output && error) return;
  // Fails when the parent has no console (started from Explorer), and when we are attached to
  // one already (Wine hands a console on to a graphical child, without the streams); CONOUT$
  // opens in the second case only.
  (void)::AttachConsole(ATTACH_PARENT_PROCESS);
  if (!output) to_console(stdout, STD_OUTPUT_HANDLE);
  if (!error) to_console(stderr, STD_ERROR_HANDLE);
}

}  // namespace vellumar::tray::platform
