# Puts the UI pages beside the executable, where the program reads them at run time:
#   <resource dir>/ui/*.html and *.js from ui/, <resource dir>/ui/vendor/Sortable.min.js from the pinned
#   npm package (installed by `npm ci`), and <resource dir>/linux-ui/boot.html.
# Include it from the top-level CMakeLists.txt; BWC_RESOURCE_DIR defaults to the build folder.
set(BWC_RESOURCE_DIR "${CMAKE_BINARY_DIR}" CACHE PATH "Folder that receives ui/ and linux-ui/")
set(_bwc_sortable "${PROJECT_SOURCE_DIR}/node_modules/sortablejs/Sortable.min.js")
file(GLOB _bwc_ui_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/ui/*.html" "${PROJECT_SOURCE_DIR}/ui/*.js")

set(_bwc_ui_outputs)
foreach(src IN LISTS _bwc_ui_pages)
  get_filename_component(name "${src}" NAME)
  set(dst "${BWC_RESOURCE_DIR}/ui/${name}")
  add_custom_command(OUTPUT "${dst}" COMMAND ${CMAKE_COMMAND} -E copy "${src}" "${dst}" DEPENDS "${src}" VERBATIM)
  list(APPEND _bwc_ui_outputs "${dst}")
endforeach()
set(_bwc_boot_dst "${BWC_RESOURCE_DIR}/linux-ui/boot.html")
add_custom_command(OUTPUT "${_bwc_boot_dst}"
                   COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/linux-ui/boot.html" "${_bwc_boot_dst}"
                   DEPENDS "${PROJECT_SOURCE_DIR}/linux-ui/boot.html" VERBATIM)
list(APPEND _bwc_ui_outputs "${_bwc_boot_dst}")
# Without the npm package the page still works (panels then reorder by keyboard only); say so loudly.
if(EXISTS "${_bwc_sortable}")
  set(_bwc_sortable_dst "${BWC_RESOURCE_DIR}/ui/vendor/Sortable.min.js")
  add_custom_command(OUTPUT "${_bwc_sortable_dst}" COMMAND ${CMAKE_COMMAND} -E copy "${_bwc_sortable}" "${_bwc_sortable_dst}"
                     DEPENDS "${_bwc_sortable}" VERBATIM)
  list(APPEND _bwc_ui_outputs "${_bwc_sortable_dst}")
else()
  message(WARNING "node_modules/sortablejs is missing: run `npm ci` (scripts/setup.sh does) before building")
endif()
add_custom_target(bwc_ui_files ALL DEPENDS ${_bwc_ui_outputs})
