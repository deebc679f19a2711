# The safety scan at 10^6 events and the import and export of a 50 MB macro file. Run: build/bench/macro_bench
# (with "gaps": only the longest waits between progress calls and the time a cancel takes to return; with
# "chords": only the key spammer chords beside the same events without them)
add_executable(macro_bench ${CMAKE_CURRENT_LIST_DIR}/macro_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
               ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp)
target_link_libraries(macro_bench PRIVATE bwc_app bwc_warnings)
target_include_directories(macro_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)

# A held import in the whole program: from a second start handing over a risky file to the dialog shown.
# Needs -DBWC_TEST_INPUT=ON; run: build/bench/macro_program_bench
if(BWC_TEST_INPUT)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/macro_program_bench
       CONTENT "#!/bin/sh\nexec ${BWC_RUN_DESKTOP} --wm --dbus -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/macro_program_bench.py --exe $<TARGET_FILE:brindlewoxcast-testinput> \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
