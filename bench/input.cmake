# Input devices against the fake input kernel: added latency to the twin, capture-thread CPU time at 1 kHz and
# 8 kHz, idle wake-ups, and injected batches per second with every engine running. Run by hand:
#   build/bench/input_devices_bench
add_executable(input_devices_bench ${CMAKE_CURRENT_LIST_DIR}/input_devices_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp)
target_link_libraries(input_devices_bench PRIVATE bwc_engine bwc_platform_input bwc_fake_no_editor bwc_fake_input bwc_engine bwc_platform_input
                      bwc_warnings)
target_include_directories(input_devices_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
