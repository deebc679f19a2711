# The command table over the real command socket: this test process is the main process, copies of the binary
# send. The window calls and the input kernel are faked, as for the bridge tests.
find_package(nlohmann_json REQUIRED)
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)

bwc_desktop_gtest(panels_command_table_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/command_table_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp
  DEPS bwc_app nlohmann_json::nlohmann_json
  LABELS panels
  TIMEOUT 300)

# Malformed and hostile commands from another process: 10^5 plain, 10^4 under ASan+UBSan.
bwc_desktop_gtest(panels_malformed_commands_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/malformed_commands_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp
  DEPS bwc_panels bwc_app nlohmann_json::nlohmann_json
  VARIANTS asan
  LABELS panels
  TIMEOUT 600)
