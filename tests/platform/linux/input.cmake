# Input devices, against the fake input kernel and fake pointer back end (tests/fakes). The layer's own unit
# tests use scripted tap callbacks; the end-to-end tests run the real automation core.
set(BWC_TESTS_DIR ${PROJECT_SOURCE_DIR}/tests)
bwc_library(bwc_fake_input
  SOURCES ${BWC_TESTS_DIR}/fakes/fake_input_kernel.cpp ${BWC_TESTS_DIR}/fakes/fake_linux_pointer.cpp
  INCLUDES ${PROJECT_SOURCE_DIR} ${BWC_TESTS_DIR}
  VARIANTS tsan asan)
bwc_library(bwc_fake_input_taps
  SOURCES ${BWC_TESTS_DIR}/fakes/fake_input_taps.cpp
  INCLUDES ${PROJECT_SOURCE_DIR} ${BWC_TESTS_DIR}
  VARIANTS tsan asan)

# Key table, injection, frame handling and the button watch: plain and under ASan+UBSan (arithmetic).
bwc_gtest(input_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input_keys_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_inject_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_watch_test.cpp
  DEPS bwc_platform_input bwc_fake_input bwc_fake_input_taps
  VARIANTS asan
  LABELS input)

# The capture and watchdog threads: plain and under TSan.
bwc_gtest(input_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_capture_test.cpp
  DEPS bwc_platform_input bwc_fake_input bwc_fake_input_taps
  VARIANTS tsan asan
  LABELS input
  TIMEOUT 300)

# The permission setup against a stub pkexec placed first on PATH.
bwc_gtest(input_setup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_setup_test.cpp
  DEPS bwc_platform_input_setup bwc_fake_input bwc_fake_input_taps
  LABELS input
  ENV "BWC_STUB_PKEXEC=${CMAKE_CURRENT_LIST_DIR}/input_stub_pkexec.sh")

# Key names that follow the keyboard layout: the test gets an X server of its own (the desktop harness picks a
# free display without racing other tests) whose layout it switches with setxkbmap.
add_executable(input_layout_tests ${CMAKE_CURRENT_LIST_DIR}/input_layout_test.cpp)
target_link_libraries(input_layout_tests PRIVATE bwc_platform_input_layout bwc_fake_input bwc_fake_input_taps
                      bwc_test_main bwc_warnings)
target_include_directories(input_layout_tests PRIVATE ${PROJECT_SOURCE_DIR} ${BWC_TESTS_DIR})
add_test(NAME input_layout_tests
         COMMAND ${PROJECT_SOURCE_DIR}/tests/harness/run_desktop.sh --x11 --screen 640x480 --
                 $<TARGET_FILE:input_layout_tests> --gtest_brief=1)
set_tests_properties(input_layout_tests PROPERTIES LABELS "input;x11;plain")
bwc_test_limit(input_layout_tests 120)

# End to end: the real automation core's threads with the real capture thread, plain and under TSan.
bwc_gtest(input_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_e2e_test.cpp ${BWC_TESTS_DIR}/support/engine_reset.cpp
  DEPS bwc_engine bwc_platform_input bwc_fake_no_editor bwc_fake_input bwc_engine bwc_platform_input
  VARIANTS tsan
  LABELS input
  TIMEOUT 300)
# These sources define a file-private name that another source of the library defines too: the unity build of
# the sanitizer variants (cmake/Bwc.cmake) compiles them on their own.
set_source_files_properties(${BWC_TESTS_DIR}/fakes/fake_linux_pointer.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
