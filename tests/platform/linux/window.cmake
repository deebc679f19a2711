# Tests of the window operations. The arithmetic runs without a display (and under ASan+UBSan); every other
# executable runs real GTK windows with real web views inside the desktop harness.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)

bwc_gtest(window_math_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_math_test.cpp
          DEPS bwc_platform_window_math VARIANTS asan TIMEOUT 60)

find_package(PkgConfig REQUIRED)
pkg_check_modules(BWC_WINTEST_XTST REQUIRED IMPORTED_TARGET xtst)
set(BWC_WINDOW_TEST_DEPS bwc_platform_window bwc_platform_input_sys PkgConfig::BWC_WINTEST_XTST)

bwc_desktop_gtest(window_x11_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_x11_test.cpp
                  DEPS ${BWC_WINDOW_TEST_DEPS} HARNESS --wm TIMEOUT 180)
# The same tests on a desktop scaled by 2: frame extents arrive in device pixels and must not be mixed raw
# with GDK's logical positions.
bwc_desktop_gtest(window_x11_scaled_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_x11_test.cpp
                  DEPS ${BWC_WINDOW_TEST_DEPS} HARNESS --wm --scale 2 --screen 2560x2048 TIMEOUT 180)

# The back-end path against the recording test back end, on an X11 test display told to take that path.
add_library(bwc_fake_shell_backend STATIC ${PROJECT_SOURCE_DIR}/tests/fakes/fake_shell_backend.cpp)
target_include_directories(bwc_fake_shell_backend PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bwc_fake_shell_backend PUBLIC bwc_platform_services PRIVATE bwc_warnings)
bwc_desktop_gtest(window_shell_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_shell_test.cpp
                  DEPS ${BWC_WINDOW_TEST_DEPS} bwc_fake_shell_backend HARNESS --wm VARIANTS asan TIMEOUT 180)

bwc_desktop_gtest(window_drag_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_drag_test.cpp
                  DEPS ${BWC_WINDOW_TEST_DEPS} HARNESS --wm TIMEOUT 180)

# Dialogs run GTK's own file chooser (no portal) and the lifecycle hooks' termination handler, which reaches the
# session buses at install.
bwc_desktop_gtest(window_dialogs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_dialogs_test.cpp
                  DEPS ${BWC_WINDOW_TEST_DEPS} HARNESS --wm --dbus TIMEOUT 240 ENV GTK_USE_PORTAL=0)

# A bare X server, where the test itself takes the desktop's part and decides when the error dialog is shown.
bwc_desktop_gtest(window_error_dialog_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_error_dialog_test.cpp
                  DEPS ${BWC_WINDOW_TEST_DEPS} HARNESS --x11 TIMEOUT 120)

bwc_desktop_gtest(window_decor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_decor_test.cpp
                  DEPS ${BWC_WINDOW_TEST_DEPS} HARNESS --wm TIMEOUT 180)

# The evdev button watch behind the in-memory input kernel instead of the real device calls.
add_library(bwc_window_fake_kernel STATIC ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp)
target_include_directories(bwc_window_fake_kernel PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bwc_window_fake_kernel PRIVATE bwc_warnings)
bwc_desktop_gtest(window_watch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_watch_test.cpp
                  DEPS bwc_platform_window bwc_window_fake_kernel bwc_fake_shell_backend HARNESS --x11 TIMEOUT 120)
