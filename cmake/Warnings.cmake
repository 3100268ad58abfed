# Our own code builds with warnings as errors; third-party headers come in as system headers.
add_library(vellumar_warnings INTERFACE)
target_compile_options(vellumar_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wformat=2 -Werror)
# GCC 12 at -O3 reports overlapping copies inside inlined std::string and Asio code that no
# source of ours contains (fixed in GCC 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vellumar_warnings INTERFACE -Wno-restrict)
endif()
