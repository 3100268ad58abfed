# What Windows reads from a program before running it: its icon, its version information and its
# manifest (UTF-8 code page, Windows 10 and 11, long paths, no elevation).
#
#   vellumar_windows_resources(<target> DESCRIPTION <text> [PER_MONITOR_DPI])
#
# PER_MONITOR_DPI: the program draws windows and icons of its own at each monitor's scale.
function(vellumar_windows_resources target)
  cmake_parse_arguments(res "PER_MONITOR_DPI" "DESCRIPTION" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows)
  set(res_description ${res_DESCRIPTION})
  set(res_name ${target})
  set(res_file_name ${target}.exe)
  string(REPLACE "vellumar-" "" role ${target})
  string(SUBSTRING ${role} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${role} 1 -1 rest)
  set(res_assembly Vellumar.${first}${rest})
  set(res_file_version
      ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(res_rc_version ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  set(res_dpi_settings "")
  if(res_PER_MONITOR_DPI)
    set(res_dpi_settings "
      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>
      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>")
  endif()
  set(res_icon ${dir}/vellumar.ico)
  set(res_manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${dir}/program.manifest.in ${res_manifest} @ONLY)
  configure_file(${dir}/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
                              OBJECT_DEPENDS "${res_manifest};${res_icon}")
endfunction()
