#pragma once

#include <string>

#include "net/fields.hpp"

namespace vellumar::relay {

// The token of the first "authorization" field: the value must be visible ASCII or tabs and
// start with "Bearer " or "bearer "; the rest, without surrounding spaces and tabs, is the
// token. Empty when there is no usable token. The relay never judges the token itself.
std::string bearer_token(const net::Fields& headers);

}  // namespace vellumar::relay
