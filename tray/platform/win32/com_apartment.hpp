#pragma once

// COM on the calling thread for the span of a shell call: ShellExecuteW may hand the work to
// shell extensions that are COM objects, and its documentation asks for a single-threaded
// apartment on the calling thread.

#include <windows.h>

namespace vellumar::tray::platform::win32 {

class SingleThreadedApartment {
 public:
  // Joins the thread to a single-threaded apartment, or to the one it is already in. A thread
  // that is in the multithreaded apartment stays there (it cannot change), and COM still works.
  SingleThreadedApartment();
  // Leaves the apartment if the constructor entered it, so the thread is as it was found.
  ~SingleThreadedApartment();
  SingleThreadedApartment(const SingleThreadedApartment&) = delete;
  SingleThreadedApartment& operator=(const SingleThreadedApartment&) = delete;

 private:
  HRESULT entered_;
};

}  // namespace vellumar::tray::platform::win32
