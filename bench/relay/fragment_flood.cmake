# The relay's processor time under a fragment flood on every slot (fragment_flood_bench.cpp);
# run with bench/relay/fragment-flood-run.
add_executable(relay-fragment-flood ${CMAKE_CURRENT_LIST_DIR}/fragment_flood_bench.cpp)
target_link_libraries(relay-fragment-flood PRIVATE vellumar_bench_support Threads::Threads
                                                   vellumar_warnings)
