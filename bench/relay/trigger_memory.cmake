# Resident memory of the relay answering large webhook replies (trigger_memory.cpp); run with
# bench/relay/trigger-memory-run.
add_executable(trigger_memory ${CMAKE_CURRENT_LIST_DIR}/trigger_memory.cpp)
target_link_libraries(trigger_memory PRIVATE vellumar_net_testing vellumar_bench_support vellumar_warnings)
