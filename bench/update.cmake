# update_bench: the file digest against sha256sum, and the update check against the loopback HTTPS server.
# It links the test identity (a localhost manifest signed with the test key passes).
if(TARGET bwc_test_identity)
  add_executable(update_bench ${CMAKE_CURRENT_SOURCE_DIR}/update_bench.cpp $<TARGET_OBJECTS:bwc_test_identity>)
  target_link_libraries(update_bench PRIVATE bwc_update bwc_platform_input_sys bwc_fake_https bwc_fake_platform bwc_warnings)
  target_include_directories(update_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
endif()
