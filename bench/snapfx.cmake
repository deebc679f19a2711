# Frame times of the snap effects, the strip painter, and the two ways frames reach the screen (see the file).
add_executable(snapfx_bench ${CMAKE_CURRENT_LIST_DIR}/snapfx_bench.cpp)
target_link_libraries(snapfx_bench PRIVATE bwc_platform_snapfx bwc_platform_input_sys bwc_warnings)
