# Desktop platform services: directories, single instance, lifecycle and session watch, child processes,
# launch at login and small services, and the pointer/window back-end selection with its X11 back end.
# The Wayland back ends (gnome_, kwin_, hypr_, portal_backend.cpp) are reached only through that selection; their
# extra libraries and files are added by services_desktop_*.cmake.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(BWC_SVC_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(BWC_SVC_X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(BWC_SVC_GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(BWC_SVC_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

set(BWC_SVC_DIR ${CMAKE_CURRENT_LIST_DIR})
set(BWC_SVC_SOURCES
    ${BWC_SVC_DIR}/os_dirs.cpp
    ${BWC_SVC_DIR}/os_instance.cpp
    ${BWC_SVC_DIR}/os_lifecycle.cpp
    ${BWC_SVC_DIR}/os_lifecycle_state.cpp
    ${BWC_SVC_DIR}/os_process.cpp
    ${BWC_SVC_DIR}/os_services.cpp
    ${BWC_SVC_DIR}/linux_pointer.cpp
    ${BWC_SVC_DIR}/x11_windows.cpp
    ${BWC_SVC_DIR}/gnome_backend.cpp
    ${BWC_SVC_DIR}/kwin_backend.cpp
    ${BWC_SVC_DIR}/hypr_backend.cpp
    ${BWC_SVC_DIR}/portal_backend.cpp)

bwc_library(bwc_platform_services SOURCES ${BWC_SVC_SOURCES}
            DEPS bwc_engine PkgConfig::BWC_SVC_GTK PkgConfig::BWC_SVC_X11 PkgConfig::BWC_SVC_GIO
                 PkgConfig::BWC_SVC_WEBKIT Threads::Threads
            VARIANTS tsan asan)
foreach(t bwc_platform_services bwc_platform_services_tsan bwc_platform_services_asan)
  target_compile_definitions(${t} PRIVATE BWC_EDITION="${BWC_EDITION}" BWC_REVERSE_DOMAIN="${BWC_REVERSE_DOMAIN}")
endforeach()
# These sources define a file-private name that another source of the library defines too, or (x11_windows.cpp,
# through Xlib's internals) macros that would reach the sources after them: the unity build of the sanitizer
# variants (cmake/Bwc.cmake) compiles them on their own.
set_source_files_properties(${BWC_SVC_DIR}/kwin_backend.cpp ${BWC_SVC_DIR}/x11_windows.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
