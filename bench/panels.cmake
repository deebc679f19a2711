# Pop-out panels inside one process: a panel binding forwarded to the command table (idle and while the server
# serves slow commands) and the status poll with six panel processes open, with its profileMutex hold seen from
# another thread; idle and under load beside the floor. Needs a display. Run by hand: build/bench/panels_bench
# The pop-out latency, memory and idle CPU of real panel processes: tests/program/panels_test.py ... bench
add_executable(panels_bench ${CMAKE_CURRENT_LIST_DIR}/panels_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp
               ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp)
target_link_libraries(panels_bench PRIVATE bwc_panel_process bwc_app bwc_warnings)
target_include_directories(panels_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
