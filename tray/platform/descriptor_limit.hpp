#pragma once

namespace vellumar::tray::platform {

// Raises the soft limit on open descriptors to the hard limit, as servers commonly do: each
// dashboard connection, probe pipe and card call takes descriptors, and the usual soft limit of
// 1,024 is far below what the system allows. Left as it is if the system refuses; Windows has no
// such limit.
void raise_descriptor_limit();

}  // namespace vellumar::tray::platform
