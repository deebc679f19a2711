# What the waiting program costs, per process and per thread, beside a floor (bench/idle_cost.py). Needs
# -DBWC_TEST_INPUT=ON; run by hand: build/bench/idle_cost [--panels 6] [--stress] [--pointer page|title]
# [--editor-cycles 50] [--events 1000000]
if(BWC_TEST_INPUT)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/idle_cost
       CONTENT "#!/bin/sh\nexec ${BWC_RUN_DESKTOP} --wm --dbus -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/idle_cost.py --exe $<TARGET_FILE:brindlewoxcast-testinput> \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
