# The main window's bindings through the real JavaScript-to-native path, on a virtual display with a window
# manager, under a comma-decimal locale (GTK takes LC_ALL), with the dialogs, clipboard and pointer confinement
# faked, the processes and web addresses the program would start recorded by a fake, the input kernel faked (no
# device is ever grabbed) and pkexec a stub that records what it was given.
find_package(nlohmann_json REQUIRED)
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)

bwc_desktop_gtest(bridge_page_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/shell/bridge_test_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bridge_page_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_process_calls.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp
  DEPS bwc_app nlohmann_json::nlohmann_json PkgConfig::BWC_WEBKIT
  HARNESS --wm --dbus
  LABELS app bridge
  TIMEOUT 600
  ENV WEBKIT_DISABLE_COMPOSITING_MODE=1 BWC_TEST_LOCALE=de_DE.UTF-8 LC_ALL=de_DE.UTF-8
      "BWC_STUB_PKEXEC=${PROJECT_SOURCE_DIR}/tests/platform/linux/input_stub_pkexec.sh")
