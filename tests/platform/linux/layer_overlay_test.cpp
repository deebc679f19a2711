// The layer-shell overlay on sway headless, with grim reading back the screen: an image at a screen point, a
// frame reaching past the monitor's top-left corner shown from inside the image, a frame moving to a second
// output, Hide, and the effect host playing a snap through the overlay. Screenshots go to $BWC_SCREENSHOT_DIR
// when that is set.
#include "platform/linux/layer_overlay.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/os_snapfx.h"
#include "platform/linux/snapfx_host.h"
#include "support/time_scale.h"

namespace {

struct Rgb {
    int r = -1, g = -1, b = -1;
};

// The whole screen as grim sees it (both outputs when there are two).
class Screen {
  public:
    Screen() {
        std::string path = std::string(std::getenv("BWC_HARNESS_TMP")) + "/grim.png";
        std::string command = "grim " + path;
        if (std::system(command.c_str()) == 0) pixbuf_ = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    }
    ~Screen() {
        if (pixbuf_) g_object_unref(pixbuf_);
    }
    bool ok() const { return pixbuf_ != nullptr; }
    Rgb At(int x, int y) const {
        if (!pixbuf_ || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixbuf_) || y >= gdk_pixbuf_get_height(pixbuf_)) {
            return {};
        }
        const guchar* p = gdk_pixbuf_read_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
                          x * gdk_pixbuf_get_n_channels(pixbuf_);
        return {p[0], p[1], p[2]};
    }

  private:
    GdkPixbuf* pixbuf_ = nullptr;
};

bool Near(Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

void Pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Waits (with the main loop running) until grim shows what `check` wants.
bool ScreenShows(const std::function<bool(const Screen&)>& check, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::milliseconds(timeoutMs));
    for (;;) {
        Pump(30);
        Screen screen;
        if (screen.ok() && check(screen)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

// Opaque premultiplied ARGB whose colour tells the pixel's place: red = x / 5, green = y / 5, blue 200.
std::vector<uint32_t> Gradient(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            px[static_cast<size_t>(y * w + x)] = 0xFF000000u | ((x / 5) % 256) << 16 | ((y / 5) % 256) << 8 | 200;
        }
    }
    return px;
}

Rgb GradientAt(int x, int y) {
    return {(x / 5) % 256, (y / 5) % 256, 200};
}

class Overlay : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(Overlay, SwayOffersTheLayerShell) {
    EXPECT_TRUE(LayerOverlayAvailable());
}

TEST_F(Overlay, ImageShowsAtItsScreenPointAndHides) {
    Screen before;
    ASSERT_TRUE(before.ok());
    Rgb background = before.At(300, 300);
    std::vector<uint32_t> red(40 * 30, 0xFFFF0000u);
    LayerOverlay overlay;
    ASSERT_TRUE(overlay.Show(100, 50, 40, 30, reinterpret_cast<const uint8_t*>(red.data()), 40 * 4));
    EXPECT_TRUE(ScreenShows([&](const Screen& s) {
        return Near(s.At(100, 50), {255, 0, 0}) && Near(s.At(139, 79), {255, 0, 0}) && Near(s.At(99, 50), background) &&
               Near(s.At(140, 50), background) && Near(s.At(100, 80), background);
    }));
    overlay.Hide();
    EXPECT_TRUE(ScreenShows([&](const Screen& s) { return Near(s.At(110, 60), background); }));
    // Shown again after a Hide: a new surface.
    ASSERT_TRUE(overlay.Show(200, 60, 40, 30, reinterpret_cast<const uint8_t*>(red.data()), 40 * 4));
    EXPECT_TRUE(ScreenShows([&](const Screen& s) { return Near(s.At(210, 70), {255, 0, 0}); }));
}

TEST_F(Overlay, FramePastTheTopLeftCornerShowsFromInsideTheImage) {
    std::vector<uint32_t> frame = Gradient(1200, 1200);
    LayerOverlay overlay;
    ASSERT_TRUE(overlay.Show(-300, -200, 1200, 1200, reinterpret_cast<const uint8_t*>(frame.data()), 1200 * 4));
    EXPECT_TRUE(ScreenShows([&](const Screen& s) {
        return Near(s.At(0, 0), GradientAt(300, 200)) && Near(s.At(500, 400), GradientAt(800, 600)) &&
               Near(s.At(899, 999), GradientAt(1199, 1199));
    })) << "the screen's corner shows image pixel (300, 200)";
    if (const char* dir = std::getenv("BWC_SCREENSHOT_DIR")) {
        std::string command = std::string("grim ") + dir + "/layer_overlay_frame.png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST_F(Overlay, FrameMovingToASecondOutputGetsANewSurfaceThere) {
    ASSERT_EQ(std::system("swaymsg -q create_output"), 0);
    Pump(300);
    std::vector<uint32_t> frame = Gradient(200, 200);
    LayerOverlay overlay;
    ASSERT_TRUE(overlay.Show(1000, 300, 200, 200, reinterpret_cast<const uint8_t*>(frame.data()), 200 * 4));
    EXPECT_TRUE(ScreenShows([&](const Screen& s) { return Near(s.At(1050, 350), GradientAt(50, 50)); }));
    // Its centre crosses onto the second output: the part there is shown, and nothing of it stays on the first.
    ASSERT_TRUE(overlay.Show(1200, 300, 200, 200, reinterpret_cast<const uint8_t*>(frame.data()), 200 * 4));
    EXPECT_TRUE(ScreenShows([&](const Screen& s) {
        return Near(s.At(1300, 350), GradientAt(100, 50)) && !Near(s.At(1250, 350), GradientAt(50, 50));
    }));
    overlay.Hide();
}

TEST_F(Overlay, EffectHostPlaysASnapThroughTheOverlay) {
    Screen before;
    Rgb background = before.At(640, 512);
    OsSnapFxStyle(0x00FF88, false);
    EXPECT_FALSE(OsGlowRelativeToWindow());
    EXPECT_TRUE(OsSnapFxAvailable());
    snapfx::Guide g;
    g.valid = true, g.x = 640, g.y = 512, g.nx = 1, g.ny = 0, g.length = 260, g.gap = 0;
    OsSnapFxClick(nullptr, g, 0.3);
    // A saturated machine can slow the effect's frames a great deal.
    EXPECT_TRUE(ScreenShows([&](const Screen& s) { return !Near(s.At(640, 512), background); }, 60000))
        << "the seam and core light the contact point";
    if (const char* dir = std::getenv("BWC_SCREENSHOT_DIR")) {
        std::string command = std::string("grim ") + dir + "/layer_overlay_snap.png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    auto end = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(60));
    while (SnapFxProbeNow().timerRunning && std::chrono::steady_clock::now() < end) Pump(20);
    EXPECT_FALSE(SnapFxProbeNow().timerRunning);
    EXPECT_EQ(SnapFxProbeNow().fxWindow, nullptr) << "no popup on a layer-shell desktop";
    EXPECT_TRUE(ScreenShows([&](const Screen& s) { return Near(s.At(640, 512), background); })) << "hidden at the end";
}

TEST_F(Overlay, StripsShowThroughOverlays) {
    int rects[4] = {300, 100, 301, 400};
    bool vertical[1] = {true};
    OsShowSnapGlow(nullptr, 1, rects, vertical, 0x00FF88);
    EXPECT_TRUE(ScreenShows([&](const Screen& s) {
        Rgb core = s.At(300, 250);
        return core.g > 200 && core.r < 60;
    }));
    OsShowSnapGlow(nullptr, 0, nullptr, nullptr, 0);
}

}  // namespace
