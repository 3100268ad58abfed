#pragma once

// The programs' lines on standard output and error. They are UTF-8; a Windows console would read
// those bytes in its OEM code page and garble every character beyond ASCII (a user's folder, a
// system message in the display language), so a console there gets the text as UTF-16.

#include <string_view>

namespace vellumar::console {

enum class Stream { output, error };

// Writes UTF-8 text (invalid sequences become U+FFFD on a Windows console) after whatever the C
// library's stream holds. A Windows console gets it through WriteConsoleW; anything else (a file,
// a pipe, every POSIX terminal) gets the bytes unchanged.
void write(Stream stream, std::string_view text);

}  // namespace vellumar::console
