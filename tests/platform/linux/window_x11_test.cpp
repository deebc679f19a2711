// Window placement, frames and visibility on a real X server with openbox: the frame and page rectangles and
// the move that puts a frame's corner on a point, clamped resizes against the work area, keep-above, iconify
// and raise, saved placement with positions outside every monitor, and the window under a point. A fake
// compositor makes GTK draw client-side shadows, so the frame extents are real. GDK_SCALE may be 2 (the same
// tests then check that frames and moves stay in one unit).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/fresh_process.h"
#include "platform/linux/linux_lifecycle.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_window_internal.h"
#include "window_test_support.h"

namespace {

using namespace wintest;

class WindowX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(PretendCompositingDesktop());
        OsPrepareWindowDecorations(false);
        ASSERT_TRUE(gdk_display_get_default());
        ASSERT_TRUE(OnX11());
    }
    void TearDown() override {
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
        Pump();
    }
    GtkWindow* Show(int w = 420, int h = 560) {
        window_ = NewPageWindow(w, h);
        EXPECT_TRUE(WaitMapped(window_));
        PumpFor(100);
        return window_;
    }
    bool FrameAt(int x, int y) {
        return PumpUntil([&] {
            int fx = 0, fy = 0, fw = 0, fh = 0;
            return OsGetWindowFrame(window_, fx, fy, fw, fh) && fx == x && fy == y;
        });
    }
    GtkWindow* window_ = nullptr;
};

TEST_F(WindowX11, ShadowExtentsAreReadAndTheFrameMatchesTheWindowSize) {
    Show(420, 560);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(OsGetWindowFrame(window_, x, y, w, h));
    int gw = 0, gh = 0;
    gtk_window_get_size(window_, &gw, &gh);
    EXPECT_EQ(w, gw);
    EXPECT_GT(h, gh);  // GTK's size leaves out the title bar that the frame includes
    // The shadow is real: the GDK window is larger than the frame.
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    EXPECT_GT(gdk_window_get_width(gdkWindow), w);
}

TEST_F(WindowX11, MovePutsTheFrameCornerOnThePoint) {
    Show();
    OsMoveWindowFrame(window_, 200, 150);
    EXPECT_TRUE(FrameAt(200, 150));
    OsMoveWindowFrame(window_, 37, 61);
    EXPECT_TRUE(FrameAt(37, 61));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(OsGetWindowFrame(window_, x, y, w, h));
    EXPECT_EQ(x, 37);
    EXPECT_EQ(y, 61);
}

TEST_F(WindowX11, PageSitsAtTheBottomOfTheFrameBelowTheTitleBar) {
    GtkWindow* window = NewPageWindow(420, 560, false);
    window_ = window;
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), "title");
    gtk_window_set_titlebar(window, header);
    gtk_widget_show_all(GTK_WIDGET(window));
    ASSERT_TRUE(WaitMapped(window));
    PumpFor(100);
    int fx = 0, fy = 0, fw = 0, fh = 0, px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(OsGetWindowFrame(window, fx, fy, fw, fh));
    ASSERT_TRUE(OsGetPageFrame(window, px, py, pw, ph));
    EXPECT_EQ(pw, fw);
    EXPECT_EQ(px, fx);
    EXPECT_EQ(py + ph, fy + fh);
    EXPECT_GT(py, fy);  // the title bar is above the page
    // The back-end arithmetic places the page the same way inside that frame.
    PagePlace place = PageInFrame(window, fw, fh);
    EXPECT_EQ(place.rect, (WindowRect{px - fx, py - fy, pw, ph}));
}

TEST_F(WindowX11, PageFrameNeedsAWebView) {
    GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(plain);
    ASSERT_TRUE(WaitMapped(GTK_WINDOW(plain)));
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_FALSE(OsGetPageFrame(plain, x, y, w, h));
    PagePlace place = PageInFrame(plain, 300, 200);
    EXPECT_EQ(place.rect, (WindowRect{0, 0, 300, 200}));
    gtk_widget_destroy(plain);
}

TEST_F(WindowX11, UnrealizedWindowHasNoFrame) {
    window_ = NewPageWindow(300, 200, false);
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_FALSE(OsGetWindowFrame(window_, x, y, w, h));
    EXPECT_FALSE(OsGetPageFrame(window_, x, y, w, h));
}

TEST_F(WindowX11, WorkAreaIsTheMonitorsAndWithoutAWindowThePrimary) {
    Show();
    GdkDisplay* display = gdk_display_get_default();
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, 0), &area);
    EXPECT_EQ(WorkAreaFor(window_), (WindowRect{area.x, area.y, area.width, area.height}));
    EXPECT_EQ(WorkAreaFor(nullptr), (WindowRect{area.x, area.y, area.width, area.height}));
}

TEST_F(WindowX11, ClampedResizeKeepsTheTopWhenThereIsRoomElseMovesUp) {
    Show(420, 300);
    WindowRect wa = WorkAreaFor(window_);
    int bottom = wa.y + wa.h;
    // Room for 140 px below the top: the window shrinks and stays.
    gtk_window_move(window_, 100, bottom - 140);
    ASSERT_TRUE(PumpUntil([&] {
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        return y == bottom - 140;
    }));
    OsResizeWindowClamped(window_, 420, 600, true);
    EXPECT_TRUE(PumpUntil([&] {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        return h == 140;
    }));
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    EXPECT_EQ(y, bottom - 140);

    // Only 90 px left: the height is kept and the window moves up (at least) to end at the bottom; openbox may
    // push it further, as it keeps the title bar and shadow on the screen too.
    gtk_window_move(window_, 100, bottom - 90);
    ASSERT_TRUE(PumpUntil([&] {
        gtk_window_get_position(window_, &x, &y);
        return y == bottom - 90;
    }));
    OsResizeWindowClamped(window_, 420, 600, true);
    EXPECT_TRUE(PumpUntil([&] {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        gtk_window_get_position(window_, &x, &y);
        return h == 600 && y <= bottom - 600;
    })) << x << "," << y << " bottom " << bottom;
}

TEST_F(WindowX11, ClampedResizeNeverExceedsTheWorkArea) {
    Show(420, 300);
    WindowRect wa = WorkAreaFor(window_);
    OsResizeWindowClamped(window_, wa.w + 500, wa.h + 500, false);
    int w = 0, h = 0;
    EXPECT_TRUE(PumpUntil([&] {
        gtk_window_get_size(window_, &w, &h);
        return w == wa.w && h == wa.h;
    })) << w << "x" << h;
}

TEST_F(WindowX11, KeepAboveReachesTheWindowManager) {
    Show();
    OsSetAlwaysOnTop(window_, true);
    EXPECT_TRUE(PumpUntil([&] { return HasNetWmState(window_, "_NET_WM_STATE_ABOVE"); }));
    EXPECT_FALSE(g_ShellAbove);  // X11 never goes through the back end
    OsSetAlwaysOnTop(window_, false);
    EXPECT_TRUE(PumpUntil([&] { return !HasNetWmState(window_, "_NET_WM_STATE_ABOVE"); }));
}

TEST_F(WindowX11, MinimiseHidesFromVisibleAndBringToFrontRestores) {
    Show();
    EXPECT_TRUE(OsWindowVisible(window_));
    OsMiniaturize(window_);
    EXPECT_TRUE(PumpUntil([&] { return !OsWindowVisible(window_); }));
    EXPECT_TRUE(HasNetWmState(window_, "_NET_WM_STATE_HIDDEN"));
    OsBringToFront(window_);
    EXPECT_TRUE(PumpUntil([&] { return OsWindowVisible(window_); }));
    OsHideWindow(window_);
    EXPECT_FALSE(OsWindowVisible(window_));
    OsShowWindowInactive(window_);
    EXPECT_TRUE(PumpUntil([&] { return OsWindowVisible(window_); }));
    EXPECT_FALSE(gtk_window_get_focus_on_map(window_));
}

// A window waiting hidden counts as drawn only once its off-screen copy shows more than one colour: a page of
// nothing but its background is still empty; a window whose content draws nowhere else has nothing to wait for.
TEST_F(WindowX11, HiddenContentCountsAsDrawnOnlyOnceItIsMoreThanABackground) {
    window_ = NewPageWindow(420, 560, false);
    EXPECT_TRUE(OsHiddenContentDrawn(window_)) << "nothing draws off-screen";
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window_)));
    const auto load = [&](const char* html) {
        webkit_web_view_load_html(view, html, nullptr);
        EXPECT_TRUE(PumpUntil([&] { return !webkit_web_view_is_loading(view); }));
    };
    load("<body style='background:#2a3040'></body>");
    OsDrawWhileHidden(window_);
    PumpFor(500);
    EXPECT_FALSE(OsHiddenContentDrawn(window_)) << "a bare background counted as drawn";
    load("<body style='background:#2a3040;margin:0'><div style='background:#e0e4ea;height:120px'>Auto clicker"
         "</div></body>");
    EXPECT_TRUE(PumpUntil([&] { return OsHiddenContentDrawn(window_); })) << "the painted page never counted";
    OsShowWindowInactive(window_);
    EXPECT_TRUE(WaitMapped(window_));
    EXPECT_TRUE(OsHiddenContentDrawn(window_)) << "shown, it waits for nothing";
}

TEST_F(WindowX11, RestoreAppliesSizeAndAPositionInsideAWorkArea) {
    window_ = NewPageWindow(300, 200, false);
    OsRestoreWindowPlacement(window_, 120, 90, 500, 400, false);
    gtk_widget_show_all(GTK_WIDGET(window_));
    ASSERT_TRUE(WaitMapped(window_));
    int x = 0, y = 0, w = 0, h = 0;
    bool maximized = true;
    EXPECT_TRUE(PumpUntil([&] {
        OsGetWindowPlacement(window_, x, y, w, h, maximized);
        return x == 120 && y == 90 && w == 500 && h == 400;
    })) << x << "," << y << " " << w << "x" << h;
    EXPECT_FALSE(maximized);
}

TEST_F(WindowX11, RestoreIgnoresAPositionOnTheRightEdgeButKeepsSizeAndMaximized) {
    Show(300, 200);
    OsMoveWindowFrame(window_, 50, 60);
    ASSERT_TRUE(FrameAt(50, 60));
    int beforeX = 0, beforeY = 0;
    gtk_window_get_position(window_, &beforeX, &beforeY);
    WindowRect wa = WorkAreaFor(window_);
    OsRestoreWindowPlacement(window_, wa.x + wa.w, 60, 500, 400, false);
    EXPECT_TRUE(PumpUntil([&] {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        return w == 500 && h == 400;
    }));
    PumpFor(200);
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    EXPECT_EQ(x, beforeX);
    EXPECT_EQ(y, beforeY);

    OsRestoreWindowPlacement(window_, -5000, -5000, 0, 0, true);
    bool maximized = false;
    int w = 0, h = 0;
    EXPECT_TRUE(PumpUntil([&] {
        OsGetWindowPlacement(window_, x, y, w, h, maximized);
        return maximized;
    }));
    OsGetWindowContentSize(window_, w, h, maximized);
    EXPECT_TRUE(maximized);
}

TEST_F(WindowX11, PlacementOfTheDestroyedMainWindowIsZero) {
    Show();
    void* old = g_DestroyedMainWindow;
    g_DestroyedMainWindow = window_;
    int x = 1, y = 1, w = 1, h = 1;
    bool maximized = true;
    OsGetWindowPlacement(window_, x, y, w, h, maximized);
    g_DestroyedMainWindow = old;
    EXPECT_EQ(x + y + w + h, 0);
    EXPECT_FALSE(maximized);
}

TEST_F(WindowX11, WindowUnderAPointIsThisProcess) {
    Show(300, 200);
    LinuxPointerInit();
    OsMoveWindowFrame(window_, 100, 100);
    ASSERT_TRUE(FrameAt(100, 100));
    int scale = gdk_window_get_scale_factor(gtk_widget_get_window(GTK_WIDGET(window_)));
    // The X server answers in device pixels.
    EXPECT_TRUE(PumpUntil([&] { return OsWindowNumberAt(250.0 * scale, 200.0 * scale) == getpid(); }));
}

// Another process's window (a copy of this test binary, so the window manager treats it as any program's),
// until the parent ends it.
BWC_FRESH_TEST(FocusChild, ShowsAWindow) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bwc focus child");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
    gtk_widget_show_all(window);
    ASSERT_TRUE(WaitMapped(GTK_WINDOW(window)));
    std::printf("READY\n");
    std::fflush(stdout);
    PumpUntil([] { return false; }, 120000);
}

// Through the window manager, as a person's click would.
void Activate(unsigned long window) {
    const std::string command = "xdotool windowactivate --sync " + std::to_string(window) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

unsigned long WindowOfProcess(pid_t pid) {
    const std::string command = "xdotool search --sync --onlyvisible --pid " + std::to_string(pid);
    FILE* out = popen(command.c_str(), "r");
    unsigned long window = 0;
    if (out) {
        if (std::fscanf(out, "%lu", &window) != 1) window = 0;
        pclose(out);
    }
    return window;
}

// Whether this process has the keyboard focus, from GTK (the process's own word, which the tools keep rather than
// ask the server per key): this process's window, another program's, and this process's window destroyed while
// it had the focus, which sends no focus-out.
TEST_F(WindowX11, TheFocusIsKnownFromTheProcessItself) {
    LinuxPointerInit();
    std::vector<bool> seen;
    OsWatchWindowFocus([&](bool focused) { seen.push_back(focused); });
    Show(300, 200);
    Activate(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window_))));
    EXPECT_TRUE(PumpUntil([&] { return !seen.empty() && seen.back(); })) << "GTK's word: this process has it";

    FreshProcess other("FocusChild.ShowsAWindow", {});
    ASSERT_TRUE(other.WaitForLine("READY"));
    const unsigned long otherWindow = WindowOfProcess(other.Pid());
    ASSERT_NE(otherWindow, 0u);
    Activate(otherWindow);
    EXPECT_TRUE(PumpUntil([&] { return !seen.back(); }));

    Activate(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window_))));
    ASSERT_TRUE(PumpUntil([&] { return seen.back(); }));
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return !seen.back(); })) << "the focused window went away";
    OsWatchWindowFocus(nullptr);
}

// Which window lies at a point comes from the list kept from the server's events, without a request per look: a
// pop-up of this process (override-redirect, as menus and tooltips are, with no WM_STATE) counts as this
// process's; another program's window laid over ours is that program's; the pop-up gone is nobody's.
TEST_F(WindowX11, EveryWindowOfTheProcessCountsAndTheStackingIsKept) {
    LinuxPointerInit();
    Show(300, 200);
    OsMoveWindowFrame(window_, 100, 100);
    ASSERT_TRUE(FrameAt(100, 100));
    const int scale = gdk_window_get_scale_factor(gtk_widget_get_window(GTK_WIDGET(window_)));
    auto pidAt = [scale](int x, int y) { return OsWindowNumberAt(double(x) * scale, double(y) * scale); };
    EXPECT_TRUE(PumpUntil([&] { return pidAt(250, 200) == getpid(); }));

    GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(popup), 20, 20);
    gtk_window_set_default_size(GTK_WINDOW(popup), 60, 40);
    gtk_widget_show_all(popup);
    EXPECT_TRUE(PumpUntil([&] { return pidAt(40, 30) == getpid(); })) << "a pop-up menu of this process";

    FreshProcess other("FocusChild.ShowsAWindow", {});
    ASSERT_TRUE(other.WaitForLine("READY"));
    const unsigned long otherWindow = WindowOfProcess(other.Pid());
    ASSERT_NE(otherWindow, 0u);
    const std::string move = "xdotool windowmove --sync " + std::to_string(otherWindow) + " " +
                             std::to_string(150 * scale) + " " + std::to_string(150 * scale) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(move.c_str()), 0);
    Activate(otherWindow);
    EXPECT_TRUE(PumpUntil([&] { return pidAt(250, 220) == other.Pid(); })) << "another program's window on top";
    EXPECT_TRUE(PumpUntil([&] { return pidAt(110, 290) == getpid(); })) << "ours beside it";

    gtk_widget_destroy(popup);
    EXPECT_TRUE(PumpUntil([&] { return pidAt(40, 30) != getpid(); })) << "the pop-up gone";
}

// The pointer over one of this process's windows, as GTK hears it from the crossing reports (for the desktops
// whose back end cannot say which window lies at a point): over ours, over none, over a pop-up of ours.
TEST_F(WindowX11, ThePointerOverTheProcesssWindowsIsKnownFromTheProcessItself) {
    Show(300, 200);
    OsMoveWindowFrame(window_, 100, 100);
    ASSERT_TRUE(FrameAt(100, 100));
    const int scale = gdk_window_get_scale_factor(gtk_widget_get_window(GTK_WIDGET(window_)));
    std::vector<bool> seen;
    OsWatchPointerInside([&](bool inside) { seen.push_back(inside); });
    auto pointerTo = [scale](int x, int y) {
        const std::string command = "xdotool mousemove " + std::to_string(x * scale) + " " +
                                    std::to_string(y * scale) + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    };
    pointerTo(250, 200);
    EXPECT_TRUE(PumpUntil([&] { return !seen.empty() && seen.back(); })) << "over our window";
    pointerTo(5, 5 + 400);
    EXPECT_TRUE(PumpUntil([&] { return !seen.empty() && !seen.back(); })) << "over none of ours";
    GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(popup), 20, 20);
    gtk_window_set_default_size(GTK_WINDOW(popup), 60, 40);
    gtk_widget_add_events(popup, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_widget_show_all(popup);
    ASSERT_TRUE(WaitMapped(GTK_WINDOW(popup)));
    pointerTo(40, 30);
    EXPECT_TRUE(PumpUntil([&] { return seen.back(); })) << "over a pop-up of ours";
    gtk_widget_destroy(popup);
    EXPECT_TRUE(PumpUntil([&] { return !seen.back(); })) << "the pop-up gone from under the pointer";
    OsWatchPointerInside(nullptr);
}

}  // namespace
