# Theme files and the skin cache: validating a maximal skin (also with "skin" first, and the repeated-name file),
# the start-up scan of 50 maximal themes, the first fill of the skin cache and getSkinPiece through a real page.
# The page figures need a display:  xvfb-run -a dbus-run-session -- build/bench/themes_bench
add_executable(themes_bench ${CMAKE_CURRENT_LIST_DIR}/themes_bench.cpp)
target_link_libraries(themes_bench PRIVATE bwc_app bwc_themes bwc_warnings)
target_include_directories(themes_bench PRIVATE ${PROJECT_SOURCE_DIR})
