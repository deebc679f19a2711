// Chooses the desktop back end once per process, keeps the bounding box of all monitors, answers the X11 forms
// itself over a private Xlib connection, and dispatches every pointer and shell operation through one table.
// The selection and the monitor handlers run on the GTK thread; the pointer, window and layout queries may
// come from any thread (input capture, engines), so the X connection and the layout box each have a lock.
#include "platform/linux/linux_pointer.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/linux/gnome_backend.h"
#include "platform/linux/hypr_backend.h"
#include "platform/linux/kwin_backend.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/portal_backend.h"
#include "platform/linux/x11_windows.h"

namespace {

std::atomic<int> g_Backend{kBackendNone};
// Not synchronised: the selection runs on the GTK thread before other threads query (input init calls it).
bool g_InitDone = false;
const LinuxBackendOps* g_TestOps = nullptr;

std::mutex g_LayoutMutex;
bool g_HaveLayout = false;
int g_LayoutX = 0, g_LayoutY = 0, g_LayoutW = 0, g_LayoutH = 0;

std::mutex g_XMutex;
Display* g_XDisplay = nullptr;
XErrorHandler g_PreviousXErrorHandler = nullptr;

// ---- the back end answers when it can do nothing ----

bool NoPointer(double&, double&) { return false; }
bool NoPointerState(double&, double&, bool&) { return false; }
int NoPid(double, double) { return -1; }  // cannot say
bool NoFrame(int&, int&, int&, int&) { return false; }
bool NoMove(int, int) { return false; }
bool NoBool(bool) { return false; }
bool NoArgs() { return false; }
bool NoMaximized(bool&) { return false; }
void NoPrepare(int, int, int, int) {}

constexpr LinuxBackendOps kNoneOps{NoPointer, NoPointerState, NoPid,       NoFrame,   NoMove, NoMove,
                                   NoBool,    NoArgs,         NoBool,      NoMaximized, NoPrepare};

// ---- X11 ----

// A window can vanish between the point lookup and the property reads; Xlib would hand the BadWindow to the
// process-wide handler, whose default ends the process. Errors on our own connection are expected and
// dropped; every other connection's errors still go to the handler that was there before (GDK's).
int OnXError(Display* display, XErrorEvent* event) {
    if (display == g_XDisplay || X11WindowsConnection(display)) return 0;
    return g_PreviousXErrorHandler ? g_PreviousXErrorHandler(display, event) : 0;
}

// The connection's loss (the X server ended) must not end the process from whichever thread asked: its calls
// fail from then on, and the loss of GDK's own connection ends the process in order (OsOnDisplayLost).
void KeepGoingWithoutServer(Display*, void*) {}

bool X11Query(double& x, double& y, bool* leftDown) {
    std::lock_guard<std::mutex> lock(g_XMutex);
    if (!g_XDisplay) return false;
    Window root = DefaultRootWindow(g_XDisplay);
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(g_XDisplay, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) return false;
    x = rootX;
    y = rootY;
    if (leftDown) *leftDown = (mask & Button1Mask) != 0;
    return true;
}

bool X11Pointer(double& x, double& y) { return X11Query(x, y, nullptr); }
bool X11PointerState(double& x, double& y, bool& leftDown) { return X11Query(x, y, &leftDown); }

// From the list of top-level windows kept from the server's events: no request per click.
int X11WindowPidAt(double x, double y) {
    // The cast truncates toward zero, as the lookup of a point on a pixel grid expects.
    return X11WindowsPidAt(static_cast<int>(x), static_cast<int>(y));
}

constexpr LinuxBackendOps kX11Ops{X11Pointer, X11PointerState, X11WindowPidAt, NoFrame,   NoMove, NoMove,
                                  NoBool,     NoArgs,          NoBool,         NoMaximized, NoPrepare};

bool X11Open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* display = XOpenDisplay(name);
    if (!display) return false;
    std::lock_guard<std::mutex> lock(g_XMutex);
    g_XDisplay = display;
    g_PreviousXErrorHandler = XSetErrorHandler(OnXError);
    XSetIOErrorExitHandler(display, KeepGoingWithoutServer, nullptr);
    X11WindowsStart(name);
    return true;
}

// ---- the desktop back ends of other files ----

bool GnomePointerOnly(double& x, double& y) { return GnomePointer(x, y, nullptr); }
bool GnomePointerState(double& x, double& y, bool& leftDown) { return GnomePointer(x, y, &leftDown); }

constexpr LinuxBackendOps kGnomeOps{GnomePointerOnly, GnomePointerState, GnomeWindowPidAt, GnomeGetFrame,
                                    GnomeMoveFrame,   NoMove,            GnomeSetAbove,    NoArgs,
                                    NoBool,           NoMaximized,       NoPrepare};
constexpr LinuxBackendOps kKWinOps{KWinPointer,  NoPointerState, KWinWindowPidAt, KWinGetFrame,
                                   KWinMoveFrame, NoMove,         KWinSetAbove,    KWinSetNoBorder,
                                   NoBool,        NoMaximized,    NoPrepare};
constexpr LinuxBackendOps kHyprOps{HyprPointer,   NoPointerState,  HyprWindowPidAt, HyprGetFrame,
                                   HyprMoveFrame, HyprResizeFrame, HyprSetAbove,    HyprSetNoBorder,
                                   HyprSetRounded, HyprIsMaximized, HyprPrepareWindow};
constexpr LinuxBackendOps kPortalOps{PortalPointer, NoPointerState, NoPid,  NoFrame,     NoMove,    NoMove,
                                     NoBool,        NoArgs,         NoBool, NoMaximized, NoPrepare};

const LinuxBackendOps& Ops() {
    switch (g_Backend.load(std::memory_order_acquire)) {
        case kBackendX11: return kX11Ops;
        case kBackendGnome: return kGnomeOps;
        case kBackendKWin: return kKWinOps;
        case kBackendHyprland: return kHyprOps;
        case kBackendPortal: return kPortalOps;
        case kBackendTest: return g_TestOps ? *g_TestOps : kNoneOps;
        default: return kNoneOps;
    }
}

// ---- monitor layout ----

void RefreshLayout() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    // NOTE: on X11 the pointer query answers in device pixels while GDK geometry is in logical pixels; with a
    // display scale above 1 the two would disagree, so the box is kept in device pixels there.
    bool deviceUnits = GDK_IS_X11_DISPLAY(display);
    std::vector<LinuxRect> rects;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle g{};
        gdk_monitor_get_geometry(monitor, &g);
        long scale = deviceUnits ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
        rects.push_back({g.x * scale, g.y * scale, g.width * scale, g.height * scale});
    }
    LinuxRect box{0, 0, 0, 0};
    bool present = LinuxBoundingBox(rects.data(), static_cast<int>(rects.size()), box);
    std::lock_guard<std::mutex> lock(g_LayoutMutex);
    g_HaveLayout = present;
    g_LayoutX = static_cast<int>(box.x);
    g_LayoutY = static_cast<int>(box.y);
    g_LayoutW = static_cast<int>(box.w);
    g_LayoutH = static_cast<int>(box.h);
}

void OnMonitorsChanged(GdkScreen*, gpointer) { RefreshLayout(); }
void OnMonitorAdded(GdkDisplay*, GdkMonitor*, gpointer) { RefreshLayout(); }

int Select() {
    RefreshLayout();
    GdkDisplay* display = gdk_display_get_default();
    if (display) {
        g_signal_connect(gdk_display_get_default_screen(display), "monitors-changed", G_CALLBACK(OnMonitorsChanged),
                         nullptr);
        g_signal_connect(display, "monitor-added", G_CALLBACK(OnMonitorAdded), nullptr);
        g_signal_connect(display, "monitor-removed", G_CALLBACK(OnMonitorAdded), nullptr);
    }
    if (display && GDK_IS_X11_DISPLAY(display) && X11Open()) return kBackendX11;
    const char* forced = std::getenv("BWC_POINTER_BACKEND");
    bool portalOnly = forced && std::string_view(forced) == "portal";
    if (!portalOnly) {
        if (GnomeSession()) return kBackendGnome;
        if (KWinSession() && KWinStart()) return kBackendKWin;
        if (HyprSelect()) return kBackendHyprland;
        // Set but empty still counts as a Wayland session worth asking the portal about.
        if (!std::getenv("WAYLAND_DISPLAY")) return kBackendNone;
    }
    return PortalStart() ? kBackendPortal : kBackendNone;
}

}  // namespace

void LinuxPointerInit() {
    if (g_InitDone) return;
    g_InitDone = true;
    g_Backend.store(Select(), std::memory_order_release);
}

void LinuxPointerShutdown() {
    if (LinuxPointerBackend() == kBackendKWin) KWinStop();
    if (LinuxPointerBackend() == kBackendX11) X11WindowsStop();
}

bool LinuxBoundingBox(const LinuxRect* rects, int count, LinuxRect& box) {
    box = {0, 0, 0, 0};
    if (count <= 0) return false;
    long left = rects[0].x, top = rects[0].y;
    long right = rects[0].x + rects[0].w, bottom = rects[0].y + rects[0].h;
    for (int i = 1; i < count; ++i) {
        left = std::min(left, rects[i].x);
        top = std::min(top, rects[i].y);
        right = std::max(right, rects[i].x + rects[i].w);
        bottom = std::max(bottom, rects[i].y + rects[i].h);
    }
    box = {left, top, right - left, bottom - top};
    return right > left && bottom > top;
}

int LinuxPointerBackend() { return g_Backend.load(std::memory_order_acquire); }

void LinuxPointerUseTestBackend(const LinuxBackendOps* ops) {
    g_InitDone = true;
    g_TestOps = ops;
    g_Backend.store(ops ? kBackendTest : kBackendNone, std::memory_order_release);
}

bool LinuxLayoutBox(int& x, int& y, int& w, int& h) {
    std::lock_guard<std::mutex> lock(g_LayoutMutex);
    if (!g_HaveLayout) return false;
    x = g_LayoutX, y = g_LayoutY, w = g_LayoutW, h = g_LayoutH;
    return true;
}

bool LinuxPointerPosition(double& x, double& y) { return Ops().pointerPosition(x, y); }
bool LinuxPointerState(double& x, double& y, bool& leftDown) { return Ops().pointerState(x, y, leftDown); }
int LinuxWindowPidAt(double x, double y) { return Ops().windowPidAt(x, y); }
bool LinuxShellGetFrame(int& x, int& y, int& w, int& h) { return Ops().getFrame(x, y, w, h); }
bool LinuxShellMoveFrame(int x, int y) { return Ops().moveFrame(x, y); }
bool LinuxShellResizeFrame(int w, int h) { return Ops().resizeFrame(w, h); }
bool LinuxShellSetAbove(bool above) { return Ops().setAbove(above); }
bool LinuxShellSetNoBorder() { return Ops().setNoBorder(); }
bool LinuxShellSetRounded(bool rounded) { return Ops().setRounded(rounded); }
bool LinuxShellIsMaximized(bool& maximized) { return Ops().isMaximized(maximized); }

void LinuxShellPrepareWindow(int w, int h, int x, int y) {
    LinuxPointerInit();
    Ops().prepareWindow(w, h, x, y);
}

const char* LinuxPointerBackendName() {
    switch (LinuxPointerBackend()) {
        case kBackendX11: return "x11";
        case kBackendGnome: return "gnome";
        case kBackendKWin: return "kwin";
        case kBackendHyprland: return "hyprland";
        case kBackendPortal: return "portal";
        case kBackendTest: return "test";
        default: return "none";
    }
}
