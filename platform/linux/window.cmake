# Window operations: placement, frames and visibility, decorations, panel windows and drags, dialogs and the
# clipboard. The pure arithmetic and style text is a library of its own so its tests run without a display.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BWC_WIN_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-x11-3.0 gdk-wayland-3.0)
pkg_check_modules(BWC_WIN_X11 REQUIRED IMPORTED_TARGET x11 xi)
pkg_check_modules(BWC_WIN_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BWC_WIN_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)

bwc_library(bwc_platform_window_math SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_window_math.cpp VARIANTS asan)

bwc_library(bwc_platform_window
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/os_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_decor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_drag.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_clipboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_display_end.cpp
  DEPS bwc_platform_window_math bwc_platform_services bwc_platform_input
       PkgConfig::BWC_WIN_GTK PkgConfig::BWC_WIN_X11 PkgConfig::BWC_WIN_WEBKIT PkgConfig::BWC_WIN_WAYLAND
  VARIANTS asan)
