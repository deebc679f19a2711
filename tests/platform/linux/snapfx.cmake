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

# The effect frames' drawing threads, also under ThreadSanitizer and AddressSanitizer.
bwc_gtest(fx_renderer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fx_renderer_test.cpp
          DEPS bwc_platform_fx_renderer VARIANTS tsan asan TIMEOUT 300)
foreach(exe IN ITEMS fx_renderer_test fx_renderer_test_tsan fx_renderer_test_asan)
  target_link_libraries(${exe} PRIVATE bwc_test_harness)
endforeach()

# The scene rendered on the host's image, in a fresh process so the generator starts at its seed.
bwc_gtest(snapfx_render_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapfx_render_test.cpp
          DEPS bwc_platform_fx_renderer bwc_snapfx TIMEOUT 60)
target_link_libraries(snapfx_render_test PRIVATE bwc_test_harness)
target_compile_definitions(snapfx_render_test PRIVATE BWC_RENDER_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

# The overlay against a compositor of the test's own on libwayland-server, built from the same description.
pkg_check_modules(BWC_FX_WL_SERVER REQUIRED IMPORTED_TARGET wayland-server)
set(BWC_FX_TEST_GEN ${CMAKE_CURRENT_BINARY_DIR}/snapfx_test_gen)
file(MAKE_DIRECTORY ${BWC_FX_TEST_GEN})
add_custom_command(
  OUTPUT ${BWC_FX_TEST_GEN}/layer_shell-server-protocol.h
  COMMAND ${BWC_WAYLAND_SCANNER_PATH} server-header ${PROJECT_SOURCE_DIR}/platform/linux/layer_shell.xml
          ${BWC_FX_TEST_GEN}/layer_shell-server-protocol.h
  DEPENDS ${PROJECT_SOURCE_DIR}/platform/linux/layer_shell.xml
  COMMENT "Generating the layer-shell server header for the test compositor")
add_library(bwc_fake_layer_compositor STATIC ${PROJECT_SOURCE_DIR}/tests/fakes/fake_layer_compositor.cpp
            ${BWC_FX_TEST_GEN}/layer_shell-server-protocol.h)
target_include_directories(bwc_fake_layer_compositor PUBLIC ${PROJECT_SOURCE_DIR}/tests PRIVATE ${BWC_FX_TEST_GEN})
target_link_libraries(bwc_fake_layer_compositor PUBLIC bwc_layer_shell_protocol PkgConfig::BWC_FX_WL_SERVER
                      PRIVATE bwc_warnings)
bwc_gtest(layer_overlay_fake_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/layer_overlay_fake_test.cpp
          DEPS bwc_platform_snapfx bwc_platform_input_sys bwc_fake_layer_compositor TIMEOUT 60)
target_link_libraries(layer_overlay_fake_test PRIVATE bwc_test_harness)

# The relative situation on weston headless, which has no layer shell.
bwc_desktop_gtest(snapfx_weston_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapfx_weston_test.cpp
                  DEPS ${BWC_SNAPFX_TEST_DEPS} bwc_fake_shell_backend HARNESS --weston TIMEOUT 60)
