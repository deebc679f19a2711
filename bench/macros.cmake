# The safety scan at 10^6 events and the import and export of a 50 MB macro file. Run: build/bench/macro_bench
add_executable(macro_bench ${CMAKE_CURRENT_LIST_DIR}/macro_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
               ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp)
target_link_libraries(macro_bench PRIVATE bwc_app bwc_warnings)
target_include_directories(macro_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
