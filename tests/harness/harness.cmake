# The desktop test harness (see tests/harness/README.md).
#
# bwc_desktop_gtest(<name> HARNESS <run_desktop.sh options> <bwc_gtest arguments>...)
# Registers the test like bwc_gtest (with the same variants, labels, time-out and environment) and links the
# harness library; ctest then starts every variant through tests/harness/run_desktop.sh with the given
# options, for example HARNESS --wm --fake-services.
if(NOT TARGET bwc_test_harness)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BWC_HARNESS_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  set(BWC_HARNESS_DIR ${CMAKE_CURRENT_LIST_DIR})
  add_library(bwc_test_harness STATIC ${BWC_HARNESS_DIR}/fresh_process.cpp ${BWC_HARNESS_DIR}/fake_desktop.cpp)
  target_include_directories(bwc_test_harness PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bwc_test_harness PUBLIC GTest::gtest PkgConfig::BWC_HARNESS_GIO PRIVATE bwc_warnings)
  set(BWC_RUN_DESKTOP ${BWC_HARNESS_DIR}/run_desktop.sh CACHE INTERNAL "")
endif()

function(bwc_desktop_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "HARNESS;VARIANTS;SOURCES;DEPS;LABELS;ENV" ${ARGN})
  set(timeout)
  if(A_TIMEOUT)
    set(timeout TIMEOUT ${A_TIMEOUT})
  endif()
  bwc_gtest(${name} SOURCES ${A_SOURCES} DEPS ${A_DEPS} VARIANTS ${A_VARIANTS} LABELS desktop ${A_LABELS}
            ENV ${A_ENV} ${timeout})
  foreach(v IN ITEMS plain ${A_VARIANTS})
    set(exe ${name})
    if(NOT v STREQUAL "plain")
      set(exe ${name}_${v})
    endif()
    target_link_libraries(${exe} PRIVATE bwc_test_harness)
    # ctest puts this in front of the test's command line: the test runs inside the private desktop.
    set(launcher ${BWC_RUN_DESKTOP} ${A_HARNESS} --)
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    # GTK, fontconfig and WebKit keep process-long caches that LeakSanitizer reports as leaks; ASan's other
    # checks stay on. The later entry of a variable wins, so this one is appended.
    get_test_property(${exe} ENVIRONMENT env)
    list(APPEND env "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:strict_string_checks=1")
    set_tests_properties(${exe} PROPERTIES ENVIRONMENT "${env}")
  endforeach()
endfunction()
