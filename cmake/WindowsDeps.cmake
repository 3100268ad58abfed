# Third-party code of the Windows build, from scripts/build-windows-deps. Defines the same targets
# as Debian's packages do on Linux, so the component build files are alike on both systems.
file(GLOB win_dep_roots LIST_DIRECTORIES true ${VELLUMAR_WIN_DEPS}/*)
list(SORT win_dep_roots COMPARE NATURAL ORDER DESCENDING)  # the newest version wins
list(PREPEND CMAKE_PREFIX_PATH ${win_dep_roots})

function(vellumar_win_header_lib target header)
  string(MAKE_C_IDENTIFIER ${target} var)
  find_path(${var}_INCLUDE_DIR ${header} REQUIRED NO_CMAKE_FIND_ROOT_PATH
            PATHS ${win_dep_roots} PATH_SUFFIXES include NO_DEFAULT_PATH)
  add_library(${target} INTERFACE IMPORTED)
  # SYSTEM: their warnings are not ours.
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${${var}_INCLUDE_DIR}
                                             INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${${var}_INCLUDE_DIR})
  target_compile_definitions(${target} INTERFACE ${ARGN})
endfunction()

vellumar_win_header_lib(nlohmann_json::nlohmann_json nlohmann/json.hpp)
vellumar_win_header_lib(CLI11::CLI11 CLI/CLI.hpp)
vellumar_win_header_lib(PkgConfig::TOMLPP toml++/toml.h TOML_HEADER_ONLY=1)
# Asio on Windows: Windows 10 APIs, the socket libraries, and windows.h without the old winsock.h
# that clashes with Asio's winsock2.h. System messages (FormatMessageW, in the display language)
# as UTF-8 whatever the ANSI code page, like every other text of the programs.
vellumar_win_header_lib(Boost::headers boost/version.hpp _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN
                        BOOST_SYSTEM_USE_UTF8)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
# Asio and Boost.Config pick their thread, mutex and event types by whether <pthread.h> came first,
# which <mutex> and <thread> include: files that disagree break the one-definition rule, and the
# linker may start an io_context's thread as one kind and join it as the other. Every file that
# sees Boost sees <pthread.h> first.
target_compile_options(Boost::headers INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include pthread.h>")

vellumar_win_header_lib(PkgConfig::NGHTTP2 nghttp2/nghttp2.h NGHTTP2_STATICLIB)
find_library(VELLUMAR_NGHTTP2_LIB NAMES libnghttp2.a REQUIRED)
target_link_libraries(PkgConfig::NGHTTP2 INTERFACE ${VELLUMAR_NGHTTP2_LIB})

vellumar_win_header_lib(ICU::uc unicode/uidna.h U_STATIC_IMPLEMENTATION)
find_library(VELLUMAR_ICU_UC_LIB NAMES libsicuuc.a REQUIRED)
find_library(VELLUMAR_ICU_DATA_LIB NAMES libsicudt.a REQUIRED)
target_link_libraries(ICU::uc INTERFACE ${VELLUMAR_ICU_UC_LIB} ${VELLUMAR_ICU_DATA_LIB})
