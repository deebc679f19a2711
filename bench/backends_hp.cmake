# The Hyprland and portal back ends against their fakes: pointer-query round trips (p50, p99) and the scan of
# a 1 MiB client list. Run by hand: build/bench/backends_hp_bench
find_package(PkgConfig REQUIRED)
pkg_check_modules(BWC_HP_BENCH_SPA REQUIRED IMPORTED_TARGET libspa-0.2)
add_executable(backends_hp_bench ${CMAKE_CURRENT_LIST_DIR}/backends_hp_bench.cpp)
target_link_libraries(backends_hp_bench PRIVATE bwc_platform_services bwc_fake_platform bwc_fake_hypr
                      PkgConfig::BWC_HP_BENCH_SPA bwc_warnings)
target_include_directories(backends_hp_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
