# Snapping windows: geometry per call, partner queries, drag steps and notices, idle and under load beside the
# machine's floor. Needs a display: tests/harness/run_desktop.sh --wm -- build/bench/snap_bench
add_executable(snap_bench ${CMAKE_CURRENT_LIST_DIR}/snap_bench.cpp)
target_link_libraries(snap_bench PRIVATE bwc_app bwc_platform_input_sys bwc_warnings)
target_include_directories(snap_bench PRIVATE ${PROJECT_SOURCE_DIR})
