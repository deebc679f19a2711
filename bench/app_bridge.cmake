# The page bridge and the documents behind it: a binding call's round trip from the page with the real user
# script, the status poll with 1,000 profiles and 256 key-spam targets, and macroevents.txt for 10^6 events.
# Needs a display:  xvfb-run -a dbus-run-session -- build/bench/app_bridge_bench
add_executable(app_bridge_bench ${CMAKE_CURRENT_LIST_DIR}/app_bridge_bench.cpp)
target_link_libraries(app_bridge_bench PRIVATE bwc_app bwc_warnings)
target_include_directories(app_bridge_bench PRIVATE ${PROJECT_SOURCE_DIR})
