#pragma once

// What the platform layer returns: a value or the operating system's error code.

#include <boost/outcome/result.hpp>
#include <boost/outcome/success_failure.hpp>

#include <system_error>

namespace vellumar::tray::platform {

template <class T>
using SystemResult =
    boost::outcome_v2::result<T, std::error_code, boost::outcome_v2::policy::terminate>;

// The error of the last failed system call on this thread (errno on POSIX, GetLastError on
// Windows), in the system category.
std::error_code last_system_error();

}  // namespace vellumar::tray::platform
