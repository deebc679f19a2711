# panels_coordination_tests: window coordination and snap checks between real window processes over real peer
#   sockets (Xvfb, openbox and a compositing manager), the request table through this process's own window, the
#   relative situation through the recording desktop back end.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BWC_COORD_XTST REQUIRED IMPORTED_TARGET xtst x11)
bwc_desktop_gtest(panels_coordination_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/coordination_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_processes.cpp
  DEPS bwc_panels bwc_app bwc_fake_shell_backend bwc_platform_input_sys PkgConfig::BWC_COORD_XTST
  LABELS panels
  HARNESS --wm --composite
  TIMEOUT 300)

# panels_drag_tests: tear-off from the main window and from a three-panel window, drops on the main window and
#   into another panel window, driven with XTest; the panel processes the code starts run the program's panel role.
bwc_desktop_gtest(panels_drag_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/drag_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_processes.cpp
  DEPS bwc_panels bwc_app bwc_platform_input_sys PkgConfig::BWC_COORD_XTST
  LABELS panels
  HARNESS --wm --composite
  TIMEOUT 300)

# panels_peer_requests_tests: hostile peer requests at the ends of the number range, also under ASan+UBSan; and
#   requests on several threads against the coordination thread and a stand-in GTK thread, also under TSan.
bwc_gtest(panels_peer_requests_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_requests_test.cpp
  DEPS bwc_panels bwc_platform_input_sys
  VARIANTS asan tsan
  LABELS panels
  TIMEOUT 60)
