# Tests of the window operations. The arithmetic runs without a display (and under ASan+UBSan); every other
# executable runs real GTK windows with real web views inside the desktop harness.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)

bwc_gtest(window_math_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_math_test.cpp
          DEPS bwc_platform_window_math VARIANTS asan TIMEOUT 60)

set(BWC_WINDOW_TEST_DEPS bwc_platform_window bwc_platform_input_sys)

bwc_desktop_gtest(window_x11_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_x11_test.cpp
                  DEPS ${BWC_WINDOW_TEST_DEPS} HARNESS --wm TIMEOUT 180)
# The same tests on a desktop scaled by 2: frame extents arrive in device pixels and must not be mixed raw
# with GDK's logical positions.
bwc_desktop_gtest(window_x11_scaled_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_x11_test.cpp
                  DEPS ${BWC_WINDOW_TEST_DEPS} HARNESS --wm --scale 2 --screen 2560x2048 TIMEOUT 180)
