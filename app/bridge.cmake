# The main window's bindings call the features and the platform's input layer. The window operations
# (platform/linux/os_window.h) are linked by the executable, or by a test's fake, so that tests can stand in for
# dialogs and choosers.
target_link_libraries(bwc_app PUBLIC bwc_panels bwc_themes bwc_macros bwc_update bwc_platform_input)
