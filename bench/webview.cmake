# Round trip of a page binding call through our web-view layer. Needs a display:
#   xvfb-run -a dbus-run-session -- build/bench/webview_bench
add_executable(webview_bench ${CMAKE_CURRENT_LIST_DIR}/webview_bench.cpp)
target_link_libraries(webview_bench PRIVATE bwc_webview bwc_warnings)
