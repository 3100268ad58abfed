# Cross-builds Windows x86-64 programs with mingw-w64 and runs them under Wine.
# The posix flavour of the compiler: the win32 one has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The third-party builds of scripts/build-windows-deps; nothing else of the host is searched.
if(DEFINED ENV{VELLUMAR_WIN_DEPS})
  set(VELLUMAR_WIN_DEPS "$ENV{VELLUMAR_WIN_DEPS}" CACHE PATH "Windows third-party builds")
else()
  set(VELLUMAR_WIN_DEPS /var/cache/vellumar-win CACHE PATH "Windows third-party builds")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELLUMAR_WIN_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VELLUMAR_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their runtime (libgcc, libstdc++, winpthread): nothing to ship beside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run --wait-for-program-only)
