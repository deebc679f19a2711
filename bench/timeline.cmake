add_executable(timeline_bench ${CMAKE_CURRENT_SOURCE_DIR}/timeline_bench.cpp)
target_link_libraries(timeline_bench PRIVATE bwc_timeline_editor bwc_app bwc_warnings)
target_include_directories(timeline_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)

# The same path in the whole program: the editor's load of 10^5 and 10^6 events to the list on screen, the save
# round trip, and a busy change to the editor page. Needs -DBWC_TEST_INPUT=ON; run by hand:
# build/bench/timeline_program_bench
if(BWC_TEST_INPUT)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/timeline_program_bench
       CONTENT "#!/bin/sh\nexec ${BWC_RUN_DESKTOP} --wm --dbus -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/timeline_program_bench.py --exe $<TARGET_FILE:brindlewoxcast-testinput> \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
