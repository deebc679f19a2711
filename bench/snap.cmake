# Snapping windows: geometry per call, partner queries, drag steps and notices, the group move's lag, a chain's
# snap checks and the tear-off, idle and under load beside the machine's floor. Needs a display and a window
# manager: tests/harness/run_desktop.sh --wm -- build/bench/snap_bench
find_package(PkgConfig REQUIRED)
pkg_check_modules(BWC_SNAPBENCH_X REQUIRED IMPORTED_TARGET xtst x11)
add_executable(snap_bench ${CMAKE_CURRENT_LIST_DIR}/snap_bench.cpp)
target_link_libraries(snap_bench PRIVATE bwc_app bwc_platform_input_sys bwc_warnings PkgConfig::BWC_SNAPBENCH_X)
target_include_directories(snap_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
