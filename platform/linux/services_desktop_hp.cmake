# The Hyprland and screen-cast portal back ends of bwc_platform_services (sources listed in services.cmake):
# the edition words of the Hyprland window rule, and PipeWire with its SPA helpers for the portal's streams.
#
# The window rule floats every window whose class is "brindlewoxcast-" followed by one of the product's
# edition words; this build's own word is always among them.
set(BWC_EDITION_WORDS "${BWC_EDITION}" CACHE STRING "The product's edition words, joined by '|'")
set_source_files_properties(${BWC_SVC_DIR}/hypr_backend.cpp PROPERTIES
                            COMPILE_DEFINITIONS "BWC_HYPR_EDITION_WORDS=\"${BWC_EDITION_WORDS}\"")

pkg_check_modules(BWC_SVC_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
foreach(t bwc_platform_services bwc_platform_services_tsan bwc_platform_services_asan)
  target_link_libraries(${t} PRIVATE PkgConfig::BWC_SVC_PIPEWIRE)
endforeach()
