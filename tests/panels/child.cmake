# The panel window's bindings called from JavaScript in a real window on a virtual display: the real command
# server with the recording command table (tests/fakes/recording_command_table) in place of the main process's,
# the dialogs and the panel drag faked, the input kernel faked.
find_package(nlohmann_json REQUIRED)
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)

bwc_desktop_gtest(panels_child_bindings_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/child_bindings_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/recording_command_table.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp
  DEPS bwc_panel_process bwc_app nlohmann_json::nlohmann_json PkgConfig::BWC_WEBKIT
  HARNESS --wm --dbus
  LABELS panels
  TIMEOUT 300
  ENV WEBKIT_DISABLE_COMPOSITING_MODE=1)
