# Theme files and the skin cache: validating a maximal skin (also with "skin" first, and the repeated-name file),
# the start-up scan of 50 maximal themes, the first fill of the skin cache and getSkinPiece through a real page.
# The page figures need a display:  xvfb-run -a dbus-run-session -- build/bench/themes_bench
add_executable(themes_bench ${CMAKE_CURRENT_LIST_DIR}/themes_bench.cpp)
target_link_libraries(themes_bench PRIVATE bwc_app bwc_themes bwc_warnings)
target_include_directories(themes_bench PRIVATE ${PROJECT_SOURCE_DIR})

# The same in the whole program: choosing a skinned theme to the skin painted, and a file landing in the themes
# folder to the main page's notice. Needs -DBWC_TEST_INPUT=ON; run by hand: build/bench/themes_program_bench
if(BWC_TEST_INPUT)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/themes_program_bench
       CONTENT "#!/bin/sh\nexec ${BWC_RUN_DESKTOP} --wm --dbus -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/themes_program_bench.py --exe $<TARGET_FILE:brindlewoxcast-testinput> \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
