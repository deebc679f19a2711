# The GNOME Shell helper extension's state and installer.
bwc_library(bwc_platform_gnome_helper SOURCES ${CMAKE_CURRENT_LIST_DIR}/gnome_helper.cpp)
