# The main window's panel host with real child processes (copies of the test binary record how they were
# started) and the recording desktop back end for the pointer; the lock-order test also under ThreadSanitizer.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)

bwc_gtest(panels_host_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/panel_host_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_backend.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp
  DEPS bwc_panels bwc_app bwc_test_harness
  VARIANTS tsan
  LABELS panels
  TIMEOUT 120)

# The watch on the ends of the table's processes against the fake process calls (no process is started).
bwc_gtest(panels_end_watch_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/panel_end_watch_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_process_calls.cpp
  DEPS bwc_panels bwc_app bwc_test_harness
  LABELS panels
  TIMEOUT 60)
