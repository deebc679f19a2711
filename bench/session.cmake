add_executable(session_bench ${CMAKE_CURRENT_SOURCE_DIR}/session_bench.cpp)
target_link_libraries(session_bench PRIVATE bwc_engine bwc_fake_os bwc_warnings)
target_include_directories(session_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
