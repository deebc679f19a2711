# What the tools' own-window tests cost per click or key on X11 (the window under the pointer, the window with the
# keyboard focus, both kept from events), beside the floor of the pointer query every click already makes, and the
# real player's 10,000 events at speed 1000; idle and with one busy thread per core (the bench runs no timeline
# editor). Needs an X server with a window manager:
#   tests/harness/run_desktop.sh --wm -- build/bench/own_window_bench
add_executable(own_window_bench ${CMAKE_CURRENT_LIST_DIR}/own_window_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp)
target_link_libraries(own_window_bench PRIVATE bwc_platform_window bwc_platform_input_sys bwc_engine bwc_fake_no_editor
                      bwc_warnings)
# The clicker's rows switch the look off for their floor and note presses instead of writing them to a device.
target_link_options(own_window_bench PRIVATE -Wl,--wrap=_Z15OsIsOwnWindowAtdd -Wl,--wrap=_Z13OsMouseButtonibi)
target_include_directories(own_window_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
