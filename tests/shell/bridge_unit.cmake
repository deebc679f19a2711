# The page bridge and page loading without a display: the bridge's publication under ThreadSanitizer, the page
# builders and the inlining guard under ASan+UBSan, colour parsing, macro files and the command table.
find_package(nlohmann_json REQUIRED)

bwc_gtest(bridge_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bridge_test_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bridge_unit_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_window_calls.cpp
    ${PROJECT_SOURCE_DIR}/tests/fakes/fake_input_kernel.cpp
  DEPS bwc_app nlohmann_json::nlohmann_json
  VARIANTS tsan asan
  LABELS app bridge
  LOCALE_ALSO de_DE.UTF-8)
