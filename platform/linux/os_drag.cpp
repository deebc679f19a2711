// Pop-out panel windows and what the pointer does to windows: panel set-up, the panel drag with its snap
// reports, pointer tracking, the title-bar watch, pointer confinement and the timeline editor's window. On X11
// the program moves its own window under the pointer; elsewhere only the compositor may move it, so the drag
// starts a compositor move and follows the pointer through the back end or the evdev button watch. A drag or a
// track starts and returns at once: its polls run from the main loop, and its end is reported by a callback.
// GTK thread only.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <memory>
#include <utility>

#include "platform/linux/linux_input.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_window_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kManualPoll = std::chrono::milliseconds(8);
constexpr auto kCompositorPoll = std::chrono::milliseconds(16);
constexpr auto kWatchDragCap = std::chrono::seconds(60);
constexpr auto kTrackCap = std::chrono::seconds(120);
constexpr guint kConfineTickMs = 8;

struct ConfineRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
ConfineRect g_Confine;
std::atomic<bool> g_Confined{false};
guint g_ConfineTimer = 0;

GtkWindow* g_TimelineWindow = nullptr;  // a weak pointer: cleared when the window goes

int Round(double v) { return static_cast<int>(std::lround(v)); }

GdkDevice* SeatPointer() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// Reports a position to the drag's callbacks and keeps the snapped state.
struct SnapTracker {
    OsDragMoveFn onMove;
    OsDragSnapFn onSnap;
    bool snapped = false;

    void Report(double x, double y) {
        bool s = onMove ? onMove(Round(x), Round(y)) : false;
        if (s != snapped && onSnap) onSnap(s);
        snapped = s;
    }
};

// One drag or pointer track, polled from the main loop: a timeout source runs one poll a tick and the loop handles
// every other event in between. No poll loop of its own: a drag starts from a page call, and a loop pumped inside
// that call would hold WebKit's signal (and the page's JavaScript context) open for as long as the button is held.
struct PointerRun {
    std::function<bool()> poll;  // false once the run is over
    std::function<void()> end;
    GObject* window = nullptr;  // held, so a window closed during the drag is still one to move
    bool* running = nullptr;    // the one-at-a-time flag of its kind while the run lasts
};

gboolean PointerRunTick(gpointer data) {
    auto* run = static_cast<PointerRun*>(data);
    if (run->poll()) return G_SOURCE_CONTINUE;
    // Cleared first, and only here: the end may start the next run of the same kind.
    *std::exchange(run->running, nullptr) = false;
    if (run->end) std::exchange(run->end, nullptr)();
    return G_SOURCE_REMOVE;
}

void FreePointerRun(gpointer data) {
    auto* run = static_cast<PointerRun*>(data);
    if (run->running) *run->running = false;
    if (run->window) g_object_unref(run->window);
    delete run;
}

void StartPointerRun(bool& running, std::chrono::milliseconds period, void* window, std::function<bool()> poll,
                     std::function<void()> end) {
    running = true;
    auto* run =
        new PointerRun{std::move(poll), std::move(end), window ? G_OBJECT(g_object_ref(window)) : nullptr, &running};
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(period.count()), PointerRunTick, run, FreePointerRun);
}

bool g_WindowDragRuns = false;
bool g_PointerTrackRuns = false;

// The end of a window drag: a drag that ended snapped releases its snap last.
std::function<void()> DragEnd(std::shared_ptr<SnapTracker> tracker, OsDragEndFn onEnd) {
    return [tracker = std::move(tracker), onEnd = std::move(onEnd)] {
        if (tracker->snapped && tracker->onSnap) tracker->onSnap(false);
        if (onEnd) onEnd(tracker->snapped);
    };
}

// X11: the program moves its own window, keeping the offset into it of the point (px, py) it was grabbed at; the
// first poll brings it under the pointer should the pointer have moved on since.
std::function<bool()> ManualDragPoll(GtkWindow* window, std::shared_ptr<SnapTracker> tracker, double px, double py) {
    int wx = 0, wy = 0;
    gtk_window_get_position(window, &wx, &wy);
    const double offX = px - wx, offY = py - wy;
    return [window, tracker = std::move(tracker), offX, offY] {
        double x = 0, y = 0;
        bool left = false;
        if (!LinuxPointerState(x, y, left)) return false;
        gtk_window_move(window, Round(x - offX), Round(y - offY));
        tracker->Report(x, y);
        return left;
    };
}

// The compositor moves the window; the back end tells the pointer and its button.
std::function<bool()> CompositorDragWithStatePoll(std::shared_ptr<SnapTracker> tracker) {
    return [tracker = std::move(tracker)] {
        double px = 0, py = 0;
        bool left = false;
        if (!LinuxPointerState(px, py, left)) return false;
        tracker->Report(px, py);
        return left;
    };
}

// The compositor moves the window; the back end tells the position only and evdev the release. The poll that
// reads the release still reports its position.
std::function<bool()> CompositorDragWithWatchPoll(LinuxButtonWatch* watch, std::shared_ptr<SnapTracker> tracker) {
    const auto deadline = Clock::now() + kWatchDragCap;
    return [watch, tracker = std::move(tracker), deadline] {
        bool released = LinuxButtonWatchReleased(watch);
        double px = 0, py = 0;
        if (LinuxPointerPosition(px, py)) tracker->Report(px, py);
        return !released && Clock::now() < deadline;
    };
}

gboolean ConfineTick(gpointer) {
    GdkDevice* pointer = SeatPointer();
    double px = 0, py = 0;
    bool left = false;
    if (!pointer || !g_Confined.load() || !LinuxPointerState(px, py, left) || !left) {
        g_Confined.store(false);
        g_ConfineTimer = 0;
        return G_SOURCE_REMOVE;
    }
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    // Upper bound last, so it wins should the bounds ever cross.
    int cx = std::min(std::max(x, g_Confine.x0), g_Confine.x1);
    int cy = std::min(std::max(y, g_Confine.y0), g_Confine.y1);
    if ((cx != x || cy != y) && screen) gdk_device_warp(pointer, screen, cx, cy);
    return G_SOURCE_CONTINUE;
}

// A frame's place in its parent (the root, or a virtual root) and its size, as X reports it.
struct FrameBox {
    int x = 0, y = 0, width = 0, height = 0;
};

struct UserMoveWatch {
    std::function<void(int, int)> callback;
    GtkWidget* window = nullptr;
    guint32 lastPressTime = 0;
    // The window manager's frame around the window (X11) and where it stood when last configured, kept from its
    // own ConfigureNotify events so it is the place before a press even when the events are read late.
    Window frame = 0;
    int xiOpcode = 0;
    FrameBox rest{};
    bool leftHeld = false;
    // The frame press being reported, and the frame's place at that press.
    guint report = 0;
    FrameBox atPress{};
};

GdkFilterReturn OnFrameXEvent(GdkXEvent* xevent, GdkEvent*, gpointer data);

void FreeUserMoveWatch(gpointer data, GClosure*) {
    auto* watch = static_cast<UserMoveWatch*>(data);
    if (watch->report) g_source_remove(watch->report);
    if (watch->frame) gdk_window_remove_filter(nullptr, OnFrameXEvent, watch);
    delete watch;
}

gboolean RunOnceFromIdle(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void FreeIdleFunction(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean OnWindowEventForMoves(GtkWidget* window, GdkEvent* event, gpointer data) {
    if (event->type != GDK_BUTTON_PRESS || event->button.button != 1) return FALSE;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) return FALSE;
    GtkAllocation a{};
    gtk_widget_get_allocation(child, &a);
    auto* watch = static_cast<UserMoveWatch*>(data);
    // NOTE: under openbox a press on a client-side title bar reaches the window's "event" signal twice with the
    // same time stamp; one press is one user move.
    if (event->button.time != 0 && event->button.time == watch->lastPressTime) return FALSE;
    watch->lastPressTime = event->button.time;
    if (InTitleBand({a.x, a.y, a.width, a.height}, event->button.x, event->button.y)) {
        // A copy runs from the idle loop, so the window may even be gone by then.
        auto* copy = new std::function<void()>([callback = watch->callback] { callback(0, 0); });
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, RunOnceFromIdle, copy, FreeIdleFunction);
    }
    return FALSE;  // the title bar's own move must still start
}

// Outside the X event filter, so the callback may pump events: it learns how far the frame has gone since the
// press, measured when it runs. A press on the frame's edge that resizes it is not a move.
gboolean ReportFramePress(gpointer data) {
    auto* watch = static_cast<UserMoveWatch*>(data);
    watch->report = 0;
    GdkWindow* gdkWindow = gtk_widget_get_window(watch->window);
    if (!gdkWindow) return G_SOURCE_REMOVE;
    Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    Window root = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdkWindow));
    const bool known = XGetGeometry(display, watch->frame, &root, &x, &y, &w, &h, &border, &depth) != 0;
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdkWindow));
    const FrameBox& at = watch->atPress;
    if (known && static_cast<int>(w) == at.width && static_cast<int>(h) == at.height) {
        watch->callback(x - at.x, y - at.y);
    }
    return G_SOURCE_REMOVE;
}

// A press on a title bar the window manager draws never reaches the window, and only the window manager may
// select presses on its frame. The raw button events of the whole display reach every client that asks for
// them, grabs or not, so the watch wakes only when a button goes down or up, wherever the pointer rests: the
// left button going down over the frame but outside the window is the desktop's move beginning.
void OnRawButton(UserMoveWatch* watch, bool press) {
    GdkWindow* gdkWindow = gtk_widget_get_window(watch->window);
    if (!gdkWindow) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    Window root = 0, top = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &top, &px, &py, &wx, &wy, &mask)) return;
    // The logical button, read back, so a remapped or second button does not start a move; one press, one move.
    const bool down = (mask & Button1Mask) != 0;
    const bool pressed = press && down && !watch->leftHeld;
    watch->leftHeld = down;
    // Only a press on our frame itself: a window lying over it (a panel, a dialog) has presses of its own.
    if (!pressed || watch->report || top != watch->frame) return;
    int cx = 0, cy = 0;
    gdk_window_get_origin(gdkWindow, &cx, &cy);
    const bool inWindow = px >= cx && py >= cy && px < cx + gdk_window_get_width(gdkWindow) &&
                          py < cy + gdk_window_get_height(gdkWindow);
    if (inWindow) return;
    watch->atPress = watch->rest;
    watch->report = g_idle_add_full(G_PRIORITY_DEFAULT, ReportFramePress, watch, nullptr);
}

GdkFilterReturn OnFrameXEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* watch = static_cast<UserMoveWatch*>(data);
    const XEvent* e = static_cast<const XEvent*>(xevent);
    if (e->type == ConfigureNotify && e->xconfigure.window == watch->frame) {
        watch->rest = {e->xconfigure.x, e->xconfigure.y, e->xconfigure.width, e->xconfigure.height};
    } else if (e->type == GenericEvent && e->xcookie.extension == watch->xiOpcode &&
               (e->xcookie.evtype == XI_RawButtonPress || e->xcookie.evtype == XI_RawButtonRelease)) {
        OnRawButton(watch, e->xcookie.evtype == XI_RawButtonPress);
    }
    return GDK_FILTER_CONTINUE;
}

// Asks for the display's raw button events on the root window; false when the server has no XInput 2.1.
bool SelectRawButtons(Display* display, int& opcode) {
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
    // GDK has announced its own version on this connection; asking for one at least as high keeps it.
    int major = 2, minor = 4;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    return XISelectEvents(display, DefaultRootWindow(display), &mask, 1) == Success;
}

// Once mapped the window has its frame: the top-level ancestor below the root, when the window manager gave it one.
gboolean WatchFrameOnMap(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* watch = static_cast<UserMoveWatch*>(data);
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (watch->frame || !gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return FALSE;
    Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    const Window own = GDK_WINDOW_XID(gdkWindow);
    Window at = own;
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdkWindow));
    for (int depth = 0; depth < 16; ++depth) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        at = parent;
    }
    XWindowAttributes attributes{};
    if (at != own && XGetWindowAttributes(display, at, &attributes) && SelectRawButtons(display, watch->xiOpcode)) {
        watch->rest = {attributes.x, attributes.y, attributes.width, attributes.height};
        // Structure events may be selected by every client, unlike presses, which the window manager holds.
        XSelectInput(display, at, StructureNotifyMask);
        watch->frame = at;
        gdk_window_add_filter(nullptr, OnFrameXEvent, watch);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdkWindow));
    return FALSE;
}

gboolean OnTimelineActivate(gpointer) {
    if (g_TimelineWindow) gtk_window_present(g_TimelineWindow);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void OsSetUpChildWindow(void* window, int x, int y, int w, int h, bool hidden) {
    if (!window) return;
    GtkWindow* win = GTK_WINDOW(window);
    LinuxPointerInit();
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (w > 0 && h > 0) gtk_window_resize(win, w, h);
    if (x != INT_MIN && y != INT_MIN) {
        if (OnX11()) {
            gtk_window_move(win, x, y);
        } else {
            MoveFrameWhenMapped(window, x, y);
        }
    }
    PrepareWindowWhenMapped(window, false);
    if (!OnX11()) RunWhenMapped(window, [] { LinuxShellSetNoBorder(); });
    if (hidden) {
        gtk_window_set_focus_on_map(win, FALSE);
        gtk_widget_hide(GTK_WIDGET(win));
        return;
    }
    if (OnX11()) {
        RunWhenMapped(window, [win] {
            GdkDisplay* display = gdk_display_get_default();
            guint32 time = display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_user_time(display) : 0;
            gtk_window_present_with_time(win, time);
        });
    }
    // A panel window is created unshown (so its first frame is undecorated and placed): map it now.
    gtk_widget_show(GTK_WIDGET(win));
}

bool OsStartChildWindowDrag(void* window, int pressX, int pressY, OsDragMoveFn onMove, OsDragSnapFn onSnap,
                            OsDragEndFn onEnd) {
    if (!window || g_WindowDragRuns) return false;
    GtkWindow* win = GTK_WINDOW(window);
    auto tracker = std::make_shared<SnapTracker>(SnapTracker{std::move(onMove), std::move(onSnap)});
    const bool pressKnown = pressX != INT_MIN && pressY != INT_MIN;
    double px = 0, py = 0;
    bool left = false;
    bool haveState = LinuxPointerState(px, py, left);
    if (OnX11() && haveState) {
        if (!left) return false;
        StartPointerRun(g_WindowDragRuns, kManualPoll, window,
                        ManualDragPoll(win, tracker, pressKnown ? pressX : px, pressKnown ? pressY : py),
                        DragEnd(tracker, std::move(onEnd)));
        return true;
    }
    GdkDevice* pointer = SeatPointer();
    if (!pointer) return false;
    int gx = 0, gy = 0;
    gdk_device_get_position(pointer, nullptr, &gx, &gy);
    // NOTE: where a compositor move takes the window is the compositor's choice: on X11 the window manager is
    // handed the press point; a Wayland compositor takes the pointer's place when the request reaches it.
    if (pressKnown) gx = pressX, gy = pressY;
    if (haveState) {
        if (!left) return false;
        gtk_window_begin_move_drag(win, 1, gx, gy, 0);
        StartPointerRun(g_WindowDragRuns, kCompositorPoll, window, CompositorDragWithStatePoll(tracker),
                        DragEnd(tracker, std::move(onEnd)));
        return true;
    }
    if (!LinuxPointerPosition(px, py)) {
        // Without a position there is nothing to report, but the user still gets the move.
        gtk_window_begin_move_drag(win, 1, gx, gy, 0);
        return false;
    }
    LinuxButtonWatch* watch = LinuxButtonWatchStart();
    if (!watch) return false;  // the left button is not held: no move to start
    gtk_window_begin_move_drag(win, 1, gx, gy, 0);
    std::function<void()> end = DragEnd(tracker, std::move(onEnd));
    StartPointerRun(g_WindowDragRuns, kCompositorPoll, window, CompositorDragWithWatchPoll(watch, tracker),
                    [watch, end = std::move(end)] {
                        LinuxButtonWatchStop(watch);
                        end();
                    });
    return true;
}

bool OsPointerState(int& x, int& y, bool& leftDown) {
    static LinuxButtonWatch* watch = nullptr;
    double px = 0, py = 0;
    bool left = false;
    if (LinuxPointerState(px, py, left)) {
        x = Round(px), y = Round(py), leftDown = left;
        return true;
    }
    if (!LinuxPointerPosition(px, py)) return false;
    x = Round(px), y = Round(py);
    if (watch) {
        if (LinuxButtonWatchReleased(watch)) {
            LinuxButtonWatchStop(watch);
            watch = nullptr;
            leftDown = false;
        } else {
            leftDown = true;
        }
    } else {
        watch = LinuxButtonWatchStart();
        leftDown = watch != nullptr;
    }
    return true;
}

bool OsStartPointerTrack(void* window, OsTrackFn onMove, std::function<void()> onEnd) {
    if (g_PointerTrackRuns) return false;
    int x = 0, y = 0;
    bool left = false;
    if (!OsPointerState(x, y, left)) return false;
    // The first position is reported at once, as the press saw it; then each new one, until the release.
    if (left && onMove) onMove(x, y);
    const auto deadline = Clock::now() + kTrackCap;
    auto poll = [onMove = std::move(onMove), left, deadline, lastX = x, lastY = y]() mutable {
        int px = 0, py = 0;
        if (!left || Clock::now() >= deadline || !OsPointerState(px, py, left) || !left) return false;
        if (px != lastX || py != lastY) {
            if (onMove) onMove(px, py);
            lastX = px, lastY = py;
        }
        return true;
    };
    StartPointerRun(g_PointerTrackRuns, kManualPoll, window, std::move(poll), std::move(onEnd));
    return true;
}

void OsWatchUserMoves(void* window, std::function<void(int, int)> callback) {
    if (!window) return;
    auto* watch = new UserMoveWatch{std::move(callback), GTK_WIDGET(window)};
    g_signal_connect_data(window, "event", G_CALLBACK(OnWindowEventForMoves), watch, FreeUserMoveWatch,
                          GConnectFlags(0));
    if (!OnX11()) return;
    // The event handler owns the watch; this one goes with the same window.
    g_signal_connect(window, "map-event", G_CALLBACK(WatchFrameOnMap), watch);
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) WatchFrameOnMap(GTK_WIDGET(window), nullptr, watch);
}

bool OsConfinePointer(int x0, int y0, int x1, int y1) {
    if (!OnX11() || x1 < x0 || y1 < y0) return false;
    g_Confine = {x0, y0, x1, y1};
    g_Confined.store(true);
    if (!g_ConfineTimer) g_ConfineTimer = g_timeout_add(kConfineTickMs, ConfineTick, nullptr);
    return true;
}

void OsUnconfinePointer() { g_Confined.store(false); }

void OsSetUpTimelineWindow(void* window, int w, int h, bool maximized, int minW, int minH) {
    if (!window) return;
    GtkWindow* win = GTK_WINDOW(window);
    if (g_TimelineWindow) g_object_remove_weak_pointer(G_OBJECT(g_TimelineWindow), (gpointer*)&g_TimelineWindow);
    g_TimelineWindow = win;
    g_object_add_weak_pointer(G_OBJECT(win), (gpointer*)&g_TimelineWindow);
    gtk_window_set_skip_taskbar_hint(win, FALSE);
    GdkGeometry hints{};
    hints.min_width = minW;
    hints.min_height = minH;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    WindowRect wa = WorkAreaFor(window);
    gtk_window_resize(win, std::min(w, wa.w), std::min(h, wa.h));
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (maximized) gtk_window_maximize(win);
    g_unix_signal_add(SIGUSR2, OnTimelineActivate, nullptr);
}
