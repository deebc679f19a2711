# Tests of the snap visuals: the cairo canvas on image surfaces (no display) and the scene rendered through it.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)

bwc_gtest(cairo_canvas_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cairo_canvas_test.cpp
          DEPS bwc_platform_cairo_canvas VARIANTS asan TIMEOUT 60)
