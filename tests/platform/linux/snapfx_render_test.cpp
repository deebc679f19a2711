// The scene drawn by the cairo canvas onto the host's 1200 x 1200 image, at three moments of a snap: the
// approach, the flash window and the burst, as the drawing threads draw it (fast antialiasing, bevel joins on
// dense polylines). On Debian's cairo 1.16 the frames are compared with stored ones within a tolerance (cairo
// and pixman decide the exact pixels, not our arithmetic); on any other cairo only their properties are
// checked: where ink lies and which colour dominates. Each frame is also drawn with cairo's default
// antialiasing and round joins, as it was drawn before, and the two must differ by no more than antialiasing
// steps; both go to $BWC_SCREENSHOT_DIR side by side.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness/fresh_process.h"
#include "platform/linux/cairo_canvas.h"
#include "platform/linux/fx_renderer.h"
#include "snapfx/call_list.h"
#include "snapfx/scene.h"
#include "snapfx/scene_state.h"

namespace {

struct Ink {
    int minX = 1200, minY = 1200, maxX = -1, maxY = -1;
    double red = 0, green = 0, blue = 0;
};

Ink Measure(cairo_surface_t* image) {
    Ink ink;
    cairo_surface_flush(image);
    const uint8_t* data = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < 1200; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < 1200; ++x) {
            uint32_t p = row[x];
            if ((p >> 24) > 8) {
                ink.minX = std::min(ink.minX, x), ink.maxX = std::max(ink.maxX, x);
                ink.minY = std::min(ink.minY, y), ink.maxY = std::max(ink.maxY, y);
            }
            ink.red += (p >> 16) & 0xFF, ink.green += (p >> 8) & 0xFF, ink.blue += p & 0xFF;
        }
    }
    return ink;
}

// Share of channel values further apart than `step`, and the largest difference.
void Compare(cairo_surface_t* a, cairo_surface_t* b, double& share, int& worst, int step = 8) {
    const uint8_t* da = cairo_image_surface_get_data(a);
    const uint8_t* db = cairo_image_surface_get_data(b);
    int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
    long off = 0;
    worst = 0;
    for (int y = 0; y < 1200; ++y) {
        for (int x = 0; x < 1200 * 4; ++x) {
            int d = std::abs(int(da[y * sa + x]) - int(db[y * sb + x]));
            worst = std::max(worst, d);
            off += d > step;
        }
    }
    share = static_cast<double>(off) / (1200.0 * 1200 * 4);
}

bool PinnedCairo() {
    return CAIRO_VERSION_MAJOR == 1 && CAIRO_VERSION_MINOR == 16;
}

void CheckFrame(cairo_surface_t* image, const std::string& name, int maxHalfWidth, int maxHalfHeight) {
    Ink ink = Measure(image);
    ASSERT_GE(ink.maxX, 0) << name << ": nothing drawn";
    // Ink around the contact point (the image's centre), within the effect's reach.
    EXPECT_LE(ink.minX, 600) << name;
    EXPECT_GE(ink.maxX, 600) << name;
    EXPECT_GE(ink.minX, 600 - maxHalfWidth) << name;
    EXPECT_LE(ink.maxX, 600 + maxHalfWidth) << name;
    EXPECT_GE(ink.minY, 600 - maxHalfHeight) << name;
    EXPECT_LE(ink.maxY, 600 + maxHalfHeight) << name;
    EXPECT_GT(ink.green, ink.red) << name << ": the accent 0x00FF88 dominates";
    std::string stored = std::string(BWC_RENDER_GOLDEN_DIR) + "/" + name + ".png";
    if (std::getenv("BWC_UPDATE_GOLDENS")) cairo_surface_write_to_png(image, stored.c_str());
    if (const char* dir = std::getenv("BWC_SCREENSHOT_DIR")) {
        cairo_surface_write_to_png(image, (std::string(dir) + "/render_" + name + ".png").c_str());
    }
    if (!PinnedCairo()) return;
    cairo_surface_t* golden = cairo_image_surface_create_from_png(stored.c_str());
    ASSERT_EQ(cairo_surface_status(golden), CAIRO_STATUS_SUCCESS) << stored;
    double share;
    int worst;
    Compare(image, golden, share, worst);
    EXPECT_LT(share, 0.002) << name << ": worst difference " << worst;
    cairo_surface_destroy(golden);
}

// The two drawings of one frame, cropped around the contact point, side by side on a dark desktop.
void SideBySide(cairo_surface_t* before, cairo_surface_t* after, const std::string& path) {
    const int half = 420, w = 2 * half;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2 * w + 8, w);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_paint(cr);
    for (int i = 0; i < 2; ++i) {
        cairo_save(cr);
        cairo_rectangle(cr, i * (w + 8), 0, w, w);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0.12, 0.13, 0.16);
        cairo_paint(cr);
        cairo_set_source_surface(cr, i ? after : before, i * (w + 8) - (600 - half), -(600 - half));
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_write_to_png(out, path.c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(out);
}

BWC_FRESH_TEST(RenderChild, ThreeMoments) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 1200);
    cairo_surface_t* before = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 1200);
    cairo_t* cr = cairo_create(image);
    cairo_t* beforeCr = cairo_create(before);
    CairoCanvas canvas, plain;
    FxPrepareCanvas(canvas, cr, FxRenderOptions{});
    plain.SetContext(beforeCr);
    snapfx::CallList calls;
    snapfx::Scene scene;
    scene.Attach(calls);
    calls.AddMasksTo(canvas);
    calls.AddMasksTo(plain);
    scene.SetStyle(0x00FF88, false);
    const snapfx::SceneState& s = scene.State();
    auto frame = [&] {
        for (cairo_t* c : {cr, beforeCr}) {
            cairo_save(c);
            cairo_set_operator(c, CAIRO_OPERATOR_CLEAR);
            cairo_paint(c);
            cairo_restore(c);
        }
        scene.Update();
        calls.Clear();
        // The contact at screen (1000, 700) lands on the image's centre.
        scene.Tick(1.0f / 60, calls, 400, 100);
        calls.Replay(canvas, 0, calls.Calls().size());
        calls.Replay(plain, 0, calls.Calls().size());
        cairo_surface_flush(image);
        cairo_surface_flush(before);
    };
    // No visible loss against the frame as it was drawn before: a few antialiased edge pixels move by a step.
    auto asBefore = [&](const std::string& name) {
        double share, far;
        int worst;
        Compare(image, before, share, worst);
        Compare(image, before, far, worst, 32);
        std::printf(
            "%s against the default antialiasing: %.3f %% of channels differ by more than 8, %.3f %% by "
            "more than 32, worst %d\n",
            name.c_str(), share * 100, far * 100, worst);
        EXPECT_LT(share, 0.01) << name;
        EXPECT_LT(far, 0.001) << name;
        if (const char* dir = std::getenv("BWC_SCREENSHOT_DIR")) {
            SideBySide(before, image, std::string(dir) + "/snapfx_antialias_" + name + ".png");
        }
    };
    snapfx::Guide g;
    g.valid = true, g.x = 1000, g.y = 700, g.nx = 1, g.ny = 0, g.length = 260;
    for (int gap = 40; gap >= 10; gap -= 2) {
        g.gap = gap;
        scene.Approach(g);
        frame();
    }
    CheckFrame(image, "approach", 120, 200);
    asBefore("approach");
    g.gap = 0;
    scene.Click(g, 0.1);
    while (!(s.impactOn && s.P > 0.6f)) frame();
    asBefore("impact");
    while (!(s.FlashWindow() && s.P > 1.2f)) frame();
    CheckFrame(image, "flash", 400, 400);
    asBefore("flash");
    while (!(s.impactOn && s.P > 1.75f)) frame();
    CheckFrame(image, "burst", 600, 600);
    asBefore("burst");
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_destroy(beforeCr);
    cairo_surface_destroy(image);
    cairo_surface_destroy(before);
}

TEST(SnapFxRender, ApproachFlashAndBurstFrames) {
    std::string out;
    EXPECT_EQ(RunFresh("RenderChild.ThreeMoments", {}, {}, {}, &out), 0) << out;
}

}  // namespace
