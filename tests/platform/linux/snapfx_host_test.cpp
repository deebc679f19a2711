// The glow strips and the effect host on an X test display with a compositing manager (and a bare one in
// snapfx_bare_test.cpp): strip images and their placement, moves without repainting, clicks passing through
// the popups, the frame timer starting once, stopping by itself and measuring afresh after a restart, its
// priority, only the ink queued for redraw, the popup raised again while snapping, an image cairo left in
// error replaced, and the relative situation through the recording back end. Screenshots of a snap in
// progress go to $BWC_SCREENSHOT_DIR when that is set.
#include "platform/linux/snapfx_host.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_shell_backend.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/os_window_internal.h"
#include "snapfx/scene_state.h"
#include "support/case_name.h"
#include "support/time_scale.h"
#include "window_test_support.h"  // after gtest: it brings Xlib's macros

namespace {

using namespace wintest;

// The limit of waits on effect frames. A machine saturated by other work can slow their drawing a great deal;
// the waits end as soon as the frames are there.
constexpr int kFrames = 60000;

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

// The frame on screen, as the drawing threads drew it.
FxFrame Shown() {
    return SnapFxProbeNow().frame;
}

void Screenshot(const std::string& name) {
    FxFrame f = Shown();
    std::printf("%s: P %.3f F %.3f snapping %d impact %d\n", name.c_str(), f.P, f.F, f.snapping, f.impactOn);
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
        OsSnapFxStop();
        // The scene's frame side is this thread's again.
        g_Fx.Drop();
        g_Fx.Approach(snapfx::Guide{});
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
        kFrames));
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
    ASSERT_TRUE(PumpUntil([] { return SnapFxProbeNow().frames > 0 && Shown().busy; }, kFrames));
    float clickedAt = Shown().T;
    // Within two seconds of scene time; the wall clock only bounds a machine too loaded to keep up.
    EXPECT_TRUE(PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, kFrames));
    // Once the stopped frames' threads are joined, the scene is this thread's to read.
    OsSnapFxStop();
    EXPECT_LT(g_Fx.State().T - clickedAt, 2.0f);
    EXPECT_GT(SnapFxProbeNow().frames, frames + 20);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(SnapFxProbeNow().fxWindow)));
    EXPECT_EQ(SnapFxProbeNow().imagesReplaced, 0);

    PumpFor(1000);
    // An inactive guide only updates the scene.
    OsSnapFxApproach(nullptr, snapfx::Guide{});
    EXPECT_FALSE(SnapFxProbeNow().timerRunning);
    OsSnapFxApproach(nullptr, Guide(640, 500, 1, 0, 200, 20));
    EXPECT_EQ(SnapFxProbeNow().timerStarts, starts + 2);
    frames = SnapFxProbeNow().frames;
    ASSERT_TRUE(PumpUntil([&] { return SnapFxProbeNow().frames > frames; }, kFrames));
    EXPECT_LT(SnapFxProbeNow().lastRawDt, 0.5) << "dt counts from the restart, not from the last frame";
    SnapFxProbe p = SnapFxProbeNow();
    EXPECT_EQ(p.fxAtX, 640 - 600);
    EXPECT_EQ(p.fxAtY, 500 - 600);
}

TEST_F(SnapFxDesktop, TimerRunsAfterGtkRedrawAndBeforeIdleWork) {
    OsSnapFxApproach(nullptr, Guide(640, 500, 1, 0, 200, 10));
    ASSERT_TRUE(SnapFxProbeNow().timerRunning);
    // At the default priority the timer ran before GTK's redraw every time and most frames were never painted.
    EXPECT_GT(SnapFxProbeNow().timerPriority, GDK_PRIORITY_REDRAW);
    EXPECT_LT(SnapFxProbeNow().timerPriority, G_PRIORITY_DEFAULT_IDLE);
}

// Only what the last or the new frame may ink is queued for redraw: their inked tiles, within their ink boxes.
// Outside, both frames are transparent.
TEST_F(SnapFxDesktop, OnlyTheInkOfTheLastAndTheNewFrameIsRedrawn) {
    OsSnapFxStyle(0x00FF88, false);
    OsSnapFxApproach(nullptr, Guide(640, 500, 1, 0, 200, 20));
    ASSERT_TRUE(PumpUntil(
        [] {
            void* w = SnapFxProbeNow().fxWindow;
            return w && gtk_widget_get_mapped(GTK_WIDGET(w)) && SnapFxProbeNow().frames > 2;
        },
        kFrames));
    int checked = 0;
    long long largest = 0;
    SnapFxProbe last = SnapFxProbeNow();
    auto watch = [&] {
        SnapFxProbe p = SnapFxProbeNow();
        if (p.frames == last.frames + 1) {
            EXPECT_EQ(p.damageTiles, last.frame.tiles | p.frame.tiles) << "frame " << p.frames;
            snapfx::PixelBox both = last.frame.ink.Union(p.frame.ink);
            EXPECT_EQ(p.damage.Union(both), both) << "frame " << p.frames << ": redrawn beyond both ink boxes";
            EXPECT_GE(p.damageArea, p.frame.ink.Empty() ? 0 : 1);
            largest = std::max(largest, p.damageArea);
            ++checked;
        }
        last = p;
        return checked >= 20;
    };
    EXPECT_TRUE(StepUntil(watch, kFrames));
    EXPECT_GE(checked, 20);
    EXPECT_LT(largest, 1200LL * 1200 / 4) << "an approach inks a small part of the popup";
}

// X window stacking: the popup's index among the root's children, and that of the top-level holding `window`.
int StackIndex(::Window target) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    ::Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned count = 0;
    // Up to the root's child that holds the window (a managed window sits in its window manager's frame).
    for (::Window w = target;;) {
        ::Window r = 0, p = 0, *c = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &r, &p, &c, &n)) return -1;
        if (c) XFree(c);
        if (p == root || p == 0) {
            target = w;
            break;
        }
        w = p;
    }
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return -1;
    int index = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == target) index = static_cast<int>(i);
    }
    if (children) XFree(children);
    return index;
}

::Window Xid(void* widget) {
    return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(widget)));
}

// While snapping, the effect popup is raised again every 200 ms: a window raised or moved over it meanwhile does
// not hide the effect for long.
TEST_F(SnapFxDesktop, EffectPopupIsRaisedAgainWhileSnapping) {
    GtkWindow* other = Target(300, 200, 600, 500);
    OsSnapFxStyle(0x00FF88, false);
    // A long click phase keeps the scene snapping for the whole test.
    OsSnapFxClick(nullptr, Guide(640, 500, 1, 0, 200, 0), 4.0);
    ASSERT_TRUE(PumpUntil(
        [] {
            void* w = SnapFxProbeNow().fxWindow;
            return w && gtk_widget_get_mapped(GTK_WIDGET(w)) && Shown().snapping;
        },
        kFrames));
    void* popup = SnapFxProbeNow().fxWindow;
    ASSERT_TRUE(PumpUntil([&] { return StackIndex(Xid(popup)) > StackIndex(Xid(other)); }, 5000));
    // What a window raised over it does to the stacking order.
    XLowerWindow(gdk_x11_get_default_xdisplay(), Xid(popup));
    XSync(gdk_x11_get_default_xdisplay(), False);
    ASSERT_LT(StackIndex(Xid(popup)), StackIndex(Xid(other)));
    long raises = SnapFxProbeNow().raises;
    EXPECT_TRUE(PumpUntil([&] { return StackIndex(Xid(popup)) > StackIndex(Xid(other)); }, 5000))
        << "the popup stays under the window";
    EXPECT_GT(SnapFxProbeNow().raises, raises);
}

// cairo never draws again on an image it put in error, which one frame beyond 2^31 pixels does: a click at
// (INT_MIN, INT_MIN) holds the canvas near -2^30 while an approach at (INT_MAX, INT_MAX) draws its particles
// 3 * 2^30 pixels to the right. The image is replaced and the next snap is drawn.
TEST_F(SnapFxDesktop, AnImageCairoLeftInErrorIsReplacedAndTheNextSnapDrawn) {
    OsSnapFxStyle(0x00FF88, false);
    OsSnapFxClick(nullptr, Guide(INT_MIN, INT_MIN, 1, 0, 200, 0), 0.06);
    ASSERT_TRUE(PumpUntil([] { return Shown().impactOn; }, kFrames));
    OsSnapFxApproach(nullptr, Guide(INT_MAX, INT_MAX, 1, 0, 200, 0));
    // Enough frames to have drawn on each of the three images.
    EXPECT_TRUE(PumpUntil([] { return SnapFxProbeNow().imagesReplaced >= 3; }, kFrames));
    OsSnapFxApproach(nullptr, snapfx::Guide{});
    OsSnapFxClick(nullptr, Guide(640, 500, 1, 0, 200, 0), 0.06);
    // Checked on this thread right after each frame is presented: the presented image stays as it is until the
    // next tick takes a newer one.
    int drawn = 0, empty = 0;
    long seen = SnapFxProbeNow().frames;
    EXPECT_TRUE(StepUntil(
        [&] {
            SnapFxProbe p = SnapFxProbeNow();
            if (p.frames == seen || !p.fxImage || p.frame.originX != 40) return false;
            seen = p.frames;
            // An image in error keeps the pixels it had: the new snap's own ink lies around the contact point.
            bool inked =
                cairo_surface_status(p.fxImage) == CAIRO_STATUS_SUCCESS && (PixelAt(p.fxImage, 600, 600) >> 24) > 0;
            (inked ? drawn : empty) += 1;
            return drawn + empty >= 12;
        },
        kFrames));
    EXPECT_EQ(empty, 0) << "every frame of the normal snap is drawn (" << drawn << " were)";
}

// A snap in progress, photographed at the approach, the click, the flash window and the burst.
void PhotographSnap(const char* style, uint32_t rgb, bool light) {
    OsSnapFxStyle(rgb, light);
    for (int gap = 40; gap >= 8; gap -= 2) {
        OsSnapFxApproach(nullptr, Guide(640, 512, 1, 0, 260, gap));
        PumpFor(16);
    }
    PumpFor(150);
    Screenshot(std::string("snapfx_") + style + "_approach");
    OsSnapFxClick(nullptr, Guide(640, 512, 1, 0, 260, 0), 0.25);
    EXPECT_TRUE(StepUntil([&] { return Shown().snapping && Shown().F > 0.8f; }, kFrames));
    Screenshot(std::string("snapfx_") + style + "_click");
    EXPECT_TRUE(StepUntil([&] { return Shown().flashWindow && Shown().P > 1.1f; }, kFrames));
    Screenshot(std::string("snapfx_") + style + "_flash");
    EXPECT_TRUE(StepUntil([&] { return Shown().impactOn && Shown().P > 1.75f; }, kFrames));
    Screenshot(std::string("snapfx_") + style + "_burst");
    EXPECT_TRUE(PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, kFrames));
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

// ---------------------------------------------------------------- the popup's paints after the first snap

// One snap at (600, 600), so the popup lies at the screen's origin: an approach closing in, then the click, played
// until the timer stops by itself.
void PlaySnap() {
    for (int gap = 40; gap >= 8; gap -= 4) {
        OsSnapFxApproach(nullptr, Guide(600, 600, 1, 0, 260, gap));
        PumpFor(16);
    }
    OsSnapFxClick(nullptr, Guide(600, 600, 1, 0, 260, 0), 0.1);
    OsSnapFxApproach(nullptr, snapfx::Guide{});
    EXPECT_TRUE(PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, kFrames));
}

long ThreadPageFaults() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_minflt + ru.ru_majflt;
}

// The popup's paints, seen from its frame clock: the page faults this thread took in each, and whether it
// was drawn from the image because every upload buffer was still being read.
struct PaintWatch {
    long faultsAtStart = 0, busyAtStart = 0;
    std::vector<long> faults;  // per paint drawn through an upload buffer
    long fellBack = 0;
    gulong before = 0, after = 0;
    GdkFrameClock* clock = nullptr;

    void Attach(GtkWidget* popup) {
        clock = gdk_window_get_frame_clock(gtk_widget_get_window(popup));
        before = g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                      auto* w = static_cast<PaintWatch*>(self);
                                      w->faultsAtStart = ThreadPageFaults();
                                      w->busyAtStart = SnapFxProbeNow().uploadsBusy;
                                  }),
                                  this);
        after = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                     auto* w = static_cast<PaintWatch*>(self);
                                     if (SnapFxProbeNow().uploadsBusy != w->busyAtStart) {
                                         ++w->fellBack;
                                     } else {
                                         w->faults.push_back(ThreadPageFaults() - w->faultsAtStart);
                                     }
                                 }),
                                 this);
    }
    ~PaintWatch() {
        if (clock) {
            g_signal_handler_disconnect(clock, before);
            g_signal_handler_disconnect(clock, after);
        }
    }
};

struct LookCase {
    const char* name;
    uint32_t rgb;
    bool light;
};

class PaintsAfterTheFirstSnap : public SnapFxDesktop, public ::testing::WithParamInterface<LookCase> {};

// cairo uploads a plain image through a shared-memory pool it unmaps once idle, so the paints of every later
// snap took page faults again (50 to 300 in a paint, in the dark look most). The popup's own upload buffers are
// made, every page touched, once the first snap is over, and kept.
TEST_P(PaintsAfterTheFirstSnap, TakeNoPageFault) {
    OsSnapFxStyle(GetParam().rgb, GetParam().light);
    PlaySnap();
    OsSnapFxStop();
    ASSERT_TRUE(PumpUntil([] { return SnapFxProbeNow().uploadBuffers > 0; }, 5000)) << "no upload buffer made";
    PaintWatch watch;
    watch.Attach(GTK_WIDGET(SnapFxProbeNow().fxWindow));
    for (int snap = 0; snap < 4; ++snap) {
        // Long enough apart for cairo to have let its pool go.
        PumpFor(1500);
        PlaySnap();
    }
    long faulting = 0, worst = 0;
    for (long f : watch.faults) {
        faulting += f > 0;
        worst = std::max(worst, f);
    }
    EXPECT_GE(watch.faults.size(), 100u) << "paints through an upload buffer; " << watch.fellBack << " fell back";
    EXPECT_EQ(faulting, 0) << "of " << watch.faults.size() << " paints; the worst took " << worst << " page faults";
}

INSTANTIATE_TEST_SUITE_P(Table, PaintsAfterTheFirstSnap,
                         ::testing::Values(LookCase{"dark", 0x00FF88, false}, LookCase{"light", 0x3366CC, true}),
                         CaseName());

// What the popup shows equals the presented image, pixel for pixel, in paints through each upload buffer in turn:
// the ink of the frame before, where this one has none, is gone, and no buffer shows an older frame's pixels.
TEST_F(SnapFxDesktop, PopupShowsThePresentedImageThroughItsUploadBuffers) {
    OsSnapFxStyle(0x00FF88, false);
    PlaySnap();
    OsSnapFxStop();
    ASSERT_TRUE(PumpUntil([] { return SnapFxProbeNow().uploadBuffers > 0; }, 5000)) << "no upload buffer made";
    GtkWidget* popup = GTK_WIDGET(SnapFxProbeNow().fxWindow);
    Display* dpy = gdk_x11_get_default_xdisplay();
    // The part of the 1200 x 1200 popup at the origin that lies on the 1280 x 1024 screen.
    constexpr int kW = 1200, kH = 1024;
    struct Check {
        int compared = 0, differing = 0, inked = 0;
        long busyAtStart = 0;
    } check;
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(popup));
    const gulong before = g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer c) {
                                               static_cast<Check*>(c)->busyAtStart = SnapFxProbeNow().uploadsBusy;
                                           }),
                                           &check);
    OsSnapFxApproach(nullptr, Guide(600, 600, 1, 0, 260, 30));
    OsSnapFxClick(nullptr, Guide(600, 600, 1, 0, 260, 0), 0.1);
    OsSnapFxApproach(nullptr, snapfx::Guide{});
    long painted = 0;
    const gulong after =
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer n) { ++*static_cast<long*>(n); }),
                         &painted);
    long seen = 0;
    EXPECT_TRUE(StepUntil(
        [&] {
            if (painted == seen) return false;
            seen = painted;
            SnapFxProbe p = SnapFxProbeNow();
            if (!p.fxImage || p.fxAtX != 0 || p.fxAtY != 0 || p.uploadsBusy != check.busyAtStart) return false;
            XSync(dpy, False);
            XImage* shot = XGetImage(dpy, Xid(popup), 0, 0, kW, kH, AllPlanes, ZPixmap);
            if (!shot) return false;
            cairo_surface_flush(p.fxImage);
            int differing = 0, inked = 0;
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const uint32_t want = PixelAt(p.fxImage, x, y);
                    const auto got = static_cast<uint32_t>(XGetPixel(shot, x, y));
                    differing += got != want;
                    inked += (want >> 24) != 0;
                }
            }
            XDestroyImage(shot);
            ++check.compared;
            check.differing += differing > 0;
            check.inked += inked > 0;
            return check.compared >= 9;
        },
        kFrames));
    g_signal_handler_disconnect(clock, before);
    g_signal_handler_disconnect(clock, after);
    EXPECT_EQ(check.compared, 9);
    EXPECT_GE(check.inked, 6) << "paints with ink to compare";
    EXPECT_EQ(check.differing, 0) << "paints whose popup differs from the presented image";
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
    ASSERT_TRUE(PumpUntil([] { return SnapFxProbeNow().frames > 0 && SnapFxProbeNow().fxAtX != INT_MIN; }, kFrames));
    SnapFxProbe p = SnapFxProbeNow();
    // The canvas origin never lies left of or above the owner's frame.
    EXPECT_EQ(p.fxAtX, 200);
    EXPECT_EQ(p.fxAtY, 150);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(p.fxWindow)), owner);
    fake_shell::Current().frameKnown = false;
    EXPECT_TRUE(PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, 5000));
    OsSnapFxStop();  // the scene is this thread's once the stopped frames' threads are joined
    EXPECT_FALSE(g_Fx.Busy()) << "the effect is dropped";
}

}  // namespace
