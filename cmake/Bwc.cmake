# Shared build helpers.
#
# Every library can also be built in sanitizer variants (<name>_tsan, <name>_asan) so that the
# concurrency tests run under ThreadSanitizer and the parser and arithmetic tests under
# AddressSanitizer with UndefinedBehaviorSanitizer, all inside the one ordinary build and the one
# ctest run. A variant links the same variant of each dependency that has one.

add_library(bwc_warnings INTERFACE)
target_compile_options(bwc_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                       -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(BWC_WERROR)
  target_compile_options(bwc_warnings INTERFACE -Werror)
endif()

add_library(bwc_san_tsan INTERFACE)
target_compile_options(bwc_san_tsan INTERFACE -fsanitize=thread -fno-omit-frame-pointer -O1 -g)
target_link_options(bwc_san_tsan INTERFACE -fsanitize=thread)

add_library(bwc_san_asan INTERFACE)
target_compile_options(bwc_san_asan INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                       -fno-omit-frame-pointer -O1 -g)
target_link_options(bwc_san_asan INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)

set(BWC_SANITIZER_VARIANTS tsan asan)

function(_bwc_variant_deps out variant)
  set(result)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep}_${variant})
      list(APPEND result ${dep}_${variant})
    else()
      list(APPEND result ${dep})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# bwc_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [INCLUDES ...] [VARIANTS tsan asan])
function(bwc_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS;INCLUDES;VARIANTS" ${ARGN})
  if(NOT A_INCLUDES)
    set(A_INCLUDES ${PROJECT_SOURCE_DIR})
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${A_INCLUDES})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS} bwc_warnings)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  foreach(v IN LISTS A_VARIANTS)
    _bwc_variant_deps(deps ${v} ${A_DEPS})
    _bwc_variant_deps(pdeps ${v} ${A_PRIVATE_DEPS})
    add_library(${name}_${v} STATIC EXCLUDE_FROM_ALL ${A_SOURCES})
    target_include_directories(${name}_${v} PUBLIC ${A_INCLUDES})
    target_link_libraries(${name}_${v} PUBLIC ${deps} bwc_san_${v} PRIVATE ${pdeps} bwc_warnings)
  endforeach()
endfunction()

# bwc_gtest(<name> SOURCES ... [DEPS ...] [VARIANTS tsan asan] [LABELS ...] [TIMEOUT s]
#           [ENV VAR=value ...] [LOCALE_ALSO <locale>])
# Registers the test with ctest; every variant becomes its own executable and ctest entry.
# LOCALE_ALSO registers the plain executable a second time with that process locale.
function(bwc_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT;LOCALE_ALSO" "SOURCES;DEPS;VARIANTS;LABELS;ENV" ${ARGN})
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
    target_link_libraries(${exe} PRIVATE ${deps} ${extra} bwc_test_main bwc_warnings)
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${exe} COMMAND ${exe} --gtest_brief=1)
    set(env ${A_ENV}
        "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
        "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    set_tests_properties(${exe} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS};${v}"
                         ENVIRONMENT "${env}")
    if(A_LOCALE_ALSO AND v STREQUAL "plain")
      add_test(NAME ${exe}_${A_LOCALE_ALSO} COMMAND ${exe} --gtest_brief=1)
      set_tests_properties(${exe}_${A_LOCALE_ALSO} PROPERTIES TIMEOUT ${A_TIMEOUT}
                           LABELS "${A_LABELS};locale" ENVIRONMENT "${env};BWC_TEST_LOCALE=${A_LOCALE_ALSO}")
    endif()
  endforeach()
endfunction()
