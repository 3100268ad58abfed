// Holds Wine's desktop for a whole test run. The desktop process (explorer) ends a few seconds
// after the last program with a window; the next such program starts it again, waits 10 to 20 s
// while it fails to reach Wine's RPC service, and hands it its standard output, which may be the
// test runner's pipe. Started once with its output closed, this program keeps one desktop for the
// run. It makes a hidden window and waits until it is ended.
#include <windows.h>

int main() {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 1;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
