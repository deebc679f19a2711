# Start to the main page pinned to two cores, idle and with those cores busy, beside the floor of a bare
# WebKitGTK page (startup_floor) in the same run (--trace adds the start-up's landmarks from strace). Needs
# -DBWC_TEST_INPUT=ON; run by hand: build/bench/startup_bench
add_executable(startup_floor ${CMAKE_CURRENT_LIST_DIR}/startup_floor.cpp)
target_link_libraries(startup_floor PRIVATE PkgConfig::BWC_WEBKIT bwc_warnings)
if(BWC_TEST_INPUT)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/startup_bench
       CONTENT "#!/bin/sh\nexec ${BWC_RUN_DESKTOP} --wm --dbus -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/startup_bench.py --exe $<TARGET_FILE:brindlewoxcast-testinput> --floor $<TARGET_FILE:startup_floor> \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
