# The whole program, tested as a person runs it.
#
# fake_input_control_tests: the control protocol of the fake input kernel and its same-user socket.
# opened_files_tests: files that reach the running program (theme, macro and legacy macro files), with the
#   main page ready and not ready, without a display.
# With -DBWC_TEST_INPUT=ON (the test command sets it; the release build never does):
#   brindlewoxcast-testinput: the program's own main.cpp linked with the in-memory input kernel in place of the
#     kernel's devices, and a control socket through which a test plugs devices, presses keys and reads back
#     the injected input. It lands in <build>/bin beside the real program and its pages.
#   program_*: the test executable copied beside the pages and started under Xvfb with openbox and a private
#     D-Bus, each scenario with fresh HOME and XDG folders (program_test.py). Screenshots go to
#     <build>/program-shots.
option(BWC_TEST_INPUT "Build the test program with the fake input kernel and its whole-program tests" OFF)

set(BWC_PROGRAM_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(BWC_FAKE_INPUT_KERNEL_SRC ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp)
set(BWC_FAKE_INPUT_CONTROL_SRC ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_control.cpp)

bwc_gtest(fake_input_control_tests
  SOURCES ${BWC_PROGRAM_TESTS_DIR}/fake_input_control_test.cpp ${BWC_FAKE_INPUT_KERNEL_SRC}
          ${BWC_FAKE_INPUT_CONTROL_SRC}
  DEPS bwc_engine
  VARIANTS asan
  LABELS program)

bwc_gtest(opened_files_tests
  SOURCES ${BWC_PROGRAM_TESTS_DIR}/opened_files_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
          ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp ${BWC_FAKE_INPUT_KERNEL_SRC}
  DEPS bwc_app
  VARIANTS asan
  LABELS program app)

if(BWC_TEST_INPUT)
  # The fake kernel's objects define every call of the input seam (platform/linux/input_sys.h), so the linker
  # never takes the real system calls out of bwc_platform_input_sys, which bwc_app brings along.
  add_executable(brindlewoxcast-testinput ${PROJECT_SOURCE_DIR}/app/main.cpp
                 ${BWC_PROGRAM_TESTS_DIR}/test_input_entry.cpp ${BWC_FAKE_INPUT_KERNEL_SRC}
                 ${BWC_FAKE_INPUT_CONTROL_SRC} $<TARGET_OBJECTS:bwc_test_identity>)
  target_include_directories(brindlewoxcast-testinput PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(brindlewoxcast-testinput PRIVATE bwc_app bwc_warnings)
  target_link_options(brindlewoxcast-testinput PRIVATE -Wl,--wrap=main -Wl,--wrap=_Exit)
  set_target_properties(brindlewoxcast-testinput PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(brindlewoxcast-testinput bwc_ui_files)

  include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)
  set(BWC_PROGRAM_SHOTS ${CMAKE_BINARY_DIR}/program-shots)
  # One ctest entry per group of scenarios, each in its own private desktop, so they run side by side.
  foreach(group IN ITEMS firstpage handover signals clicker locale roles timeline commands)
    add_test(NAME program_${group}
             COMMAND ${BWC_RUN_DESKTOP} --wm --dbus --
                     /usr/bin/python3 ${BWC_PROGRAM_TESTS_DIR}/program_test.py
                     --exe $<TARGET_FILE:brindlewoxcast-testinput> --shots ${BWC_PROGRAM_SHOTS} ${group})
    set_tests_properties(program_${group} PROPERTIES LABELS "program;desktop;plain")
    bwc_test_limit(program_${group} 300)
  endforeach()
  # failures_*: failures as a person meets them (failures_test.py). "disk" and "start" mount small tmpfs homes of
  # their own (full, read-only, without room for a folder) in the harness's private mount namespace.
  foreach(group IN ITEMS disk start imports small)
    set(_bwc_failures_ns)
    if(group STREQUAL "disk" OR group STREQUAL "start")
      set(_bwc_failures_ns --private-ns)
    endif()
    add_test(NAME failures_${group}
             COMMAND ${BWC_RUN_DESKTOP} --wm --dbus ${_bwc_failures_ns} --
                     /usr/bin/python3 ${BWC_PROGRAM_TESTS_DIR}/failures_test.py
                     --exe $<TARGET_FILE:brindlewoxcast-testinput> --shots ${BWC_PROGRAM_SHOTS} ${group})
    set_tests_properties(failures_${group} PROPERTIES LABELS "program;desktop;plain")
    bwc_test_limit(failures_${group} 300)
  endforeach()
  # session_end_*: the display of a session ends, alone or with a termination signal (session_end_test.py); each
  # trial starts a display of its own and ends it.
  # "disk" mounts a small tmpfs home of its own in the harness's private mount namespace.
  foreach(group IN ITEMS x11 sway disk)
    set(_bwc_end_desktop --x11 --dbus)
    if(group STREQUAL "disk")
      set(_bwc_end_desktop --wm --dbus --private-ns)
    endif()
    add_test(NAME session_end_${group}
             COMMAND ${BWC_RUN_DESKTOP} ${_bwc_end_desktop} --
                     /usr/bin/python3 ${BWC_PROGRAM_TESTS_DIR}/session_end_test.py
                     --exe $<TARGET_FILE:brindlewoxcast-testinput> --shots ${BWC_PROGRAM_SHOTS} ${group})
    set_tests_properties(session_end_${group} PROPERTIES LABELS "program;desktop;plain")
    bwc_test_limit(session_end_${group} 300)
  endforeach()
else()
  message(STATUS "Whole-program tests are off: configure with -DBWC_TEST_INPUT=ON to build and run them")
endif()
