# The licence texts of the third-party code linked into the Windows programs, written at build
# time into one notices file beside each program. The texts are Debian's copyright files of the
# packages whose code was built (scripts/build-windows-deps installs them).
#
#   vellumar_third_party_notices(<target>...)
#
# writes "THIRD-PARTY-NOTICES.txt" beside each target's file whenever the target is built.
#
# This file is also the writer: the build runs it with `cmake -P`, -DNOTICES_OUTPUT=<file> and
# -DNOTICES_PARTS=<name=copyright file;...>.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(text "Third-party software in vellumar-tray.exe and vellumar-relay.exe\n")
  string(APPEND text "\nEach part below is linked into the programs; its licence text follows its name.\n")
  foreach(part IN LISTS NOTICES_PARTS)
    string(FIND "${part}" "=" split)
    string(SUBSTRING "${part}" 0 ${split} name)
    math(EXPR rest "${split} + 1")
    string(SUBSTRING "${part}" ${rest} -1 file)
    file(READ "${file}" licence)
    string(APPEND text "\n================================================================\n")
    string(APPEND text "${name}\n")
    string(APPEND text "================================================================\n\n")
    string(APPEND text "${licence}")
  endforeach()
  file(WRITE "${NOTICES_OUTPUT}.part" "${text}")
  file(RENAME "${NOTICES_OUTPUT}.part" "${NOTICES_OUTPUT}")
  return()
endif()

set(VELLUMAR_NOTICES_NAME THIRD-PARTY-NOTICES.txt)
# The part's name, then the Debian package whose copyright file holds its licence.
set(vellumar_notice_parts
    "nghttp2" libnghttp2-dev
    "ICU" libicu-dev
    "mingw-w64 (winpthreads)" mingw-w64-common
    "CLI11" libcli11-dev
    "nlohmann/json" nlohmann-json3-dev
    "toml++" libtomlplusplus-dev
    "Boost" libboost1.81-dev)

function(vellumar_third_party_notices)
  set(parts "")
  set(files "")
  set(pairs ${vellumar_notice_parts})
  while(pairs)
    list(POP_FRONT pairs name package)
    set(file /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: run scripts/build-windows-deps")
    endif()
    list(APPEND parts "${name}=${file}")
    list(APPEND files ${file})
  endwhile()
  foreach(target IN LISTS ARGN)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} "-DNOTICES_OUTPUT=$<TARGET_FILE_DIR:${target}>/${VELLUMAR_NOTICES_NAME}"
              "-DNOTICES_PARTS=${parts}" -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      VERBATIM)
    # A changed copyright file rebuilds the program, which rewrites the notices.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${files})
  endforeach()
endfunction()
