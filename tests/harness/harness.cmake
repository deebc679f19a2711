# The desktop test harness (see tests/harness/README.md).
#
# bwc_desktop_gtest(<name> SOURCES ... [DEPS ...] [VARIANTS tsan asan] [HARNESS <run_desktop.sh options>]
#                   [LABELS ...] [TIMEOUT s] [ENV VAR=value ...])
# Like bwc_gtest, but every executable runs inside tests/harness/run_desktop.sh with the given options (for
# example HARNESS --wm --fake-services), and links the harness library (fresh processes, fake-service calls).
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
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;VARIANTS;HARNESS;LABELS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(all_variants "plain" ${A_VARIANTS})
  foreach(v IN LISTS all_variants)
    if(v STREQUAL "plain")
      set(exe ${name})
      set(deps ${A_DEPS})
      set(extra)
    else()
      set(exe ${name}_${v})
      _bwc_variant_deps(deps ${v} ${A_DEPS})
      set(extra bwc_san_${v})
    endif()
    add_executable(${exe} ${A_SOURCES})
    target_link_libraries(${exe} PRIVATE ${deps} ${extra} bwc_test_harness bwc_test_main bwc_warnings)
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${exe} COMMAND ${BWC_RUN_DESKTOP} ${A_HARNESS} -- $<TARGET_FILE:${exe}> --gtest_brief=1)
    # GTK and GLib keep caches for the life of the process that LeakSanitizer would report as leaks.
    set(env ${A_ENV}
        "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
        "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:strict_string_checks=1"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    set_tests_properties(${exe} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS};${v};desktop"
                         ENVIRONMENT "${env}")
  endforeach()
endfunction()
