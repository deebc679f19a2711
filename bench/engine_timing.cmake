# Timing figures of the core's threads (auto clicker against the sleep floor, player lateness, signal latency).
add_executable(engine_timing_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_timing_bench.cpp)
target_link_libraries(engine_timing_bench PRIVATE bwc_engine bwc_fake_os bwc_warnings)
target_include_directories(engine_timing_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
