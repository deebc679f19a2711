include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)
# Writes cut short by a kill: a real writer of every file the program replaces whole is killed mid-write, and the
# start-up clean-up removes its temporary and nothing that only looks like one.
bwc_gtest(app_leftovers_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/leftovers_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
  DEPS bwc_app bwc_themes bwc_timeline bwc_test_harness
  LABELS app
  TIMEOUT 300)
