# The command and peer sockets between processes: round trips (p50, p99), commands per second from four senders,
# ListPeers over 100 files and the stop time of an idle server, idle and under load beside the machine's floor.
# The window calls and the input kernel are the tests' stand-ins, so no device or window is touched.
# Run by hand: build/bench/ipc_bench
add_executable(ipc_bench ${CMAKE_CURRENT_LIST_DIR}/ipc_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp
               ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp)
target_link_libraries(ipc_bench PRIVATE bwc_app bwc_warnings)
target_include_directories(ipc_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
