# The boot page and the main page driven end to end in the test build of the program (pages_test.py): real
# clicks with xdotool on the controls, the native state read from the files the program writes and from the
# fake input kernel. Screenshots go to <build>/program-shots (pages-*.png).
#
# page_probe.cpp adds two commands to the test build's control socket (eval, origin), so a test can read the
# page's text and where its controls are; the release program has neither. pages_ownwindow: with the program's
# input delivered to the X server, Start in the page keeps each tool running until the person's Stop. With BWC_TEST_PROBE_DIR set, every
# process of the test build (panels and editors too) serves them on "<dir>/<pid>.sock".
if(BWC_TEST_INPUT AND TARGET brindlewoxcast-testinput)
  # x_desktop.cpp adds "desktop on|off": the program's uinput writes replayed into the test's X server (XTEST).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BWC_XDESKTOP REQUIRED IMPORTED_TARGET x11 xtst)
  target_sources(brindlewoxcast-testinput PRIVATE ${CMAKE_CURRENT_LIST_DIR}/page_probe.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/x_desktop.cpp)
  target_link_libraries(brindlewoxcast-testinput PRIVATE PkgConfig::BWC_WEBKIT PkgConfig::BWC_XDESKTOP)

  # One ctest entry per group, each in its own private desktop, so they run side by side.
  foreach(group IN ITEMS boot clicker keyspam tracker profiles settings ownwindow hotkeys)
    add_test(NAME pages_${group}
             COMMAND ${BWC_RUN_DESKTOP} --wm --dbus --
                     /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/pages_test.py
                     --exe $<TARGET_FILE:brindlewoxcast-testinput> --shots ${CMAKE_BINARY_DIR}/program-shots
                     ${group})
    set_tests_properties(pages_${group} PROPERTIES LABELS "program;desktop;plain;pages")
    bwc_test_limit(pages_${group} 300)
  endforeach()

  # pages_ownsway: the same on a headless sway, whose back end cannot say which window lies at a point; the
  # harness's seat devices give the seat the pointer and keyboard a person's would (seat_devices.c).
  pkg_check_modules(BWC_SEAT_WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
  set(BWC_SEAT_GEN ${CMAKE_CURRENT_BINARY_DIR}/seat_devices_gen)
  file(MAKE_DIRECTORY ${BWC_SEAT_GEN})
  set(_bwc_seat_sources)
  foreach(proto IN ITEMS virtual_pointer virtual_keyboard)
    set(_xml ${PROJECT_SOURCE_DIR}/tests/harness/${proto}.xml)
    add_custom_command(
      OUTPUT ${BWC_SEAT_GEN}/${proto}-client-protocol.h ${BWC_SEAT_GEN}/${proto}-protocol.c
      COMMAND ${BWC_WAYLAND_SCANNER_PATH} client-header ${_xml} ${BWC_SEAT_GEN}/${proto}-client-protocol.h
      COMMAND ${BWC_WAYLAND_SCANNER_PATH} private-code ${_xml} ${BWC_SEAT_GEN}/${proto}-protocol.c
      DEPENDS ${_xml}
      COMMENT "Generating the seat devices' ${proto} client code")
    list(APPEND _bwc_seat_sources ${BWC_SEAT_GEN}/${proto}-protocol.c ${BWC_SEAT_GEN}/${proto}-client-protocol.h)
  endforeach()
  add_executable(bwc_seat_devices ${PROJECT_SOURCE_DIR}/tests/harness/seat_devices.c ${_bwc_seat_sources})
  target_include_directories(bwc_seat_devices PRIVATE ${BWC_SEAT_GEN})
  target_link_libraries(bwc_seat_devices PRIVATE PkgConfig::BWC_SEAT_WAYLAND)
  add_test(NAME pages_ownsway
           COMMAND ${BWC_RUN_DESKTOP} --sway --dbus --
                   /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/pages_test.py
                   --exe $<TARGET_FILE:brindlewoxcast-testinput> --shots ${CMAKE_BINARY_DIR}/program-shots
                   --seat-devices $<TARGET_FILE:bwc_seat_devices> ownsway)
  set_tests_properties(pages_ownsway PROPERTIES LABELS "program;desktop;plain;pages")
  bwc_test_limit(pages_ownsway 300)
endif()

# Themes in the whole program: a skinned theme handed over, copied, imported with GTK's chooser and deleted.
if(BWC_TEST_INPUT AND TARGET brindlewoxcast-testinput)
  add_test(NAME pages_themes
           COMMAND ${BWC_RUN_DESKTOP} --wm --dbus --
                   /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/themes_pages_test.py
                   --exe $<TARGET_FILE:brindlewoxcast-testinput> --shots ${CMAKE_BINARY_DIR}/program-shots)
  set_tests_properties(pages_themes PROPERTIES LABELS "program;desktop;plain;pages")
  bwc_test_limit(pages_themes 300)
endif()

# Pop-out panels in the whole program (panels_test.py): every panel popped out from the real main page and put
# back, a panel's Start running the main process's clicker, the plain drag back onto the main window, the themes
# notice, SIGTERM of the main process, the error page and a SIGUSR1 storm while a panel starts. Every process of
# the test build serves the page probe in the folder named by BWC_TEST_PROBE_DIR. Screenshots: panels-*.png.
# panels_survival: six panels and the main process's end: an orderly end leaves no panel and no socket; a killed
# main process's panels are taken over by the next start, listed, drive it and end with it, one stopped while
# asked too, once it answers; a SIGTERM while the next start asks them ends it in order; an editor opened from a
# panel is collected by that panel.
# panels_themes: a panel opens in a custom theme, plain and skinned, and a theme chosen in any window reaches
# every window.
# panels_sync: a setting or an event changed in the main page shows in two open panels with every page's poll
# stopped, and a panel whose copy is older than the main window's sends back only what its user changed.
# panels_rows: the Recorder pop-out shows the main process's list: a recording stopped by its hotkey and a profile
# switched in the Profiles pop-out show in it at once with every poll stopped; an edit of rows another window has
# changed meanwhile changes nothing and says so; a million events show at once and cost it no more memory than
# another pop-out has.
# panels_named: every edit names its item: an armed Delete or Clear in the Profiles pop-out or the main page acts on
# the profile it names or on none, 5 or 50 ms after the other window chose another one; a selected row follows its
# event when the other window deletes a row before it, so the next Delete removes that event or nothing; Record,
# Continue and Play from the Recorder pop-out start on the profile it showed or say why there; an export from the
# Profiles pop-out of a profile deleted while its chooser was open is refused in that pop-out.
# panels_orphan: a Recorder pop-out whose main process was killed keeps its rows and says the main window has gone
# at a Delete, a Set time and a scroll; taken over by the next start it shows that process's rows at once.
# panels_scenario: one whole scenario with the real pointer: a panel torn off the main page, dragged near the main
# window and released so it slides onto its edge, then carried by a drag of the main window's own title bar.
# panels_snap: the release snap with the real pointer: panels stacked in a column beside the main window, one dropped
# 5, 25 and 40 px under the other, meet it, quiet and with every core busy.
if(BWC_TEST_INPUT AND TARGET brindlewoxcast-testinput)
  foreach(group IN ITEMS popout lifecycle child scenario snap themes tearoff survival sync rows named orphan)
    add_test(NAME panels_${group}
             COMMAND ${BWC_RUN_DESKTOP} --wm --dbus --
                     /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/panels_test.py
                     --exe $<TARGET_FILE:brindlewoxcast-testinput> --shots ${CMAKE_BINARY_DIR}/program-shots
                     ${group})
    set_tests_properties(panels_${group} PROPERTIES LABELS "program;desktop;plain;pages;panels")
    bwc_test_limit(panels_${group} 300)
  endforeach()
endif()
