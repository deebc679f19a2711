# Tests of the window operations. The arithmetic runs without a display (and under ASan+UBSan); every other
# executable runs real GTK windows with real web views inside the desktop harness.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)

bwc_gtest(window_math_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_math_test.cpp
          DEPS bwc_platform_window_math VARIANTS asan TIMEOUT 60)
