# snap_geometry_tests: placement, contact lines, touching, groups, canvas anchor and slide time as tables, also
#   under ASan+UBSan for the arithmetic on extreme rectangles.
bwc_gtest(snap_geometry_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/snap_geometry_test.cpp
  DEPS bwc_snap_geometry
  VARIANTS asan
  LABELS panels
  TIMEOUT 60)
