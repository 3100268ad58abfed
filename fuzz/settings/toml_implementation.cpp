// toml++'s parser, compiled into the fuzz target so that coverage and AddressSanitizer see it.
// Built without the unreachable-code check: toml++ 3.3 reaches a marked-unreachable branch in its
// non-ASCII whitespace test for some code points (U+00A1 to U+0499, U+2F8E to U+3387), which
// would stop every run at once.
#define TOML_IMPLEMENTATION 1
#include <toml++/toml.h>
