bwc_gtest(engine_codec_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/numtext_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/text_helpers_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/settings_lines_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/settings_updates_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/session_file_test.cpp
  DEPS bwc_engine bwc_fake_os
  VARIANTS asan
  LABELS engine
  LOCALE_ALSO de_DE.UTF-8)
