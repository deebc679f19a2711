# The panel argument reader and the panel page splice: plain and under ASan+UBSan.
bwc_gtest(panels_texts_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel_argument_test.cpp ${CMAKE_CURRENT_LIST_DIR}/child_panel_page_test.cpp
  DEPS bwc_panel_texts
  VARIANTS asan
  LABELS panels
  TIMEOUT 60)
