# Tests of the snap visuals: the cairo canvas on image surfaces (no display) and the scene rendered through it.
include(${PROJECT_SOURCE_DIR}/tests/harness/harness.cmake)

bwc_gtest(cairo_canvas_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cairo_canvas_test.cpp
          DEPS bwc_platform_cairo_canvas VARIANTS asan TIMEOUT 60)

# The strips and the effect host on an X display with openbox and xcompmgr, and on a bare one; the relative
# situation through the recording back end.
set(BWC_SNAPFX_TEST_DEPS bwc_platform_snapfx bwc_platform_input_sys PkgConfig::BWC_WINTEST_XTST)
bwc_desktop_gtest(snapfx_host_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapfx_host_test.cpp
                  DEPS ${BWC_SNAPFX_TEST_DEPS} bwc_fake_shell_backend HARNESS --wm --composite TIMEOUT 180)
bwc_desktop_gtest(snapfx_bare_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapfx_bare_test.cpp
                  DEPS ${BWC_SNAPFX_TEST_DEPS} HARNESS --wm TIMEOUT 60)

# The layer-shell overlay and the effect host on sway headless, read back with grim.
bwc_desktop_gtest(layer_overlay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/layer_overlay_test.cpp
                  DEPS bwc_platform_snapfx bwc_platform_input_sys HARNESS --sway TIMEOUT 120)

# The scene rendered on the host's image, in a fresh process so the generator starts at its seed.
bwc_gtest(snapfx_render_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapfx_render_test.cpp
          DEPS bwc_platform_cairo_canvas bwc_snapfx TIMEOUT 60)
target_link_libraries(snapfx_render_test PRIVATE bwc_test_harness)
target_compile_definitions(snapfx_render_test PRIVATE BWC_RENDER_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
