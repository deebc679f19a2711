# Shared files, application settings, panel ids, the status and profile documents and the profile, event and
# key bindings: plain, under ASan+UBSan, and again under a comma-decimal locale. Each run gets its own data
# directory.
bwc_gtest(app_documents_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/documents_test_main_env.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/panel_order_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/app_settings_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/shared_files_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/profile_ops_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/engine_reset.cpp
  DEPS bwc_app
  LABELS app
  LOCALE_ALSO de_DE.UTF-8)
