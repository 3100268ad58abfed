# The webhook round-trip benchmark (trigger_bench.cpp); bench/relay/CMakeLists.txt includes it.
add_executable(trigger_bench ${CMAKE_CURRENT_LIST_DIR}/trigger_bench.cpp)
target_link_libraries(trigger_bench PRIVATE vellumar_relay_core vellumar_net_testing
                                            vellumar_warnings)
