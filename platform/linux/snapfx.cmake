# Snap visuals: the cairo effect canvas, the glow strips and effect host, and the layer-shell overlay with its
# client code generated from our own protocol description.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BWC_FX_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(BWC_FX_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(BWC_FX_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-wayland-3.0)
pkg_get_variable(BWC_WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT BWC_WAYLAND_SCANNER)
  find_program(BWC_WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()
# The tests generate the server side of the same description.
set(BWC_WAYLAND_SCANNER_PATH ${BWC_WAYLAND_SCANNER} CACHE INTERNAL "")
pkg_get_variable(BWC_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
if(NOT BWC_WAYLAND_PROTOCOLS)
  set(BWC_WAYLAND_PROTOCOLS /usr/share/wayland-protocols)
endif()

set(BWC_FX_GEN ${CMAKE_CURRENT_BINARY_DIR}/snapfx_gen)
file(MAKE_DIRECTORY ${BWC_FX_GEN})
set(BWC_LAYER_XML ${CMAKE_CURRENT_LIST_DIR}/layer_shell.xml)
set(BWC_XDG_XML ${BWC_WAYLAND_PROTOCOLS}/stable/xdg-shell/xdg-shell.xml)
add_custom_command(
  OUTPUT ${BWC_FX_GEN}/layer_shell-client-protocol.h ${BWC_FX_GEN}/layer_shell-protocol.c
         ${BWC_FX_GEN}/xdg-shell-protocol.c
  COMMAND ${BWC_WAYLAND_SCANNER} client-header ${BWC_LAYER_XML} ${BWC_FX_GEN}/layer_shell-client-protocol.h
  COMMAND ${BWC_WAYLAND_SCANNER} private-code ${BWC_LAYER_XML} ${BWC_FX_GEN}/layer_shell-protocol.c
  COMMAND ${BWC_WAYLAND_SCANNER} private-code ${BWC_XDG_XML} ${BWC_FX_GEN}/xdg-shell-protocol.c
  DEPENDS ${BWC_LAYER_XML} ${BWC_XDG_XML}
  COMMENT "Generating the layer-shell client code")
add_library(bwc_layer_shell_protocol STATIC ${BWC_FX_GEN}/layer_shell-protocol.c ${BWC_FX_GEN}/xdg-shell-protocol.c
            ${BWC_FX_GEN}/layer_shell-client-protocol.h)
target_include_directories(bwc_layer_shell_protocol PUBLIC ${BWC_FX_GEN})
target_link_libraries(bwc_layer_shell_protocol PUBLIC PkgConfig::BWC_FX_WAYLAND)
set_target_properties(bwc_layer_shell_protocol PROPERTIES POSITION_INDEPENDENT_CODE ON)

bwc_library(bwc_platform_cairo_canvas SOURCES ${CMAKE_CURRENT_LIST_DIR}/cairo_canvas.cpp
            DEPS bwc_snapfx PkgConfig::BWC_FX_CAIRO VARIANTS asan tsan)

# The effect frames' drawing threads: cairo and the scene only, so they are tested under the sanitizers
# without a display.
find_package(Threads REQUIRED)
bwc_library(bwc_platform_fx_renderer SOURCES ${CMAKE_CURRENT_LIST_DIR}/fx_renderer.cpp
            DEPS bwc_platform_cairo_canvas bwc_snapfx Threads::Threads VARIANTS tsan asan)

bwc_library(bwc_platform_snapfx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapfx_host.cpp ${CMAKE_CURRENT_LIST_DIR}/layer_overlay.cpp
  DEPS bwc_platform_fx_renderer bwc_platform_cairo_canvas bwc_snapfx bwc_platform_window bwc_layer_shell_protocol
       PkgConfig::BWC_FX_GTK)
