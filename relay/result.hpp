#pragma once

// The relay's one error style: an operation returns its value or the small enum that says why
// not. Each operation has its own enum, so a caller's switch covers exactly the ends it can meet.

#include <boost/outcome/result.hpp>

namespace vellumar::relay {

namespace outcome = boost::outcome_v2;

// Reading the side that is not there is a bug and terminates.
template <class T, class E>
using Result = outcome::result<T, E, outcome::policy::terminate>;

}  // namespace vellumar::relay
