#pragma once

namespace vellumar::tray::platform {

// Card bodies of up to 1 MiB are read, parsed and passed on by the dashboard's thread and the card
// calls' threads. By default glibc raises its mapping threshold after the first such block is
// freed and from then on keeps them in per-thread heaps: 1,000 held bodies left 6 GiB resident
// after their sender had gone. A fixed threshold gives every block of 1 MiB and more a mapping of
// its own, which goes back to the system when it is freed. Call before any thread is started.
// Nothing to set on other C libraries and on Windows.
void give_large_blocks_back_when_freed();

}  // namespace vellumar::tray::platform
