bwc_gtest(engine_codec_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/numtext_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/text_helpers_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/settings_lines_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/settings_updates_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/session_file_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/file_replace_test.cpp
  DEPS bwc_engine bwc_fake_os
  VARIANTS asan
  LABELS engine
  LOCALE_ALSO de_DE.UTF-8)

# The session's copies set aside on a file system without a no-replace rename (network ones): the hard-link road.
add_test(NAME engine_codec_tests_no_noreplace
         COMMAND engine_codec_tests --gtest_brief=1 --gtest_filter=*UnloadableSession*:*SetAsideCopies*)
set_tests_properties(engine_codec_tests_no_noreplace PROPERTIES LABELS "engine;plain"
                     ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:fake_plain_file_system>;BWC_FAKE_FS=no-noreplace")
bwc_test_limit(engine_codec_tests_no_noreplace 120)
add_dependencies(engine_codec_tests fake_plain_file_system)
