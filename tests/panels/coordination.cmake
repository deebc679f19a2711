# panels_coordination_tests: window coordination and snap checks between real window processes over real peer
#   sockets (Xvfb, openbox and a compositing manager), the request table through this process's own window, the
#   relative situation through the recording desktop back end.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)
bwc_desktop_gtest(panels_coordination_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coordination_test.cpp
  DEPS bwc_panels bwc_app bwc_fake_shell_backend bwc_platform_input_sys
  LABELS panels
  HARNESS --wm --composite
  TIMEOUT 300)
