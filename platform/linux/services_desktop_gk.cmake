# The GNOME Shell helper extension ships beside the executable (linux-ui/gnome-extension in the resource
# folder), where the installer of gnome_backend.cpp reads it; the install rule of the program takes the whole
# linux-ui folder from there.
set(_bwc_gk_ext_src ${CMAKE_CURRENT_LIST_DIR}/../../linux-ui/gnome-extension)
set(_bwc_gk_ext_files shell.js metadata.json legacy/extension.js esm/extension.js)
set(_bwc_gk_ext_outputs)
foreach(f IN LISTS _bwc_gk_ext_files)
  set(dst ${CMAKE_BINARY_DIR}/bin/linux-ui/gnome-extension/${f})
  add_custom_command(OUTPUT ${dst} COMMAND ${CMAKE_COMMAND} -E copy ${_bwc_gk_ext_src}/${f} ${dst}
                     DEPENDS ${_bwc_gk_ext_src}/${f} VERBATIM)
  list(APPEND _bwc_gk_ext_outputs ${dst})
endforeach()
add_custom_target(bwc_gnome_extension_files ALL DEPENDS ${_bwc_gk_ext_outputs})
