# Our own code builds with warnings as errors; third-party headers come in as system headers.
add_library(vellumar_warnings INTERFACE)
target_compile_options(vellumar_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Werror)
