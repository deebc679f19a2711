# Tests of the Hyprland and screen-cast portal back ends against their fakes: a fake compositor request
# socket (C++), a fake portal on a private session bus (Python), and SPA pods and buffers built in memory.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

bwc_library(bwc_fake_hypr SOURCES ${PROJECT_SOURCE_DIR}/tests/fakes/fake_hypr_server.cpp
            INCLUDES ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
            DEPS Threads::Threads VARIANTS tsan asan)

pkg_check_modules(BWC_HP_TEST_GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(BWC_HP_TEST_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
bwc_library(bwc_fake_portal SOURCES ${PROJECT_SOURCE_DIR}/tests/fakes/fake_portal_service.cpp
            INCLUDES ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
            DEPS PkgConfig::BWC_HP_TEST_GIO VARIANTS tsan asan)
foreach(t bwc_fake_portal bwc_fake_portal_tsan bwc_fake_portal_asan)
  target_compile_definitions(${t} PRIVATE
                             BWC_FAKE_PORTAL_SCRIPT="${PROJECT_SOURCE_DIR}/tests/harness/fake_portal.py")
endforeach()

set(BWC_BACKENDS_HP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
# The tests link bwc_fake_platform, whose sanitizer variants services.cmake defines after this file (the
# fragments are read in name order); the variant of a dependency is chosen by whether it exists yet, so the
# tests are declared once the whole folder has been read.
function(bwc_backends_hp_tests)
  bwc_desktop_gtest(platform_backend_hypr_test
                    SOURCES ${BWC_BACKENDS_HP_TEST_DIR}/backend_hypr_test.cpp
                    DEPS bwc_platform_services bwc_fake_platform bwc_fake_hypr VARIANTS asan tsan TIMEOUT 180)
  foreach(t platform_backend_hypr_test platform_backend_hypr_test_asan platform_backend_hypr_test_tsan)
    target_compile_definitions(${t} PRIVATE BWC_HYPR_EDITION_WORDS="${BWC_EDITION_WORDS}")
  endforeach()
  bwc_desktop_gtest(platform_backend_portal_test
                    SOURCES ${BWC_BACKENDS_HP_TEST_DIR}/backend_portal_test.cpp
                    DEPS bwc_platform_services bwc_fake_platform bwc_fake_portal PkgConfig::BWC_HP_TEST_PIPEWIRE
                    HARNESS --dbus VARIANTS asan tsan TIMEOUT 240)
endfunction()
cmake_language(DEFER CALL bwc_backends_hp_tests)
