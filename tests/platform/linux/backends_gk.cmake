# Tests of the GNOME Shell helper and KWin back ends: against fake services on a private session bus (started
# by the tests from tests/harness), GSettings on a compiled test schema, and the extension and the KWin
# scripts under Node with mocks of the desktop's objects.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)
set(BWC_GK_DIR ${CMAKE_CURRENT_LIST_DIR})

# The fake platform peers (services.cmake) are defined after this file; the sanitizer variants can pick their
# own variant of them only once they exist, so the test executables are defined at the end of the folder.
function(bwc_gk_desktop_tests)
  bwc_desktop_gtest(platform_backend_gnome_test
                    SOURCES ${BWC_GK_DIR}/backend_gnome_test.cpp
                    DEPS bwc_platform_services bwc_fake_platform HARNESS --dbus TIMEOUT 300)
  bwc_desktop_gtest(platform_backend_kwin_test
                    SOURCES ${BWC_GK_DIR}/backend_kwin_test.cpp
                    DEPS bwc_platform_services bwc_fake_platform HARNESS --dbus VARIANTS tsan asan TIMEOUT 300)
  foreach(t platform_backend_gnome_test platform_backend_kwin_test platform_backend_kwin_test_tsan
            platform_backend_kwin_test_asan)
    target_compile_definitions(${t} PRIVATE BWC_TEST_HARNESS_DIR="${PROJECT_SOURCE_DIR}/tests/harness"
                               BWC_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
cmake_language(DEFER CALL bwc_gk_desktop_tests)

find_program(BWC_NODE node PATHS /usr/bin REQUIRED)

add_test(NAME platform_gnome_extension_node
         COMMAND ${BWC_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/js/gnome_extension_test.mjs)
set_tests_properties(platform_gnome_extension_node PROPERTIES LABELS "node"
                     ENVIRONMENT "BWC_GNOME_EXTENSION_DIR=${PROJECT_SOURCE_DIR}/linux-ui/gnome-extension")
bwc_test_limit(platform_gnome_extension_node 60)

# Prints the scripts exactly as the back end writes them, for the Node tests of the scripts.
add_executable(kwin_script_dump ${CMAKE_CURRENT_LIST_DIR}/js/kwin_script_dump.cpp)
target_link_libraries(kwin_script_dump PRIVATE bwc_platform_services bwc_warnings)
add_test(NAME platform_kwin_scripts_node
         COMMAND ${BWC_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/js/kwin_scripts_test.mjs)
set_tests_properties(platform_kwin_scripts_node PROPERTIES LABELS "node"
                     ENVIRONMENT "BWC_KWIN_SCRIPT_DUMP=$<TARGET_FILE:kwin_script_dump>")
bwc_test_limit(platform_kwin_scripts_node 60)
