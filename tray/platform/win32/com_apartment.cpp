#include "tray/platform/win32/com_apartment.hpp"

#include <objbase.h>

namespace vellumar::tray::platform::win32 {

// Without OLE1 DDE, as the shell's documentation advises for ShellExecute callers.
SingleThreadedApartment::SingleThreadedApartment()
    : entered_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}

// S_FALSE (already in a single-threaded apartment) is an entry too and must be balanced; the
// multithreaded apartment's refusal is not.
SingleThreadedApartment::~SingleThreadedApartment() {
  if (SUCCEEDED(entered_)) ::CoUninitialize();
}

}  // namespace vellumar::tray::platform::win32
