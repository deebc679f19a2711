# The GNOME Shell helper and KWin back ends against their fake services: pointer-query round trips (p50, p99)
# and the back-end calls the capture thread makes per button event. It starts the fakes itself and needs a
# private session bus, so run it inside the harness:
#   tests/harness/run_desktop.sh --dbus -- build/bench/backends_gk_bench
add_executable(backends_gk_bench ${CMAKE_CURRENT_LIST_DIR}/backends_gk_bench.cpp)
target_link_libraries(backends_gk_bench PRIVATE bwc_platform_services bwc_fake_platform bwc_test_harness bwc_warnings)
target_include_directories(backends_gk_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(backends_gk_bench PRIVATE BWC_TEST_HARNESS_DIR="${PROJECT_SOURCE_DIR}/tests/harness")
