// The glow strips and the effect host on an X test display with a compositing manager (and a bare one in
// snapfx_bare_test.cpp): strip images and their placement, moves without repainting, clicks passing through
// the popups, the frame timer starting once, stopping by itself and measuring afresh after a restart, and the
// relative situation through the recording back end. Screenshots of a snap in progress go to
// $BWC_SCREENSHOT_DIR when that is set.
#include "platform/linux/snapfx_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fakes/fake_shell_backend.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/os_window_internal.h"
#include "snapfx/scene_state.h"
#include "support/case_name.h"
#include "support/time_scale.h"
#include "window_test_support.h"

namespace {

using namespace wintest;

uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
    const uint8_t* d = cairo_image_surface_get_data(s);
    return reinterpret_cast<const uint32_t*>(d + static_cast<size_t>(y) *
                                                     static_cast<size_t>(cairo_image_surface_get_stride(s)))[x];
}

snapfx::Guide Guide(int x, int y, int nx, int ny, int length, int gap) {
    snapfx::Guide g;
    g.valid = true;
    g.x = x, g.y = y, g.nx = nx, g.ny = ny, g.length = length, g.gap = gap;
    return g;
}

// Like PumpUntil, but checks after every single dispatch: a busy machine keeps the frame timer always due, and
// draining all pending events at once would run through a whole phase between two checks.
bool StepUntil(const std::function<bool()>& cond, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::milliseconds(timeoutMs));
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Screenshot(const std::string& name) {
    const snapfx::SceneState& st = g_Fx.State();
    std::printf("%s: P %.3f F %.3f snapping %d impact %d\n", name.c_str(), st.P, st.F, st.snapping, st.impactOn);
    if (const char* dir = std::getenv("BWC_SCREENSHOT_DIR")) {
        std::string command = std::string("import -window root ") + dir + "/" + name + ".png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

// ---------------------------------------------------------------- the strip image

struct StripCase {
    const char* name;
    int length;
    uint32_t rgb;
    int across;     // pixel across the strip
    int along;      // pixel along it
    uint32_t want;  // premultiplied ARGB
};

class GlowImage : public ::testing::TestWithParam<StripCase> {};

TEST_P(GlowImage, Profile) {
    const StripCase& c = GetParam();
    cairo_surface_t* image = PaintGlow(c.length, true, c.rgb);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(image), 16);
    EXPECT_EQ(cairo_image_surface_get_height(image), c.length);
    EXPECT_EQ(PixelAt(image, c.across, c.along), c.want) << std::hex << PixelAt(image, c.across, c.along);
    cairo_surface_destroy(image);
}

INSTANTIATE_TEST_SUITE_P(Table, GlowImage,
                         ::testing::Values(StripCase{"DarkCoreLeftEdge", 200, 0x0000FF, 6, 100, 0xF20000F2},
                                           StripCase{"DarkCoreRightEdge", 200, 0x0000FF, 9, 100, 0xF20000F2},
                                           StripCase{"DarkHaloIsWhite", 200, 0x0000FF, 10, 100, 0xB7B7B7B7},
                                           StripCase{"DarkOuterPixel", 200, 0x0000FF, 0, 100, 0x1A1A1A1A},
                                           StripCase{"FirstRowTransparent", 200, 0x0000FF, 7, 0, 0x00000000},
                                           StripCase{"LastRowTransparent", 200, 0x0000FF, 7, 199, 0x00000000},
                                           StripCase{"FullAt28", 200, 0x0000FF, 7, 28, 0xF20000F2},
                                           StripCase{"StillFadingAt27", 200, 0x0000FF, 7, 27, 0xF10000F1},
                                           StripCase{"LightCoreIsTwoPixels", 200, 0x00FF88, 7, 100, 0xF200F281},
                                           StripCase{"LightHaloInAccent", 200, 0x00FF88, 6, 100, 0x97009750},
                                           StripCase{"Length100FullAt25", 100, 0x0000FF, 7, 25, 0xF20000F2},
                                           StripCase{"Length100FadingAt24", 100, 0x0000FF, 7, 24, 0xF10000F1},
                                           StripCase{"Length6SecondRowFull", 6, 0x0000FF, 7, 1, 0xF20000F2},
                                           StripCase{"Length6LastRowTransparent", 6, 0x0000FF, 7, 5, 0x00000000}),
                         CaseName());

TEST(GlowImage, HorizontalIsTheTransposeAndHugeLengthsGiveNoImage) {
    cairo_surface_t* v = PaintGlow(60, true, 0x3366CC);
    cairo_surface_t* h = PaintGlow(60, false, 0x3366CC);
    ASSERT_TRUE(v && h);
    EXPECT_EQ(cairo_image_surface_get_width(h), 60);
    EXPECT_EQ(cairo_image_surface_get_height(h), 16);
    for (int i = 0; i < 60; i += 7) {
        for (int j = 0; j < 16; ++j) EXPECT_EQ(PixelAt(v, j, i), PixelAt(h, i, j));
    }
    cairo_surface_destroy(v);
    cairo_surface_destroy(h);
    // cairo cannot make an image this long; the painter must not write through the pixel-less surface it gets.
    EXPECT_EQ(PaintGlow(2000000, true, 0x3366CC), nullptr);
    EXPECT_EQ(PaintGlow(0, true, 0x3366CC), nullptr);
}

// ---------------------------------------------------------------- strips on the screen

class SnapFxDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void TearDown() override {
        OsShowSnapGlow(nullptr, 0, nullptr, nullptr, 0);
        g_Fx.Drop();
        g_Fx.Approach(snapfx::Guide{});
        PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, 5000);
        for (GtkWindow* w : windows_) gtk_widget_destroy(GTK_WIDGET(w));
        Pump();
    }
    // A plain window that counts the presses it gets.
    GtkWindow* Target(int x, int y, int w, int h) {
        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(win), w, h);
        gtk_window_move(GTK_WINDOW(win), x, y);
        gtk_widget_add_events(win, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(win, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                             ++*static_cast<int*>(n);
                             return TRUE;
                         }),
                         &presses_);
        gtk_widget_show_all(win);
        windows_.push_back(GTK_WINDOW(win));
        EXPECT_TRUE(WaitMapped(GTK_WINDOW(win)));
        return GTK_WINDOW(win);
    }
    std::vector<GtkWindow*> windows_;
    int presses_ = 0;
};

TEST_F(SnapFxDesktop, CompositedScreenShowsEffects) {
    EXPECT_TRUE(PumpUntil([] { return OsSnapFxAvailable(); }, 10000));
    EXPECT_FALSE(OsGlowRelativeToWindow());
}

struct PlaceCase {
    const char* name;
    int rect[4];
    bool vertical;
    int x, y, w, h;
};

class GlowPlacement : public SnapFxDesktop, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(GlowPlacement, StripSitsOnTheLine) {
    const PlaceCase& c = GetParam();
    bool vertical[1] = {c.vertical};
    OsShowSnapGlow(nullptr, 1, c.rect, vertical, 0x3366CC);
    SnapFxProbe p = SnapFxProbeNow();
    EXPECT_TRUE(p.slots[0].shown);
    EXPECT_EQ(p.slots[0].x, c.x);
    EXPECT_EQ(p.slots[0].y, c.y);
    EXPECT_EQ(p.slots[0].w, c.w);
    EXPECT_EQ(p.slots[0].h, c.h);
    GtkWindow* popup = GTK_WINDOW(p.slots[0].window);
    ASSERT_TRUE(WaitMapped(popup));
    EXPECT_TRUE(PumpUntil(
        [&] {
            int x, y;
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(popup)), &x, &y);
            return x == c.x && y == c.y && gdk_window_get_width(gtk_widget_get_window(GTK_WIDGET(popup))) == c.w &&
                   gdk_window_get_height(gtk_widget_get_window(GTK_WIDGET(popup))) == c.h;
        },
        5000))
        << [&] {
               int x, y;
               GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(popup));
               gdk_window_get_origin(w, &x, &y);
               return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(gdk_window_get_width(w)) +
                      "x" + std::to_string(gdk_window_get_height(w));
           }();
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlowPlacement,
    ::testing::Values(PlaceCase{"Vertical", {300, 100, 301, 250}, true, 292, 100, 16, 150},
                      PlaceCase{"Horizontal", {100, 300, 400, 301}, false, 100, 292, 300, 16},
                      // A peer may send a line millions of pixels long: it is clipped to the screen (1280 x 1024).
                      PlaceCase{"HugeLineClippedToTheMonitor", {300, -1000000, 301, 2000000}, true, 292, 0, 16, 1024}),
    CaseName());

TEST_F(SnapFxDesktop, CountsTwoOneZeroMapAndUnmapTheSlots) {
    int rects[8] = {300, 100, 301, 250, 100, 300, 400, 301};
    bool vertical[2] = {true, false};
    OsShowSnapGlow(nullptr, 2, rects, vertical, 0x3366CC);
    SnapFxProbe p = SnapFxProbeNow();
    EXPECT_TRUE(p.slots[0].shown && p.slots[1].shown);
    ASSERT_TRUE(WaitMapped(GTK_WINDOW(p.slots[1].window)));
    OsShowSnapGlow(nullptr, 1, rects, vertical, 0x3366CC);
    p = SnapFxProbeNow();
    EXPECT_TRUE(p.slots[0].shown);
    EXPECT_FALSE(p.slots[1].shown);
    EXPECT_TRUE(PumpUntil([&] { return !gtk_widget_get_mapped(GTK_WIDGET(p.slots[1].window)); }, 5000));
    OsShowSnapGlow(nullptr, 0, rects, vertical, 0x3366CC);
    p = SnapFxProbeNow();
    EXPECT_FALSE(p.slots[0].shown || p.slots[1].shown);
}

TEST_F(SnapFxDesktop, MovingAStripDoesNotRepaintIt) {
    int a[4] = {300, 100, 301, 250};
    int moved[4] = {500, 300, 501, 450};
    int longer[4] = {500, 300, 501, 460};
    bool vertical[1] = {true};
    OsShowSnapGlow(nullptr, 1, a, vertical, 0x123456);
    long paints = SnapFxProbeNow().slots[0].paints;
    OsShowSnapGlow(nullptr, 1, moved, vertical, 0x123456);
    SnapFxProbe p = SnapFxProbeNow();
    EXPECT_EQ(p.slots[0].paints, paints);
    EXPECT_EQ(p.slots[0].x, 492);
    EXPECT_EQ(p.slots[0].y, 300);
    OsShowSnapGlow(nullptr, 1, longer, vertical, 0x123456);
    EXPECT_EQ(SnapFxProbeNow().slots[0].paints, paints + 1);
    OsShowSnapGlow(nullptr, 1, longer, vertical, 0x654321);
    EXPECT_EQ(SnapFxProbeNow().slots[0].paints, paints + 2);
}

TEST_F(SnapFxDesktop, ClicksPassThroughStripAndEffectPopups) {
    Pointer pointer;
    ASSERT_TRUE(pointer.ok());
    Target(200, 200, 400, 300);
    PumpFor(300);
    int rects[4] = {400, 250, 401, 450};
    bool vertical[1] = {true};
    OsShowSnapGlow(nullptr, 1, rects, vertical, 0x3366CC);
    ASSERT_TRUE(WaitMapped(GTK_WINDOW(SnapFxProbeNow().slots[0].window)));
    PumpFor(200);
    pointer.MoveTo(400, 350);
    pointer.Button(true);
    pointer.Button(false);
    EXPECT_TRUE(PumpUntil([&] { return presses_ == 1; }, 5000)) << "the strip took the click";

    OsSnapFxApproach(windows_[0], Guide(400, 350, 1, 0, 200, 10));
    ASSERT_TRUE(PumpUntil(
        [] {
            void* w = SnapFxProbeNow().fxWindow;
            return w && gtk_widget_get_mapped(GTK_WIDGET(w));
        },
        5000));
    PumpFor(200);
    pointer.MoveTo(380, 360);
    pointer.Button(true);
    pointer.Button(false);
    EXPECT_TRUE(PumpUntil([&] { return presses_ == 2; }, 5000)) << "the effect popup took the click";
}

TEST_F(SnapFxDesktop, TimerStartsOnceStopsByItselfAndMeasuresAfreshAfterARestart) {
    OsSnapFxStyle(0x00FF88, false);
    int starts = SnapFxProbeNow().timerStarts;
    OsSnapFxClick(nullptr, Guide(640, 500, 1, 0, 200, 0), 0.06);
    OsSnapFxApproach(nullptr, Guide(640, 500, 1, 0, 200, 0));
    OsSnapFxClick(nullptr, Guide(640, 500, 1, 0, 200, 0), 0.06);
    EXPECT_EQ(SnapFxProbeNow().timerStarts, starts + 1);
    EXPECT_TRUE(SnapFxProbeNow().timerRunning);
    long frames = SnapFxProbeNow().frames;
    float clickedAt = g_Fx.State().T;
    // Within two seconds of scene time; the wall clock only bounds a machine too loaded to keep up.
    EXPECT_TRUE(PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, 20000));
    EXPECT_LT(g_Fx.State().T - clickedAt, 2.0f);
    EXPECT_GT(SnapFxProbeNow().frames, frames + 20);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(SnapFxProbeNow().fxWindow)));
    EXPECT_EQ(SnapFxProbeNow().contextRebuilds, 0);

    PumpFor(1000);
    // An inactive guide only updates the scene.
    OsSnapFxApproach(nullptr, snapfx::Guide{});
    EXPECT_FALSE(SnapFxProbeNow().timerRunning);
    OsSnapFxApproach(nullptr, Guide(640, 500, 1, 0, 200, 20));
    EXPECT_EQ(SnapFxProbeNow().timerStarts, starts + 2);
    frames = SnapFxProbeNow().frames;
    ASSERT_TRUE(PumpUntil([&] { return SnapFxProbeNow().frames > frames; }, 5000));
    EXPECT_LT(SnapFxProbeNow().lastRawDt, 0.5) << "dt counts from the restart, not from the last frame";
    SnapFxProbe p = SnapFxProbeNow();
    EXPECT_EQ(p.fxAtX, 640 - 600);
    EXPECT_EQ(p.fxAtY, 500 - 600);
}

TEST_F(SnapFxDesktop, AContextCairoPutInErrorIsReplacedAndDrawingGoesOn) {
    OsSnapFxApproach(nullptr, Guide(640, 500, 1, 0, 200, 10));
    ASSERT_TRUE(PumpUntil([] { return SnapFxProbeNow().frames > 2; }, 5000));
    // What a singular transform does to a cairo context: an error that save and restore never clear.
    cairo_matrix_t singular;
    cairo_matrix_init(&singular, 0, 0, 0, 0, 0, 0);
    cairo_set_matrix(g_FxCanvas.Context(), &singular);
    ASSERT_NE(cairo_status(g_FxCanvas.Context()), CAIRO_STATUS_SUCCESS);
    long rebuilds = SnapFxProbeNow().contextRebuilds;
    ASSERT_TRUE(PumpUntil([&] { return SnapFxProbeNow().contextRebuilds == rebuilds + 1; }, 5000));
    long frames = SnapFxProbeNow().frames;
    ASSERT_TRUE(PumpUntil([&] { return SnapFxProbeNow().frames > frames + 1; }, 5000));
    EXPECT_EQ(cairo_status(g_FxCanvas.Context()), CAIRO_STATUS_SUCCESS);
    cairo_surface_t* image = SnapFxProbeNow().fxImage;
    cairo_surface_flush(image);
    long inked = 0;
    for (int y = 0; y < 1200; y += 2) {
        for (int x = 0; x < 1200; x += 2) inked += (PixelAt(image, x, y) >> 24) > 0;
    }
    EXPECT_GT(inked, 50) << "the frames after the error are drawn";
}

// A snap in progress, photographed at the approach, the click, the flash window and the burst.
void PhotographSnap(const char* style, uint32_t rgb, bool light) {
    OsSnapFxStyle(rgb, light);
    const snapfx::SceneState& s = g_Fx.State();
    for (int gap = 40; gap >= 8; gap -= 2) {
        OsSnapFxApproach(nullptr, Guide(640, 512, 1, 0, 260, gap));
        PumpFor(16);
    }
    PumpFor(150);
    Screenshot(std::string("snapfx_") + style + "_approach");
    OsSnapFxClick(nullptr, Guide(640, 512, 1, 0, 260, 0), 0.25);
    EXPECT_TRUE(StepUntil([&] { return s.snapping && s.F > 0.8f; }, 5000));
    Screenshot(std::string("snapfx_") + style + "_click");
    EXPECT_TRUE(StepUntil([&] { return s.FlashWindow() && s.P > 1.1f; }, 5000));
    Screenshot(std::string("snapfx_") + style + "_flash");
    EXPECT_TRUE(StepUntil([&] { return s.impactOn && s.P > 1.75f; }, 5000));
    Screenshot(std::string("snapfx_") + style + "_burst");
    EXPECT_TRUE(PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, 8000));
}

TEST_F(SnapFxDesktop, SnapInProgressDarkAndLight) {
    PhotographSnap("dark", 0x00FF88, false);
    PhotographSnap("light", 0x3366CC, true);
    int rects[4] = {300, 100, 301, 400};
    bool vertical[1] = {true};
    OsShowSnapGlow(nullptr, 1, rects, vertical, 0x00FF88);
    PumpFor(300);
    if (const char* dir = std::getenv("BWC_SCREENSHOT_DIR")) {
        std::string command =
            std::string("import -window root -crop 120x340+240+80 ") + dir + "/glow_strip_composited.png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

// ---------------------------------------------------------------- the relative situation

class SnapFxRelative : public SnapFxDesktop {
  protected:
    void SetUp() override {
        LinuxWindowUseShellPath(true);
        fake_shell::Script script;
        script.frameX = 200, script.frameY = 150, script.frameW = 400, script.frameH = 300;
        fake_shell::Install(script);
    }
    void TearDown() override {
        SnapFxDesktop::TearDown();
        LinuxWindowUseShellPath(false);
    }
};

TEST_F(SnapFxRelative, StripsAreClippedAtTheOwnersOriginOrHiddenWithoutOne) {
    EXPECT_TRUE(OsGlowRelativeToWindow());
    GtkWindow* owner = Target(200, 150, 400, 300);
    // A vertical strip starting 20 px above the owner's frame.
    int rects[4] = {300, 130, 301, 330};
    bool vertical[1] = {true};
    OsShowSnapGlow(owner, 1, rects, vertical, 0x3366CC);
    SnapFxProbe p = SnapFxProbeNow();
    EXPECT_TRUE(p.slots[0].shown);
    EXPECT_EQ(p.slots[0].x, 300 - 8 - 200);
    EXPECT_EQ(p.slots[0].y, 0);
    EXPECT_EQ(p.slots[0].h, 180);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(p.slots[0].window)), owner);

    OsShowSnapGlow(nullptr, 1, rects, vertical, 0x3366CC);
    EXPECT_FALSE(SnapFxProbeNow().slots[0].shown) << "no owner";
    fake_shell::Current().frameKnown = false;
    OsShowSnapGlow(owner, 1, rects, vertical, 0x3366CC);
    EXPECT_FALSE(SnapFxProbeNow().slots[0].shown) << "an owner whose frame cannot be read";
}

TEST_F(SnapFxRelative, EffectIsAnchoredToItsOwnerAndDroppedWithoutIt) {
    GtkWindow* owner = Target(200, 150, 400, 300);
    OsSnapFxApproach(owner, Guide(400, 300, 1, 0, 200, 10));
    ASSERT_TRUE(PumpUntil([] { return SnapFxProbeNow().frames > 0 && SnapFxProbeNow().fxAtX != INT_MIN; }, 5000));
    SnapFxProbe p = SnapFxProbeNow();
    // The canvas origin never lies left of or above the owner's frame.
    EXPECT_EQ(p.fxAtX, 200);
    EXPECT_EQ(p.fxAtY, 150);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(p.fxWindow)), owner);
    fake_shell::Current().frameKnown = false;
    EXPECT_TRUE(PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, 5000));
    EXPECT_FALSE(g_Fx.Busy()) << "the effect is dropped";
}

}  // namespace
