#include "tray/platform/console.hpp"

#include <windows.h>

#include <cstdio>

namespace vellumar::platform {
namespace {

// A handle the caller gave: a file, a pipe or a device such as NUL.
bool given(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_parent_console() {
  const bool output = given(STD_OUTPUT_HANDLE);
  const bool error = given(STD_ERROR_HANDLE);
  if (output && error) return;
  // Fails when the parent has no console (started from Explorer) or we have one already.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The parser and the error line write through the C library's streams, which found no handle
  // at start.
  if (!output) (void)std::freopen("CONOUT$", "w", stdout);
  if (!error) (void)std::freopen("CONOUT$", "w", stderr);
}

}  // namespace vellumar::platform
