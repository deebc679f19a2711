# The panel process's pure text work: its argument reader and the page it shows. No window, so it is tested
# plain and under ASan+UBSan.
bwc_library(bwc_panel_texts
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel_argument.cpp ${CMAKE_CURRENT_LIST_DIR}/child_panel_page.cpp
  DEPS bwc_engine bwc_webview_json
  VARIANTS asan)
