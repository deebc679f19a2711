# The UI pages' tests: each runs tests/ui/harness.py under tests/ui/run.sh (a private Xvfb with openbox
# and a session bus) against the bindings stub, and keeps its screenshots in <build>/ui-shots.
# Included from tests/CMakeLists.txt; needs the Debian packages of scripts/deps/tests/ui.txt and the
# list-sorting script installed by `npm ci` (node_modules/sortablejs).
set(_bwc_ui_run ${CMAKE_CURRENT_LIST_DIR}/run.sh)
set(_bwc_ui_shots ${CMAKE_BINARY_DIR}/ui-shots)
set(_bwc_ui_vendor ${PROJECT_SOURCE_DIR}/node_modules/sortablejs)

add_test(NAME ui_main_page
         COMMAND ${_bwc_ui_run} --page main --vendor ${_bwc_ui_vendor} --shots ${_bwc_ui_shots}
                 --tests ${CMAKE_CURRENT_LIST_DIR}/main_page_tests.js --timeout 240)
set_tests_properties(ui_main_page PROPERTIES LABELS ui)
bwc_test_limit(ui_main_page 300)
# The page of a pop-out window whose main window ended while it loaded.
add_test(NAME ui_main_page_orphaned
         COMMAND ${_bwc_ui_run} --page main --vendor ${_bwc_ui_vendor} --shots ${_bwc_ui_shots} --only "orphaned:"
                 --preset "{\"mainGoneAtLoad\":\"The main window has closed.\"}" --tests ${CMAKE_CURRENT_LIST_DIR}/main_page_tests.js
                 --timeout 60)
set_tests_properties(ui_main_page_orphaned PROPERTIES LABELS ui)
bwc_test_limit(ui_main_page_orphaned 90)

# name | boot mode | cases (name prefix) | stub preset
set(_bwc_boot_runs
    "permissions|permissions|permissions:|"
    "failed|permissions|failed:|"
    "cancelled|permissions|cancelled:|"
    "gnome|permissions|gnome:|{\"perm\":{\"gnome\":\"missing\",\"accessibility\":true,\"input\":true,\"ready\":true}}"
    "gnome_fail|permissions|gnomefail:|{\"perm\":{\"gnome\":\"outdated\"},\"gnomeInstallResult\":false}"
    "reset|reset|reset:|"
    "update|update|update:|"
    "keyboard|permissions|keyboard:|")
foreach(run IN LISTS _bwc_boot_runs)
  string(REPLACE "|" ";" fields "${run}")
  list(GET fields 0 name)
  list(GET fields 1 mode)
  list(GET fields 2 only)
  list(LENGTH fields n)
  set(preset_args)
  if(n GREATER 3)
    list(GET fields 3 preset)
    if(NOT preset STREQUAL "")
      set(preset_args --preset ${preset})
    endif()
  endif()
  add_test(NAME ui_boot_${name}
           COMMAND ${_bwc_ui_run} --page boot --mode ${mode} --only ${only} ${preset_args} --shots ${_bwc_ui_shots}
                   --tests ${CMAKE_CURRENT_LIST_DIR}/boot_page_tests.js --timeout 60)
  set_tests_properties(ui_boot_${name} PROPERTIES LABELS ui)
  bwc_test_limit(ui_boot_${name} 90)
endforeach()

add_test(NAME ui_timeline_page
         COMMAND ${_bwc_ui_run} --page timeline --size 1000x680 --shots ${_bwc_ui_shots}
                 --preset "{\"delayMs\":40,\"timeouts\":{\"load\":3000,\"save\":5000}}" --tests ${CMAKE_CURRENT_LIST_DIR}/timeline_page_tests.js --timeout 120)
set_tests_properties(ui_timeline_page PROPERTIES LABELS ui)
bwc_test_limit(ui_timeline_page 150)

# The editor's theme lookup with keys that are names of Object's own members, one run each.
foreach(key IN ITEMS constructor toString __proto__ hasOwnProperty valueOf)
  add_test(NAME ui_timeline_theme_${key}
           COMMAND ${_bwc_ui_run} --page timeline --size 1000x680 --shots ${_bwc_ui_shots} --only "shared theme at start"
                   --preset "{\"theme\":\"${key}\",\"customThemes\":[{\"key\":\"${key}\",\"name\":\"${key}\",\"bgMain\":\"#123456\",\"bgPanel\":\"#1a2a3a\",\"bgHeader\":\"#203040\",\"accent\":\"#2f9bff\",\"accentHover\":\"#5ab0ff\",\"text\":\"#eef4fa\",\"hasSkin\":false}]}"
                   --tests ${CMAKE_CURRENT_LIST_DIR}/timeline_page_tests.js --timeout 60)
  set_tests_properties(ui_timeline_theme_${key} PROPERTIES LABELS ui)
  bwc_test_limit(ui_timeline_theme_${key} 90)
endforeach()
