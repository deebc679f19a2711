# The GNOME Shell helper extension's state and installer (gnome_helper.h) live with the GNOME back end in
# bwc_platform_services; this name stays for the targets that ask only for the helper.
add_library(bwc_platform_gnome_helper INTERFACE)
target_link_libraries(bwc_platform_gnome_helper INTERFACE bwc_platform_services)
