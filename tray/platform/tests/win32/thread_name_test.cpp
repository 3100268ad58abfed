/*
 * Names a short-lived thread from inside it, then asks the system for that thread's description
 * and compares the two.
 */
#include "tray/platform/thread_name.hpp"

#include "tray/platform/native_text.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vellumar::tray::platform {
namespace {

// What debuggers and process lists show for the calling thread.
std::string current_thread_description() {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, so the program still starts where kernel32 lacks this export.
  const auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get_description == nullptr) return "<no GetThreadDescription>";
  PWSTR description = nullptr;
  if (FAILED(get_description(::GetCurrentThread(), &description))) return "<error>";
  // Copied out first, because the system's buffer is freed next.
  const std::string text = to_utf8_lossy(description);
  ::LocalFree(description);
  return text;
}

TEST(NameCurrentThread, TheSystemReportsTheName) {
  std::string seen;
  // Joined before `seen` is compared, so the two threads never touch it at once.
  std::thread([&seen] {
    name_current_thread("desktop-webui");
    seen = current_thread_description();
  }).join();
  EXPECT_EQ(seen, "desktop-webui");
}

}  // namespace
}  // namespace vellumar::tray::platform
