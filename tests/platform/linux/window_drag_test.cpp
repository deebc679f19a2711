// Panel windows, drags, tracking, the title-bar watch, confinement and the timeline editor's window on a real
// X server with openbox, the pointer driven through XTest: the manual X11 move follows the pointer and reports
// snaps, confinement warps the pointer back while the button is held, and the watch sees presses only on the
// title-bar band, and a drag on the title bar openbox draws as one move measured from where it began.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_window_internal.h"
#include "support/case_name.h"
#include "window_drags.h"
#include "window_test_support.h"

namespace {

using namespace wintest;

class WindowDrag : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        LinuxPointerInit();
        ASSERT_STREQ(LinuxPointerBackendName(), "x11");
    }
    void SetUp() override { ASSERT_TRUE(pointer_.ok()); }
    void TearDown() override {
        pointer_.Button(false);
        OsUnconfinePointer();
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
        PumpFor(50);
    }
    GtkWindow* ShowAt(int x, int y, int w = 300, int h = 200) {
        window_ = NewPageWindow(w, h, false);
        gtk_window_move(window_, x, y);
        gtk_widget_show_all(GTK_WIDGET(window_));
        EXPECT_TRUE(WaitMapped(window_));
        EXPECT_TRUE(PumpUntil([&] {
            int wx = 0, wy = 0;
            gtk_window_get_position(window_, &wx, &wy);
            return wx == x && wy == y;
        }));
        PumpFor(100);
        return window_;
    }
    bool PointerAt(int x, int y) {
        return PumpUntil([&] {
            int px = 0, py = 0;
            pointer_.Position(px, py);
            return px == x && py == y;
        }, 2000);
    }
    // Moves the pointer and lets a confinement tick or more pass: true when nothing warped it back.
    bool MovesFreelyTo(int x, int y) {
        pointer_.MoveTo(x, y);
        PumpFor(100);
        int px = 0, py = 0;
        pointer_.Position(px, py);
        return px == x && py == y;
    }
    Pointer pointer_;
    GtkWindow* window_ = nullptr;
};

TEST_F(WindowDrag, ManualMoveFollowsThePointerAndEndsUnsnapped) {
    ShowAt(100, 100);
    pointer_.MoveTo(250, 200);
    pointer_.Button(true);
    std::vector<std::string> seen;
    int step = 0;
    bool snapped = DragToEnd(
        window_,
        [&](int x, int y) {
            seen.push_back(std::to_string(x) + "," + std::to_string(y));
            ++step;
            if (step < 4) {
                pointer_.MoveTo(250 + 20 * step, 200 + 10 * step);
            } else if (step == 4) {
                pointer_.Button(false);
            }
            return step == 2 || step >= 4;  // snapped at the second position and at the release
        },
        [&](bool s) { seen.push_back(s ? "snap" : "unsnap"); });
    EXPECT_TRUE(snapped);
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen.front(), "250,200");
    EXPECT_EQ(seen.back(), "unsnap");  // the drag ended snapped: the snap is released last
    EXPECT_NE(std::find(seen.begin(), seen.end(), "310,230"), seen.end());
    // The window kept its offset to the pointer.
    EXPECT_TRUE(PumpUntil([&] {
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        return x == 160 && y == 130;
    }));
}

TEST_F(WindowDrag, ManualMoveHoldsTheWindowAtThePressWhenThePointerHasGoneOnBeforeTheCall) {
    ShowAt(100, 100);
    pointer_.MoveTo(250, 200);
    ASSERT_TRUE(PointerAt(250, 200));
    pointer_.Button(true);
    // The call is handled only once the pointer is 50 px right of and 60 px below the press.
    pointer_.MoveTo(300, 260);
    ASSERT_TRUE(PointerAt(300, 260));
    DragToEnd(
        window_,
        [&](int, int) {
            pointer_.Button(false);
            return false;
        },
        [](bool) {}, 250, 200);
    EXPECT_TRUE(PumpUntil([&] {
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        return x == 150 && y == 160;
    })) << "the window keeps the press's offset, 150 px in and 100 px down";
}

TEST_F(WindowDrag, DragAfterTheReleaseCallsNothing) {
    ShowAt(100, 100);
    pointer_.MoveTo(200, 150);
    int calls = 0;
    EXPECT_FALSE(DragToEnd(window_, [&](int, int) { return ++calls > 0; }, [&](bool) { ++calls; }));
    EXPECT_EQ(calls, 0);
}

TEST_F(WindowDrag, DragEndingUnsnappedReturnsFalse) {
    ShowAt(100, 100);
    pointer_.MoveTo(200, 150);
    pointer_.Button(true);
    std::vector<bool> snaps;
    bool result = DragToEnd(
        window_,
        [&](int, int) {
            pointer_.Button(false);
            return false;
        },
        [&](bool s) { snaps.push_back(s); });
    EXPECT_FALSE(result);
    EXPECT_TRUE(snaps.empty());
}

TEST_F(WindowDrag, TrackingReportsEachNewPositionUntilRelease) {
    pointer_.MoveTo(400, 300);
    pointer_.Button(true);
    std::vector<std::pair<int, int>> reports;
    int polls = 0;
    g_timeout_add(30, [](gpointer p) -> gboolean {
        auto* self = static_cast<Pointer*>(p);
        static int ticks = 0;
        ++ticks;
        if (ticks == 2) self->MoveTo(410, 305);
        if (ticks == 4) self->Button(false);
        if (ticks < 4) return G_SOURCE_CONTINUE;
        ticks = 0;
        return G_SOURCE_REMOVE;
    }, &pointer_);
    EXPECT_TRUE(TrackToEnd([&](int x, int y) {
        reports.emplace_back(x, y);
        ++polls;
    }));
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{400, 300}, {410, 305}}));
}

TEST_F(WindowDrag, ConfinementWarpsThePointerBackWhileTheButtonIsHeld) {
    EXPECT_FALSE(OsConfinePointer(10, 10, 5, 20));  // crossed bounds are refused
    pointer_.MoveTo(150, 150);
    pointer_.Button(true);
    ASSERT_TRUE(OsConfinePointer(100, 100, 300, 300));
    pointer_.MoveTo(500, 50);
    EXPECT_TRUE(PointerAt(300, 100));
    // A second request only replaces the rectangle.
    ASSERT_TRUE(OsConfinePointer(0, 0, 200, 200));
    pointer_.MoveTo(260, 180);
    EXPECT_TRUE(PointerAt(200, 180));
    // Released: the confinement ends by itself and the pointer is free again.
    pointer_.Button(false);
    PumpFor(60);
    EXPECT_TRUE(MovesFreelyTo(600, 600));
}

TEST_F(WindowDrag, UnconfineFreesThePointerWhileTheButtonIsStillHeld) {
    pointer_.MoveTo(150, 150);
    pointer_.Button(true);
    ASSERT_TRUE(OsConfinePointer(100, 100, 300, 300));
    OsUnconfinePointer();
    PumpFor(60);
    EXPECT_TRUE(MovesFreelyTo(500, 500));
}

// A button event on the window at a point relative to the page's allocation.
void SendPress(GtkWindow* window, GdkEventType type, guint button, int dx, int dy) {
    GtkWidget* page = gtk_bin_get_child(GTK_BIN(window));
    GtkAllocation a{};
    gtk_widget_get_allocation(page, &a);
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->button.button = button;
    event->button.x = a.x + dx;
    event->button.y = a.y + dy;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(window), event);
    gdk_event_free(event);
}

TEST_F(WindowDrag, TitleBarWatchSeesSinglePressesAboveThePageOnly) {
    window_ = NewPageWindow(300, 200, false);
    GtkWidget* header = gtk_header_bar_new();
    gtk_window_set_titlebar(window_, header);
    gtk_widget_show_all(GTK_WIDGET(window_));
    ASSERT_TRUE(WaitMapped(window_));
    int calls = 0;
    OsWatchUserMoves(window_, [&](int, int) { ++calls; });
    SendPress(window_, GDK_BUTTON_PRESS, 1, 20, 40);     // on the page
    SendPress(window_, GDK_BUTTON_PRESS, 3, 20, -10);    // right button on the title bar
    SendPress(window_, GDK_2BUTTON_PRESS, 1, 20, -10);   // the double-click part
    SendPress(window_, GDK_BUTTON_PRESS, 1, 20, -65);    // above the band
    PumpFor(50);
    EXPECT_EQ(calls, 0);
    SendPress(window_, GDK_BUTTON_PRESS, 1, 20, -10);
    EXPECT_EQ(calls, 0);  // from the idle loop, not inside the event
    EXPECT_TRUE(PumpUntil([&] { return calls == 1; }));
    PumpFor(50);
    EXPECT_EQ(calls, 1);
}

TEST_F(WindowDrag, RealClickOnTheTitleBarReachesTheWatch) {
    window_ = NewPageWindow(300, 200, false);
    GtkWidget* header = gtk_header_bar_new();
    gtk_window_set_titlebar(window_, header);
    gtk_window_move(window_, 100, 100);
    gtk_widget_show_all(GTK_WIDGET(window_));
    ASSERT_TRUE(WaitMapped(window_));
    PumpFor(150);
    int calls = 0;
    OsWatchUserMoves(window_, [&](int, int) { ++calls; });
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(OsGetPageFrame(window_, px, py, pw, ph));
    pointer_.MoveTo(px + 40, py - 15);
    pointer_.Button(true);
    pointer_.Button(false);
    EXPECT_TRUE(PumpUntil([&] { return calls >= 1; }));
    PumpFor(100);
    EXPECT_EQ(calls, 1);
}

// Without a title bar of its own the window manager draws one, and a press there never reaches the window: the
// watch sees the move by the pointer over the frame, once per press, and a press on the page is not a move.
TEST_F(WindowDrag, DragOnTheDesktopsTitleBarReachesTheWatch) {
    ShowAt(400, 300);
    int calls = 0, movedX = -1, movedY = -1;
    OsWatchUserMoves(window_, [&](int dx, int dy) {
        ++calls;
        movedX = dx;
        movedY = dy;
    });
    int fx = 0, fy = 0, fw = 0, fh = 0, px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(OsGetWindowFrame(window_, fx, fy, fw, fh));
    ASSERT_TRUE(OsGetPageFrame(window_, px, py, pw, ph));
    ASSERT_GT(py - fy, 4) << "openbox gave the window no title bar";
    pointer_.MoveTo(px + 40, py + 40);
    PumpFor(60);
    pointer_.Button(true);
    PumpFor(80);
    pointer_.Button(false);
    PumpFor(60);
    EXPECT_EQ(calls, 0) << "a press on the page";
    const int barX = fx + 40, barY = fy + (py - fy) / 2;
    pointer_.MoveTo(barX, barY);
    PumpFor(60);
    pointer_.Button(true);
    PumpFor(60);
    for (int i = 1; i <= 10; ++i) {
        pointer_.MoveTo(barX + 3 * i, barY + 4 * i);
        PumpFor(15);
    }
    EXPECT_TRUE(PumpUntil([&] { return calls >= 1; }));
    EXPECT_TRUE(PumpUntil([&] {
        int x = 0, y = 0, w = 0, h = 0;
        return OsGetWindowFrame(window_, x, y, w, h) && x == fx + 30 && y == fy + 40;
    })) << "openbox moved the window";
    pointer_.Button(false);
    PumpFor(100);
    EXPECT_EQ(calls, 1);
    // Measured from where the frame stood before the press, whenever the call came during the move.
    EXPECT_GE(movedX, 0);
    EXPECT_LE(movedX, 30);
    EXPECT_EQ(movedY * 3, movedX * 4);
}

// A window with the desktop's title bar, shown with the pointer coming over it from outside, and watched for moves.
class WatchedWindow : public WindowDrag {
protected:
    void ShowWatched() {
        pointer_.MoveTo(0, 0);
        ShowAt(300, 200);
        OsWatchUserMoves(window_, [this](int, int) { ++calls_; });
        ASSERT_TRUE(OsGetWindowFrame(window_, fx_, fy_, fw_, fh_));
        ASSERT_TRUE(OsGetPageFrame(window_, px_, py_, pw_, ph_));
        ASSERT_GT(py_ - fy_, 4) << "openbox gave the window no title bar";
    }
    int calls_ = 0;
    int fx_ = 0, fy_ = 0, fw_ = 0, fh_ = 0, px_ = 0, py_ = 0, pw_ = 0, ph_ = 0;
};

// Presses around the frame's title bar: only the left button going down on the frame itself is a move, once
// however many buttons follow, and not a button held from the page nor a press on a window lying over the frame.
enum class Press { LeftOnTheBar, RightOnTheBar, HeldFromThePage, SecondButtonOnTheBar, OnAWindowOverTheBar };

struct PressCase {
    const char* name;
    Press press;
    int moves;
};

class TitleBarWatchPress : public WatchedWindow, public ::testing::WithParamInterface<PressCase> {};

TEST_P(TitleBarWatchPress, OnlyALeftPressOnTheFrameIsAMove) {
    ASSERT_NO_FATAL_FAILURE(ShowWatched());
    const int fx = fx_, fy = fy_, px = px_, py = py_;
    int& calls = calls_;
    const int barX = fx + 40, barY = fy + (py - fy) / 2;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // Every event the pointer caused is in and handled, idle work included, before the next step.
    auto settle = [&] {
        XSync(display, False);
        Pump();
    };
    GtkWidget* over = nullptr;
    switch (GetParam().press) {
        case Press::LeftOnTheBar:
            pointer_.MoveTo(barX, barY);
            settle();
            pointer_.Button(true);
            break;
        case Press::RightOnTheBar:
            pointer_.MoveTo(barX, barY);
            settle();
            pointer_.Button(true, 3);
            settle();
            pointer_.Button(false, 3);
            break;
        case Press::HeldFromThePage:
            pointer_.MoveTo(px + 40, py + 40);
            settle();
            pointer_.Button(true);
            settle();
            pointer_.MoveTo(barX, barY);
            break;
        case Press::SecondButtonOnTheBar:
            pointer_.MoveTo(barX, barY);
            settle();
            pointer_.Button(true);
            settle();
            pointer_.Button(true, 3);
            settle();
            pointer_.Button(false, 3);
            break;
        case Press::OnAWindowOverTheBar: {
            over = gtk_window_new(GTK_WINDOW_POPUP);
            gtk_window_set_default_size(GTK_WINDOW(over), 120, py - fy + 20);
            gtk_window_move(GTK_WINDOW(over), fx + 10, fy);
            gtk_widget_show_all(over);
            ASSERT_TRUE(WaitMapped(GTK_WINDOW(over)));
            pointer_.MoveTo(barX, barY);
            ASSERT_TRUE(PumpUntil([&] {
                Window root = 0, top = 0;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned mask = 0;
                XQueryPointer(display, DefaultRootWindow(display), &root, &top, &rx, &ry, &wx, &wy, &mask);
                return top == GDK_WINDOW_XID(gtk_widget_get_window(over));
            })) << "the window over the title bar never came under the pointer";
            pointer_.Button(true);
            break;
        }
    }
    settle();
    // A move the watch is to see is waited for: on a busy machine the press may reach this process after the settle.
    if (GetParam().moves > 0) PumpUntil([&] { return calls >= GetParam().moves; });
    const int pressedCalls = calls;
    pointer_.Button(false);
    settle();
    if (over) gtk_widget_destroy(over);
    EXPECT_EQ(pressedCalls, GetParam().moves) << "while the button was held";
    EXPECT_EQ(calls, GetParam().moves);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, TitleBarWatchPress,
    ::testing::Values(PressCase{"LeftOnTheTitleBar", Press::LeftOnTheBar, 1},
                      PressCase{"RightOnTheTitleBar", Press::RightOnTheBar, 0},
                      PressCase{"LeftHeldFromThePageOntoTheTitleBar", Press::HeldFromThePage, 0},
                      PressCase{"RightWhileLeftHeldOnTheTitleBar", Press::SecondButtonOnTheBar, 1},
                      PressCase{"LeftOnAWindowLyingOverTheTitleBar", Press::OnAWindowOverTheBar, 0}),
    CaseName());

// Whether the main loop comes to sleep until an event wakes it, or for a second at least, once its pending work
// and its one-shot timers (a tooltip's delay on the page) are done; `sleepMs` is the last sleep it asked for. The
// loop is run with a poll that only records what it was asked for and never blocks.
bool MainLoopComesToRest(int& sleepMs) {
    static int requested = 0;
    GMainContext* context = g_main_context_default();
    const GPollFunc real = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, [](GPollFD* fds, guint count, gint timeout) {
        requested = timeout;
        return g_poll(fds, count, 0);
    });
    const bool rests = PumpUntil([&] {
        requested = 0;
        g_main_context_iteration(context, TRUE);
        return requested < 0 || requested >= 1000;
    }, 3000);
    g_main_context_set_poll_func(context, real);
    sleepMs = requested;
    return rests;
}

enum class Rest { Away, Page, TitleBar, WhereAWindowClosed };

struct RestCase {
    const char* name;
    Rest rest;
};

class TitleBarWatchAtRest : public WatchedWindow, public ::testing::WithParamInterface<RestCase> {};

// The watch wakes the program only when a button goes down or up: the main loop sleeps as long wherever the
// pointer rests, on the page, on the frame's title bar, or where a window over the main window has just closed
// (the pointer then comes over the main window without moving).
TEST_P(TitleBarWatchAtRest, MainLoopSleepsUntilAnEvent) {
    ASSERT_NO_FATAL_FAILURE(ShowWatched());
    const int fx = fx_, fy = fy_, fw = fw_, fh = fh_, px = px_, py = py_;
    const int& calls = calls_;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    switch (GetParam().rest) {
        case Rest::Away: pointer_.MoveTo(fx + fw + 100, fy + fh + 100); break;
        case Rest::Page: pointer_.MoveTo(px + 40, py + 40); break;
        case Rest::TitleBar: pointer_.MoveTo(fx + 40, fy + (py - fy) / 2); break;
        case Rest::WhereAWindowClosed: {
            pointer_.MoveTo(px + 40, py + 40);
            GtkWindow* over = NewPageWindow(200, 150, false);
            gtk_window_move(over, px, py);
            gtk_widget_show_all(GTK_WIDGET(over));
            ASSERT_TRUE(WaitMapped(over));
            ASSERT_TRUE(PumpUntil([&] {
                Window root = 0, child = 0;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned mask = 0;
                XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
                GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(over));
                int ox = 0, oy = 0;
                gdk_window_get_origin(top, &ox, &oy);
                return rx >= ox && ry >= oy && rx < ox + gdk_window_get_width(top) &&
                       ry < oy + gdk_window_get_height(top);
            })) << "the window over the main window never came under the pointer";
            gtk_widget_destroy(GTK_WIDGET(over));
            break;
        }
    }
    // Every event the pointer caused is in before the loop is asked how long it would sleep.
    XSync(display, False);
    int sleepMs = 0;
    EXPECT_TRUE(MainLoopComesToRest(sleepMs)) << "the main loop still wakes every " << sleepMs << " ms";
    EXPECT_EQ(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Rests, TitleBarWatchAtRest,
                         ::testing::Values(RestCase{"Away", Rest::Away}, RestCase{"OnThePage", Rest::Page},
                                           RestCase{"OnTheTitleBar", Rest::TitleBar},
                                           RestCase{"WhereAWindowOverItClosed", Rest::WhereAWindowClosed}),
                         CaseName());

TEST_F(WindowDrag, PanelWindowSetUp) {
    GtkWindow* hidden = NewPageWindow(200, 100, false);
    OsSetUpChildWindow(hidden, INT_MIN, INT_MIN, 0, 0, true);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(hidden)));
    EXPECT_FALSE(gtk_window_get_focus_on_map(hidden));
    EXPECT_FALSE(gtk_window_get_decorated(hidden));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(hidden));
    gtk_widget_destroy(GTK_WIDGET(hidden));

    window_ = NewPageWindow(200, 100, false);
    OsSetUpChildWindow(window_, 321, 123, 250, 150, false);
    gtk_widget_show_all(GTK_WIDGET(window_));
    ASSERT_TRUE(WaitMapped(window_));
    EXPECT_TRUE(PumpUntil([&] {
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(window_, &x, &y);
        gtk_window_get_size(window_, &w, &h);
        return x == 321 && y == 123 && w == 250 && h == 150;
    }));
    EXPECT_EQ(gtk_window_get_type_hint(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
    EXPECT_TRUE(PumpUntil([&] { return gtk_window_is_active(window_); }));
}

TEST_F(WindowDrag, TimelineWindowFitsTheWorkAreaAndComesBackOnSigusr2) {
    window_ = NewPageWindow(300, 200, false);
    OsSetUpTimelineWindow(window_, 100000, 100000, false, 640, 480);
    gtk_widget_show_all(GTK_WIDGET(window_));
    ASSERT_TRUE(WaitMapped(window_));
    WindowRect wa = WorkAreaFor(window_);
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    EXPECT_LE(w, wa.w);
    EXPECT_LE(h, wa.h);
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(window_));
    gtk_window_iconify(window_);
    ASSERT_TRUE(PumpUntil([&] { return !OsWindowVisible(window_); }));
    kill(getpid(), SIGUSR2);
    EXPECT_TRUE(PumpUntil([&] { return OsWindowVisible(window_); }));
}

}  // namespace
