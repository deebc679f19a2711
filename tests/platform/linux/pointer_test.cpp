// Back-end selection, the monitor layout box, the X11 pointer and window-under-point queries against real
// windows on Xvfb with openbox (at display scale 1 and 2), and the dispatch to a scripted test back end.
// The selection is once per process, so every real-display case runs in a fresh process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_backend.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/linux_pointer.h"
#include "support/case_name.h"
#include "support/time_scale.h"

// Xlib's macros (None, Bool, Status) clash with GoogleTest's names, so the X headers come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

void Report(const std::string& key, const std::string& value) {
    std::printf("%s:%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

std::string Box() {
    int x = 0, y = 0, w = 0, h = 0;
    if (!LinuxLayoutBox(x, y, w, h)) return "-";
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h);
}

std::string Pointer() {
    double x = -1, y = -1;
    bool left = false;
    if (!LinuxPointerState(x, y, left)) return "-";
    double px = -1, py = -1;
    if (!LinuxPointerPosition(px, py) || px != x || py != y) return "mismatch";
    return std::to_string(int(x)) + "," + std::to_string(int(y)) + (left ? ",down" : ",up");
}

void Pump(int ms) {
    gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
}

std::string One(const std::string& output, const std::string& key) {
    auto lines = LinesStartingWith(output, key + ":");
    return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

int Shell(const char* cmd) { return std::system(cmd); }

std::string ScaleName(const ::testing::TestParamInfo<const char*>& scale) { return std::string("scale_") + scale.param; }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Selection

BWC_FRESH_TEST(PointerChild, Select) {
    bool gtk = gtk_init_check(nullptr, nullptr);
    if (EnvOr("BWC_PREPARE_FIRST") == "1") {
        LinuxShellPrepareWindow(10, 10, INT_MIN, INT_MIN);
    } else {
        LinuxPointerInit();
    }
    LinuxPointerInit();  // a second call changes nothing
    Report("GTK", gtk ? "1" : "0");
    Report("BACKEND", LinuxPointerBackendName());
    Report("BOX", Box());
    int x = 0, y = 0, w = 0, h = 0;
    bool m = false;
    std::string shell;
    shell += LinuxShellGetFrame(x, y, w, h) ? '1' : '0';
    shell += LinuxShellMoveFrame(1, 2) ? '1' : '0';
    shell += LinuxShellResizeFrame(3, 4) ? '1' : '0';
    shell += LinuxShellSetAbove(true) ? '1' : '0';
    shell += LinuxShellSetNoBorder() ? '1' : '0';
    shell += LinuxShellSetRounded(true) ? '1' : '0';
    shell += LinuxShellIsMaximized(m) ? '1' : '0';
    Report("SHELL", shell);
    if (gtk) {
        GdkRectangle g{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &g);
        Report("GDKMON", std::to_string(g.width) + "x" + std::to_string(g.height));
    }
}

struct SelectCase {
    const char* name;
    EnvList env;
    std::vector<std::string> unset;
    const char* backend;
    const char* box;
    const char* gdkMonitor;  // GDK's own (logical) size of the first monitor, "" without GTK
};

class SelectionTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectionTest, ChoosesOnceInOrder) {
    const SelectCase& c = GetParam();
    std::string out;
    ASSERT_EQ(RunFresh("PointerChild.Select", c.env, c.unset, {}, &out), 0) << out;
    EXPECT_EQ(One(out, "BACKEND"), c.backend) << out;
    EXPECT_EQ(One(out, "BOX"), c.box);
    // X11 and "none" answer every shell operation with a refusal.
    EXPECT_EQ(One(out, "SHELL"), "0000000");
    if (*c.gdkMonitor) {
        EXPECT_EQ(One(out, "GDKMON"), c.gdkMonitor);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTest,
    ::testing::Values(
        SelectCase{"x11", {}, {}, "x11", "0,0,1280,1024", "1280x1024"},
        SelectCase{"x11_wins_over_portal_request", {{"BWC_POINTER_BACKEND", "portal"}}, {}, "x11", "0,0,1280,1024",
                   "1280x1024"},
        SelectCase{"prepare_window_selects_first", {{"BWC_PREPARE_FIRST", "1"}}, {}, "x11", "0,0,1280,1024",
                   "1280x1024"},
        // With a display scale of 2, GDK measures the monitor in logical pixels while the X pointer query answers
        // in device pixels; the box stays in device pixels so the two agree.
        SelectCase{"x11_scale_2_box_in_device_pixels", {{"GDK_SCALE", "2"}}, {}, "x11", "0,0,1280,1024", "640x512"},
        SelectCase{"no_display_at_all", {}, {"DISPLAY", "WAYLAND_DISPLAY"}, "none", "-", ""},
        // Set but empty still counts as a Wayland session; the portal (not built yet) refuses.
        SelectCase{"empty_wayland_display_tries_portal", {{"WAYLAND_DISPLAY", ""}}, {"DISPLAY"}, "none", "-", ""},
        SelectCase{"portal_requested_without_x11", {{"BWC_POINTER_BACKEND", "portal"}, {"WAYLAND_DISPLAY", "wl-x"}},
                   {"DISPLAY"}, "none", "-", ""}),
    CaseName());

// ---------------------------------------------------------------------------------------------------------
// Monitor layout follows monitors added while the process runs

BWC_FRESH_TEST(PointerChild, Monitors) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    LinuxPointerInit();
    Report("BOX", Box());
    // A new mode on Xvfb's one output: the monitor changes size while the process runs.
    ASSERT_EQ(Shell("xrandr --newmode bwc1000 60 1000 1010 1020 1030 700 710 720 730 && "
                    "xrandr --addmode screen bwc1000 && xrandr --output screen --mode bwc1000"),
              0);
    gint64 until = g_get_monotonic_time() + gint64(ScaledMs(5000)) * 1000;
    std::string before = Box();
    while (Box() == before && g_get_monotonic_time() < until) Pump(20);
    Report("BOX_AFTER", Box());
}

TEST(MonitorLayout, FollowsMonitorChangesWithoutARestart) {
    std::string out;
    int status = RunFresh("PointerChild.Monitors", {}, {}, {}, &out);
    Shell("xrandr --output screen --mode 1280x1024; xrandr --delmode screen bwc1000; xrandr --rmmode bwc1000");
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(One(out, "BOX"), "0,0,1280,1024");
    EXPECT_EQ(One(out, "BOX_AFTER"), "0,0,1000,700");
}

struct BoxCase {
    const char* name;
    std::vector<LinuxRect> monitors;
    bool present;
    LinuxRect box;
};

class BoundingBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoundingBoxTest, CoversAllMonitors) {
    const BoxCase& c = GetParam();
    LinuxRect box{-1, -1, -1, -1};
    EXPECT_EQ(LinuxBoundingBox(c.monitors.data(), static_cast<int>(c.monitors.size()), box), c.present);
    EXPECT_EQ(box.x, c.box.x);
    EXPECT_EQ(box.y, c.box.y);
    EXPECT_EQ(box.w, c.box.w);
    EXPECT_EQ(box.h, c.box.h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundingBoxTest,
    ::testing::Values(BoxCase{"one", {{0, 0, 1920, 1080}}, true, {0, 0, 1920, 1080}},
                      BoxCase{"left_of_primary_and_lower", {{0, 0, 1920, 1080}, {-1280, 200, 1280, 1024}}, true,
                              {-1280, 0, 3200, 1224}},
                      BoxCase{"stacked", {{0, 0, 800, 600}, {0, 600, 1024, 768}}, true, {0, 0, 1024, 1368}},
                      BoxCase{"none", {}, false, {0, 0, 0, 0}},
                      BoxCase{"zero_sized", {{10, 10, 0, 0}}, false, {10, 10, 0, 0}}),
    CaseName());

// ---------------------------------------------------------------------------------------------------------
// X11 pointer

BWC_FRESH_TEST(PointerChild, Pointer) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    LinuxPointerInit();
    Report("UP", Pointer());
    ASSERT_EQ(Shell("xdotool mousedown 1"), 0);
    Report("DOWN", Pointer());
    ASSERT_EQ(Shell("xdotool mouseup 1"), 0);
}

class PointerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PointerTest, PositionAndLeftButtonInDevicePixels) {
    ASSERT_EQ(Shell("xdotool mousemove 1000 900"), 0);
    std::string out;
    ASSERT_EQ(RunFresh("PointerChild.Pointer", {{"GDK_SCALE", GetParam()}}, {}, {}, &out), 0) << out;
    EXPECT_EQ(One(out, "UP"), "1000,900,up");
    EXPECT_EQ(One(out, "DOWN"), "1000,900,down");
}

INSTANTIATE_TEST_SUITE_P(Scales, PointerTest, ::testing::Values("1", "2"),
                         ScaleName);

// ---------------------------------------------------------------------------------------------------------
// X11 window under a point

namespace {

// The top-level (frame) window that holds `w`: the ancestor whose parent is the root.
Window TopLevel(Display* d, Window w) {
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
}

// An override-redirect stack of windows (the window manager leaves it alone, as it does a menu or a tooltip):
// `depth` levels below the top-level window the innermost claims, by WM_STATE and _NET_WM_PID, to be the client of
// process 4242. What the X server knows of the window's maker counts, not what a window says of itself.
Window ClaimingStack(Display* d, int x, int depth) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const Window top = XCreateWindow(d, DefaultRootWindow(d), x, 700, 60, 60, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &attrs);
    XMapWindow(d, top);
    Window w = top;
    for (int i = 0; i < depth; ++i) {
        w = XCreateSimpleWindow(d, w, 0, 0, 60, 60, 0, 0, 0);
        XMapWindow(d, w);
    }
    Atom wmState = XInternAtom(d, "WM_STATE", False);
    long state[2] = {1, 0};
    XChangeProperty(d, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
    long pid = 4242;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    return top;
}

}  // namespace

BWC_FRESH_TEST(PointerChild, WindowAt) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    LinuxPointerInit();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
    gtk_window_move(GTK_WINDOW(window), 100, 100);
    gtk_widget_show_all(window);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    ClaimingStack(d, 700, 0);
    ClaimingStack(d, 770, 1);
    ClaimingStack(d, 840, 5);
    XSync(d, False);
    gint64 until = g_get_monotonic_time() + gint64(ScaledMs(5000)) * 1000;
    // The window manager frames, places and maps it: until then a point over it finds what lies below.
    const Window client = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    Window frame = 0;
    XWindowAttributes a{};
    auto framed = [&] {
        XWindowAttributes own{};
        frame = TopLevel(d, client);
        return XGetWindowAttributes(d, client, &own) && own.map_state == IsViewable && frame != client &&
               XGetWindowAttributes(d, frame, &a) && a.x > 0;
    };
    while (!framed() && g_get_monotonic_time() < until) Pump(20);
    ASSERT_TRUE(framed()) << "the window manager did not frame and show the window";
    double cx = a.x + a.width / 2.0, cy = a.y + a.height / 2.0;
    // The list of windows follows the server's events on a thread of its own: it has the window and the stacks once
    // a point over each names a process.
    const std::pair<double, double> owned[] = {{cx, cy}, {730, 730}, {800, 730}, {870, 730}};
    auto listed = [&] {
        return std::all_of(std::begin(owned), std::end(owned),
                           [](const auto& p) { return LinuxWindowPidAt(p.first, p.second) != 0; });
    };
    while (!listed() && g_get_monotonic_time() < until) Pump(20);
    Report("CENTRE", std::to_string(LinuxWindowPidAt(cx, cy)));
    // Coordinates are truncated toward zero: 0.9 past the left edge is still on it, 0.1 before it is not.
    Report("EDGE_IN", std::to_string(LinuxWindowPidAt(a.x + 0.9, cy)));
    Report("EDGE_OUT", std::to_string(LinuxWindowPidAt(a.x - 0.1, cy)));
    Report("ROOT", std::to_string(LinuxWindowPidAt(5, 1000)));
    for (int x : {700, 770, 840}) Report("AT" + std::to_string(x), std::to_string(LinuxWindowPidAt(x + 30, 730)));
    Report("OTHER", std::to_string(LinuxWindowPidAt(1150 + 30, 730)));
    Report("SELF", std::to_string(::getpid()));
    XCloseDisplay(d);
}

class WindowAtTest : public ::testing::TestWithParam<const char*> {};

// The process each window at a point belongs to, as the X server knows the connection that made it: a framed
// window of this process, the bare root, pop-up stacks of this process that claim another's, and a window of
// another process (this test's, made before the child started).
TEST_P(WindowAtTest, FindsTheClientsProcess) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    ClaimingStack(d, 1150, 0);
    XSync(d, False);
    std::string out;
    const int code = RunFresh("PointerChild.WindowAt", {{"GDK_SCALE", GetParam()}}, {}, {}, &out);
    XCloseDisplay(d);
    ASSERT_EQ(code, 0) << out;
    std::string self = One(out, "SELF");
    EXPECT_EQ(One(out, "CENTRE"), self) << out;
    EXPECT_EQ(One(out, "EDGE_IN"), self);
    EXPECT_EQ(One(out, "EDGE_OUT"), "0");
    EXPECT_EQ(One(out, "ROOT"), "0") << "the bare root window";
    EXPECT_EQ(One(out, "AT700"), self) << "a pop-up of this process that claims another's";
    EXPECT_EQ(One(out, "AT770"), self) << "its claim one level down";
    EXPECT_EQ(One(out, "AT840"), self) << "its claim five levels down";
    EXPECT_EQ(One(out, "OTHER"), std::to_string(::getpid())) << "a window of another process";
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowAtTest, ::testing::Values("1", "2"),
                         ScaleName);

// ---------------------------------------------------------------------------------------------------------
// Dispatch to the chosen back end (a scripted test back end here)

TEST(Dispatch, EveryOperationReachesTheChosenBackEndWithItsArguments) {
    fake_backend::Script script;
    script.pointerX = 12.5, script.pointerY = 7;
    script.leftDown = true;
    script.pid = 77;
    script.frameX = 1, script.frameY = 2, script.frameW = 3, script.frameH = 4;
    script.maximized = true;
    fake_backend::Install(script);
    EXPECT_STREQ(LinuxPointerBackendName(), "test");
    double x = 0, y = 0;
    bool left = false, maximized = false;
    int fx = 0, fy = 0, fw = 0, fh = 0;
    EXPECT_TRUE(LinuxPointerPosition(x, y));
    EXPECT_EQ(x, 12.5);
    EXPECT_TRUE(LinuxPointerState(x, y, left));
    EXPECT_TRUE(left);
    EXPECT_EQ(LinuxWindowPidAt(3.7, 4.2), 77);
    EXPECT_TRUE(LinuxShellGetFrame(fx, fy, fw, fh));
    EXPECT_EQ(fx + fy + fw + fh, 10);
    EXPECT_TRUE(LinuxShellMoveFrame(-5, 6));
    EXPECT_TRUE(LinuxShellResizeFrame(300, 200));
    EXPECT_TRUE(LinuxShellSetAbove(false));
    EXPECT_TRUE(LinuxShellSetNoBorder());
    EXPECT_TRUE(LinuxShellSetRounded(true));
    EXPECT_TRUE(LinuxShellIsMaximized(maximized));
    EXPECT_TRUE(maximized);
    LinuxShellPrepareWindow(420, 560, INT_MIN, INT_MIN);
    EXPECT_EQ(fake_backend::Calls(),
              (std::vector<std::string>{"pointerPosition", "pointerState", "windowPidAt 3 4", "getFrame",
                                        "moveFrame -5 6", "resizeFrame 300 200", "setAbove 0", "setNoBorder",
                                        "setRounded 1", "isMaximized",
                                        "prepareWindow 420 560 -2147483648 -2147483648"}));
}

TEST(Dispatch, AFailingBackEndLeavesTheOutValuesUntouched) {
    fake_backend::Script script;
    script.ok = false;
    fake_backend::Install(script);
    double x = -3, y = -4;
    bool left = true, maximized = true;
    int fx = 9, fy = 9, fw = 9, fh = 9;
    EXPECT_FALSE(LinuxPointerPosition(x, y));
    EXPECT_FALSE(LinuxPointerState(x, y, left));
    EXPECT_FALSE(LinuxShellGetFrame(fx, fy, fw, fh));
    EXPECT_FALSE(LinuxShellIsMaximized(maximized));
    EXPECT_EQ(x, -3);
    EXPECT_EQ(y, -4);
    EXPECT_TRUE(left);
    EXPECT_TRUE(maximized);
    EXPECT_EQ(fx + fy + fw + fh, 36);
}

TEST(Dispatch, WithoutABackEndEverythingFails) {
    LinuxPointerUseTestBackend(nullptr);
    EXPECT_STREQ(LinuxPointerBackendName(), "none");
    double x = 0, y = 0;
    bool left = false;
    EXPECT_FALSE(LinuxPointerPosition(x, y));
    EXPECT_FALSE(LinuxPointerState(x, y, left));
    EXPECT_EQ(LinuxWindowPidAt(1, 1), -1) << "cannot say";
    EXPECT_FALSE(LinuxShellMoveFrame(1, 1));
}
