# Tests of the desktop platform services. Each executable runs inside the desktop harness
# (tests/harness/run_desktop.sh) with just the pieces it needs.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)

bwc_library(bwc_fake_platform
            SOURCES ${PROJECT_SOURCE_DIR}/tests/fakes/fake_platform_peers.cpp
                    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_backend.cpp
            INCLUDES ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
            DEPS bwc_platform_services VARIANTS tsan asan)

bwc_desktop_gtest(platform_dirs_process_test
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dirs_process_test.cpp
                  DEPS bwc_platform_services bwc_fake_platform VARIANTS asan TIMEOUT 120)

# The instance test mounts a small file system of its own (a full disk) inside the private namespaces.
bwc_desktop_gtest(platform_instance_test
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
                  DEPS bwc_platform_services bwc_fake_platform HARNESS --wm --dbus --private-ns TIMEOUT 240)

bwc_desktop_gtest(platform_lifecycle_test
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lifecycle_test.cpp
                  DEPS bwc_platform_services bwc_fake_platform HARNESS --wm --fake-services TIMEOUT 180)

bwc_desktop_gtest(platform_services_test
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/services_test.cpp
                  DEPS bwc_platform_services bwc_fake_platform VARIANTS tsan TIMEOUT 120)

bwc_desktop_gtest(platform_pointer_test
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pointer_test.cpp
                  DEPS bwc_platform_services bwc_fake_platform HARNESS --wm TIMEOUT 120)
# These sources define a file-private name that another source of the library defines too: the unity build of
# the sanitizer variants (cmake/Bwc.cmake) compiles them on their own.
set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/fakes/fake_platform_peers.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
