# Each *_test.cpp in DIR becomes a test program of its own, linked with LIBS and the shared test
# helpers (tests/support); its cases are registered with CTest as PREFIX.<Suite>.<Case>.
function(vellumar_add_tests)
  if(NOT VELLUMAR_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "PREFIX;DIR" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${T_PREFIX}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${T_LIBS} vellumar_test_support vellumar_warnings
                                            GTest::gtest_main GTest::gmock)
    # Cases are named by their tables; their values would print as raw bytes in the names.
    gtest_discover_tests(${target} TEST_PREFIX "${T_PREFIX}." DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  endforeach()
endfunction()
