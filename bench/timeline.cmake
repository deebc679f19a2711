add_executable(timeline_bench ${CMAKE_CURRENT_SOURCE_DIR}/timeline_bench.cpp)
target_link_libraries(timeline_bench PRIVATE bwc_timeline_editor bwc_app bwc_warnings)
target_include_directories(timeline_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
