#include "tray/platform/thread_name.hpp"

#include "tray/platform/win32/wide_text.hpp"

#include <windows.h>

namespace vellumar::tray::platform {

// SetThreadDescription came with Windows 10 1607 and is missing from older mingw-w64 headers:
// looked up at run time, and without it the thread stays unnamed.
void name_current_thread(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  (void)set_description(::GetCurrentThread(), widen(name).c_str());
}

}  // namespace vellumar::tray::platform
