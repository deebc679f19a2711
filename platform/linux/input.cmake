# Input devices: key table and names, uinput injection, evdev capture with twins, frame handling, the button
# watch, the permission setup and the layout labels. The device system calls sit behind input_sys.h:
# bwc_platform_input_sys is the real one; tests link the fake input kernel instead.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BWC_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(BWC_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)

# The key table alone, for the safety scan of macros too, which judges keys as the desktop gets them.
bwc_library(bwc_platform_keys SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_keys.cpp DEPS bwc_engine VARIANTS tsan asan)

bwc_library(bwc_platform_input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input_inject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_capture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_frame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_watch.cpp
  DEPS bwc_engine bwc_platform_keys
  VARIANTS tsan asan)

bwc_library(bwc_platform_input_setup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_setup.cpp
  DEPS bwc_platform_input PkgConfig::BWC_GLIB)

bwc_library(bwc_platform_input_layout
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_layout.cpp
  DEPS bwc_platform_input PkgConfig::BWC_GTK3)

bwc_library(bwc_platform_input_sys SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_sys.cpp)

# Everything the program links for real input (the pointer back end comes from the platform services).
add_library(bwc_platform_input_all INTERFACE)
target_link_libraries(bwc_platform_input_all INTERFACE bwc_platform_input bwc_platform_input_setup
                      bwc_platform_input_layout bwc_platform_input_sys)
