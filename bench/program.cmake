# Figures of the whole program (start to main page, memory, idle CPU, SIGTERM to exit with 10^5 events), taken
# on the test program in a private desktop. Needs -DBWC_TEST_INPUT=ON; run by hand: build/bench/program_bench
if(BWC_TEST_INPUT)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/program_bench
       CONTENT "#!/bin/sh\nexec ${BWC_RUN_DESKTOP} --wm --dbus -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/program_bench.py --exe $<TARGET_FILE:brindlewoxcast-testinput> \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
