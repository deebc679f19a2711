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

# Sanitizer reports need function names and lines, not variables: line tables only (-g1) cost far less to
# compile and link than full debug information.
# bwc_san_<v>: the libraries' variants (-O1). bwc_san_<v>_link: what a program linking such a library needs.
# bwc_san_<v>_test: the tests' own code in that variant. Under ASan+UBSan it is unoptimised (-O0): the checks
# are the same, and it compiles in half the time; under TSan it keeps -O1, which costs little more there.
add_library(bwc_san_tsan INTERFACE)
target_compile_options(bwc_san_tsan INTERFACE -fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
target_link_options(bwc_san_tsan INTERFACE -fsanitize=thread)
add_library(bwc_san_tsan_link INTERFACE)
target_link_options(bwc_san_tsan_link INTERFACE -fsanitize=thread)
add_library(bwc_san_tsan_test ALIAS bwc_san_tsan)

add_library(bwc_san_asan INTERFACE)
target_compile_options(bwc_san_asan INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                       -fno-omit-frame-pointer -O1 -g1)
target_link_options(bwc_san_asan INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
add_library(bwc_san_asan_link INTERFACE)
target_link_options(bwc_san_asan_link INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
add_library(bwc_san_asan_test INTERFACE)
target_compile_options(bwc_san_asan_test INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                       -fno-omit-frame-pointer -O0 -g1)
target_link_options(bwc_san_asan_test INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)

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

# The sanitizer variants of a library compile its sources as one unit (a unity build), so that each variant
# parses the shared headers once instead of once per source. One unit has one anonymous namespace, so a source
# that defines a file-private name which another source of the library defines too is marked
# SKIP_UNITY_BUILD_INCLUSION beside the library and compiled on its own: two such names would clash, or worse,
# two functions of one name would silently become one overload set. A unit is also one archive member: a test
# that takes one function of it links all of it, so a library whose tests link only a part of it, without the
# outside calls the rest makes, turns the unity build off for its variants (engine/). The plain libraries, which
# the program is built from, stay one object per source.
option(BWC_UNITY_SANITIZERS "Build the sanitizer variants of the libraries as unity builds" ON)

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
    target_link_libraries(${name}_${v} PUBLIC ${deps} bwc_san_${v}_link PRIVATE ${pdeps} bwc_san_${v} bwc_warnings)
    list(LENGTH A_SOURCES count)
    if(BWC_UNITY_SANITIZERS AND count GREATER 1)
      set_target_properties(${name}_${v} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
  endforeach()
endfunction()

# Build cost of the tests (the test command builds everything on whatever the machine has, two cores or more):
#
# - Test helpers that many test programs compile (tests/fakes/, tests/support/) are built once per variant as an
#   object library, and its objects are linked into each program as the program's own objects were (so a fake
#   still wins over the real library's definition). The object library takes the usage requirements of the
#   first test that asks for it; the helpers use no macro of a test of their own.
# - Test programs and those helpers share one precompiled header per variant (GoogleTest, GoogleMock and the
#   standard headers the tests use), built by bwc_test_pch_<variant>. Everything compiled in tests/ has the same
#   options (tests/CMakeLists.txt), which a precompiled header needs: GCC refuses one made with other options,
#   and -Winvalid-pch with -Werror turns that into a build failure rather than a silent slow build.
option(BWC_TEST_PCH "Compile the test programs with a shared precompiled header" ON)
set(BWC_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <condition_variable>
    <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
    <set> <sstream> <string> <string_view> <thread> <utility> <vector>)

function(_bwc_test_pch_target out variant)
  set(t bwc_test_pch_${variant})
  if(NOT TARGET ${t})
    add_library(${t} STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/support/pch_anchor.cpp)
    target_link_libraries(${t} PRIVATE GTest::gtest GTest::gmock bwc_warnings)
    if(NOT variant STREQUAL "plain")
      target_link_libraries(${t} PRIVATE bwc_san_${variant}_test)
    endif()
    target_precompile_headers(${t} PRIVATE ${BWC_TEST_PCH_HEADERS})
  endif()
  set(${out} ${t} PARENT_SCOPE)
endfunction()

function(_bwc_use_test_pch target variant)
  if(BWC_TEST_PCH)
    _bwc_test_pch_target(pch ${variant})
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

option(BWC_SHARED_TEST_OBJECTS "Compile each shared test helper once per variant" ON)
function(_bwc_shared_test_source out src variant deps)
  get_filename_component(dir "${src}" DIRECTORY)
  if(NOT BWC_SHARED_TEST_OBJECTS OR NOT (dir STREQUAL "${PROJECT_SOURCE_DIR}/tests/fakes"
                                          OR dir STREQUAL "${PROJECT_SOURCE_DIR}/tests/support"))
    set(${out} "${src}" PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
  string(MAKE_C_IDENTIFIER "${rel}" id)
  set(lib bwc_obj_${id}_${variant})
  if(NOT TARGET ${lib})
    add_library(${lib} OBJECT EXCLUDE_FROM_ALL ${src})
    target_link_libraries(${lib} PRIVATE ${deps} bwc_test_main bwc_warnings)
    target_include_directories(${lib} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    _bwc_use_test_pch(${lib} ${variant})
  endif()
  set(${out} $<TARGET_OBJECTS:${lib}> PARENT_SCOPE)
endfunction()

# BWC_TEST_TIME_SCALE stretches every limit of the tests on a loaded machine: the waits inside the tests read it
# from their environment (tests/support/time_scale.h and time_scale.py) and every ctest time-out is multiplied
# by it here. Each ctest entry carries the configured value in its environment, so the two always agree; the
# test command (scripts/test.sh) configures it from the load average. By hand: -DBWC_TEST_TIME_SCALE=3.
set(BWC_TEST_TIME_SCALE "$ENV{BWC_TEST_TIME_SCALE}" CACHE STRING "Factor for every test's time limits (1 when empty)")
if(BWC_TEST_TIME_SCALE STREQUAL "")
  set(BWC_TEST_TIME_SCALE_VALUE 1)
else()
  set(BWC_TEST_TIME_SCALE_VALUE ${BWC_TEST_TIME_SCALE})
endif()
if(NOT BWC_TEST_TIME_SCALE_VALUE MATCHES "^([0-9]+)(\\.([0-9]*))?$")
  message(FATAL_ERROR "BWC_TEST_TIME_SCALE must be a positive number, not \"${BWC_TEST_TIME_SCALE_VALUE}\"")
endif()
# In thousandths, as CMake's arithmetic is whole numbers only.
string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 _bwc_scale_fraction)
math(EXPR BWC_TEST_TIME_SCALE_MILLI "${CMAKE_MATCH_1} * 1000 + 1${_bwc_scale_fraction} - 1000")
if(BWC_TEST_TIME_SCALE_MILLI LESS 1)
  message(FATAL_ERROR "BWC_TEST_TIME_SCALE must be a positive number, not \"${BWC_TEST_TIME_SCALE_VALUE}\"")
endif()

# ctest starts the entries that took longest in the build's earlier runs first (Testing/Temporary/CTestCostData.txt).
# A fresh build has no earlier run and starts them in the order they are declared, so a long entry declared after
# many short ones ends the run alone while the other slots idle. The entries below took 20 s or more in one run of
# the test command on two cores (seconds, time scale 5; the macro scan's two, and the pop-out test since its wait
# was mended, from a loaded run on eight cores; the busy imports, the dialog's and the spammer's rows from a run
# on a fresh machine); their COST lets a first run start them first too. It
# orders, nothing more: no limit depends on it, and ctest's own record replaces it after the first run.
set(_bwc_long_tests
    macros_program_busy_1 200
    macros_program_busy_2 200
    macros_program_busy_3 200
    macros_program_dialog 90
    macro_scan_tests_asan_spammer 90
    macro_scan_tests_asan_played 110
    macro_scan_tests_asan_rest 90
    macro_scan_tests_asan_memory 80
    macro_scan_tests_played 40
    macro_scan_tests_rest 35
    macro_scan_tests_memory 30
    macro_scan_exhaustive_tests_in_turn 75
    macro_scan_exhaustive_tests_chord 75
    panels_popout 40
    update_helper_stall_tests 60
    program_update_installs 73
    platform_instance_test 68
    panels_coordination_tests 54
    ui_main_page 46
    panels_survival 43
    program_update_refusals 43
    fx_renderer_test_tsan 42
    pages_clicker 40
    pages_settings 36
    platform_ipc_test_tsan 33
    panels_lifecycle 30
    program_timeline 30
    update_install_tests 27
    update_install_folder_tests 27
    update_helper_end_tests 40
    platform_ipc_test 26
    ui_timeline_page 22
    panels_tearoff 22
    macros_program_choosers 21)
while(_bwc_long_tests)
  list(POP_FRONT _bwc_long_tests _bwc_name _bwc_seconds)
  set(BWC_TEST_COST_${_bwc_name} ${_bwc_seconds})
endwhile()

# bwc_test_limit(<test> <seconds>): the ctest time-out of a test registered with add_test, stretched by the time
# scale, and the scale in the test's environment. Call it after any set_tests_properties(... ENVIRONMENT ...).
# Every entry passes here, so a long one also takes its COST here.
function(bwc_test_limit test seconds)
  math(EXPR scaled "(${seconds} * ${BWC_TEST_TIME_SCALE_MILLI} + 999) / 1000")
  set_property(TEST ${test} PROPERTY TIMEOUT ${scaled})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "BWC_TEST_TIME_SCALE=${BWC_TEST_TIME_SCALE_VALUE}")
  if(DEFINED BWC_TEST_COST_${test})
    set_property(TEST ${test} PROPERTY COST ${BWC_TEST_COST_${test}})
  endif()
endfunction()

# bwc_gtest(<name> SOURCES ... [DEPS ...] [VARIANTS tsan asan] [LABELS ...] [TIMEOUT s]
#           [ENV VAR=value ...] [LOCALE_ALSO <locale>] [PARTS <part> <gtest filter> ... REST <part>])
# Registers the test with ctest; every variant becomes its own executable and ctest entry.
# LOCALE_ALSO registers the plain executable a second time with that process locale.
# PARTS registers each variant's executable as one entry per part, <name>[_<variant>]_<part>, each running the
# tests its filter names, instead of one entry for all: a long test split so that ctest runs its parts side by
# side. The filters name tests (no '-'); the REST part runs every test that none of them names, so that a test
# added under a new name runs in that entry rather than in none (the entry test_parts checks it over what ctest
# runs).
# The parts as pairs of a name and a filter, ending with the rest: every test that no named filter takes.
# A negative pattern among the named filters would leave the rest unable to say what they take.
function(_bwc_parts_with_rest out name rest)
  list(LENGTH ARGN count)
  math(EXPR odd "${count} % 2")
  if(rest STREQUAL "" OR count EQUAL 0 OR odd)
    message(FATAL_ERROR "bwc_gtest(${name}): PARTS takes pairs of a part and its filter, then REST <part>")
  endif()
  set(parts ${ARGN})
  set(named)
  while(parts)
    list(POP_FRONT parts part filter)
    if(filter MATCHES "-" OR filter STREQUAL "")
      message(FATAL_ERROR "bwc_gtest(${name}): the filter of part ${part} is to name tests only, not \"${filter}\"")
    endif()
    list(APPEND named ${filter})
  endwhile()
  list(JOIN named ":" taken)
  set(${out} ${ARGN} ${rest} "-${taken}" PARENT_SCOPE)
endfunction()

function(bwc_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT;LOCALE_ALSO;REST" "SOURCES;DEPS;VARIANTS;LABELS;ENV;PARTS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(A_PARTS OR A_REST)
    _bwc_parts_with_rest(A_PARTS ${name} "${A_REST}" ${A_PARTS})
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
      set(extra bwc_san_${v}_test)
    endif()
    set(sources)
    foreach(src IN LISTS A_SOURCES)
      _bwc_shared_test_source(src "${src}" ${v} "${deps};${extra}")
      list(APPEND sources "${src}")
    endforeach()
    add_executable(${exe} ${sources})
    target_link_libraries(${exe} PRIVATE ${deps} ${extra} bwc_test_main bwc_warnings)
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    _bwc_use_test_pch(${exe} ${v})
    set(env ${A_ENV}
        "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
        "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${PROJECT_SOURCE_DIR}/tests/support/ubsan.supp")
    if(A_PARTS)
      set(parts ${A_PARTS})
      while(parts)
        list(POP_FRONT parts part filter)
        add_test(NAME ${exe}_${part} COMMAND ${exe} --gtest_brief=1 --gtest_filter=${filter})
        set_tests_properties(${exe}_${part} PROPERTIES LABELS "${A_LABELS};${v}" ENVIRONMENT "${env}")
        bwc_test_limit(${exe}_${part} ${A_TIMEOUT})
      endwhile()
    else()
      add_test(NAME ${exe} COMMAND ${exe} --gtest_brief=1)
      set_tests_properties(${exe} PROPERTIES LABELS "${A_LABELS};${v}" ENVIRONMENT "${env}")
      bwc_test_limit(${exe} ${A_TIMEOUT})
    endif()
    if(A_LOCALE_ALSO AND v STREQUAL "plain")
      add_test(NAME ${exe}_${A_LOCALE_ALSO} COMMAND ${exe} --gtest_brief=1)
      set_tests_properties(${exe}_${A_LOCALE_ALSO} PROPERTIES LABELS "${A_LABELS};locale"
                           ENVIRONMENT "${env};BWC_TEST_LOCALE=${A_LOCALE_ALSO}")
      bwc_test_limit(${exe}_${A_LOCALE_ALSO} ${A_TIMEOUT})
    endif()
  endforeach()
endfunction()
