#pragma once

namespace vellumar::relay {

// Raises the soft limit on open descriptors to the hard limit, as servers commonly do: under the
// usual soft limit of 1,024, about 1,100 idle connections locked every new client out. Left as
// it is if the system refuses; Windows has no such limit.
void raise_descriptor_limit();

}  // namespace vellumar::relay
