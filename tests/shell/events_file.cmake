include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)
# The background writer of macroevents.txt: edits return before the file is written, the file follows every
# edit in order, and the end of the process writes what is still pending (in a fresh process of its own).
bwc_gtest(app_events_file_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/events_file_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
  DEPS bwc_app bwc_test_harness
  LABELS app
  TIMEOUT 120)
