// The root's children in stacking order, kept from SubstructureNotify events on a connection of our own. One
// thread ("BWC x11 windows") reads the events, blocked in poll() on the connection and an eventfd that Stop
// raises; it alone uses the connection. The list is under g_StackMutex, held for the edits and the lookups
// only, never across a request. Whose a window is comes from the X server's X-Resource client ids (the process
// of the connection that made the window), asked once when a window appears, is mapped or gets a client: a
// window manager's frame counts as the client inside it, and a menu or tooltip (override-redirect, no WM_STATE)
// as its own maker's. Asking the server per click instead cost a few round trips each.
#include "platform/linux/x11_windows.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/state.h"

// NOTE: Xlib's internals (the request and reply calls every extension library is built on) define min and max as
// macros; they come after the standard headers and the macros go at once.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>
#undef min
#undef max

namespace {

struct TopWindow {
    Window id = 0;
    int x = 0, y = 0, w = 0, h = 0, border = 0;
    bool mapped = false;
    int pid = 0;  // the process of the client it shows (a frame: the window inside it), 0 when unknown
};

std::mutex g_StackMutex;
std::vector<TopWindow> g_Stack;  // bottom to top

// The thread's own; set before it starts and cleared after it ends.
Display* g_Display = nullptr;
Window g_Root = 0;
int g_ResOpcode = 0;  // X-Resource's major opcode, 0 when the server lacks the extension
int g_StopFd = -1;
std::thread g_Thread;

// The process that made the window, through X-Resource's QueryClientIds (version 1.2); 0 when unknown (a remote
// client, a window gone meanwhile).
int ClientPid(Window window) {
    if (g_ResOpcode == 0) return 0;
    Display* dpy = g_Display;
    LockDisplay(dpy);
    xXResQueryClientIdsReq* req = nullptr;
    GetReqExtra(XResQueryClientIds, sz_xXResClientIdSpec, req);
    req->reqType = static_cast<CARD8>(g_ResOpcode);
    req->XResReqType = X_XResQueryClientIds;
    req->numSpecs = 1;
    auto* spec = reinterpret_cast<xXResClientIdSpec*>(req + 1);
    spec->client = static_cast<CARD32>(window);
    spec->mask = X_XResLocalClientPIDMask;
    xXResQueryClientIdsReply rep{};
    int pid = 0;
    if (_XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xFalse)) {
        const unsigned long bytes = static_cast<unsigned long>(rep.length) * 4;
        std::vector<CARD32> body(bytes / 4);
        if (bytes > 0) _XRead(dpy, reinterpret_cast<char*>(body.data()), static_cast<long>(bytes));
        // Each id: client, mask, length, then `length` bytes of value; the pid is one CARD32.
        size_t at = 0;
        for (CARD32 i = 0; i < rep.numIds && at + 3 <= body.size(); ++i) {
            const CARD32 mask = body[at + 1];
            const CARD32 length = body[at + 2];
            at += 3;
            const size_t words = length / 4;
            if (at + words > body.size()) break;
            if (mask == X_XResLocalClientPIDMask && words == 1) pid = static_cast<int>(body[at]);
            at += words;
        }
    }
    UnlockDisplay(dpy);
    SyncHandle();
    return pid;
}

// The process a top-level window shows: its maker's, or, for a frame (a window manager's window with a client's
// inside), the first maker below it that is not the frame's, topmost first.
int ShownPid(Window top) {
    const int own = ClientPid(top);
    std::vector<Window> level{top};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(g_Display, w, &rootReturn, &parent, &children, &count)) continue;
            for (unsigned int i = count; i-- > 0;) {
                const int pid = ClientPid(children[i]);
                if (pid > 0 && pid != own) {
                    XFree(children);
                    return pid;
                }
                next.push_back(children[i]);
            }
            if (children) XFree(children);
        }
        level = std::move(next);
    }
    return own;
}

// Caller holds g_StackMutex.
std::vector<TopWindow>::iterator Find(Window id) {
    return std::find_if(g_Stack.begin(), g_Stack.end(), [id](const TopWindow& t) { return t.id == id; });
}

// Caller holds g_StackMutex. Puts the window right above `sibling` (0: at the bottom).
void Restack(TopWindow t, Window sibling) {
    auto it = Find(t.id);
    if (it != g_Stack.end()) g_Stack.erase(it);
    if (sibling == 0) {
        g_Stack.insert(g_Stack.begin(), t);
        return;
    }
    auto below = Find(sibling);
    g_Stack.insert(below == g_Stack.end() ? g_Stack.end() : below + 1, t);
}

void SetPid(Window id, int pid) {
    std::lock_guard<std::mutex> lock(g_StackMutex);
    auto it = Find(id);
    if (it != g_Stack.end()) it->pid = pid;
}

// A window that has become a child of the root, on top (as a new window is).
void AddOnTop(Window id, int x, int y, int w, int h, int border, bool mapped) {
    TopWindow t{id, x, y, w, h, border, mapped, 0};
    {
        std::lock_guard<std::mutex> lock(g_StackMutex);
        auto it = Find(id);
        if (it != g_Stack.end()) g_Stack.erase(it);
        g_Stack.push_back(t);
    }
    SetPid(id, ShownPid(id));
}

void Remove(Window id) {
    std::lock_guard<std::mutex> lock(g_StackMutex);
    auto it = Find(id);
    if (it != g_Stack.end()) g_Stack.erase(it);
}

bool IsTop(Window id) {
    std::lock_guard<std::mutex> lock(g_StackMutex);
    return Find(id) != g_Stack.end();
}

void ReadAll() {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(g_Display, g_Root, &rootReturn, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {  // bottom to top
        XWindowAttributes a{};
        if (!XGetWindowAttributes(g_Display, children[i], &a)) continue;
        AddOnTop(children[i], a.x, a.y, a.width, a.height, a.border_width, a.map_state != IsUnmapped);
    }
    if (children) XFree(children);
}

// The top-level window that holds `w` (itself when it is one), 0 when none is known.
Window TopOf(Window w) {
    for (int depth = 0; w != 0 && w != g_Root && depth < 8; ++depth) {
        if (IsTop(w)) return w;
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(g_Display, w, &rootReturn, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        w = parent;
    }
    return 0;
}

void Handle(const XEvent& e) {
    switch (e.type) {
        case CreateNotify:
            if (e.xcreatewindow.parent == g_Root) {
                const XCreateWindowEvent& c = e.xcreatewindow;
                AddOnTop(c.window, c.x, c.y, c.width, c.height, c.border_width, false);
            }
            break;
        case DestroyNotify: Remove(e.xdestroywindow.window); break;
        case MapNotify:
            if (e.xmap.event == g_Root) {
                {
                    std::lock_guard<std::mutex> lock(g_StackMutex);
                    auto it = Find(e.xmap.window);
                    if (it != g_Stack.end()) it->mapped = true;
                }
                SetPid(e.xmap.window, ShownPid(e.xmap.window));
            }
            break;
        case UnmapNotify:
            if (e.xunmap.event == g_Root) {
                std::lock_guard<std::mutex> lock(g_StackMutex);
                auto it = Find(e.xunmap.window);
                if (it != g_Stack.end()) it->mapped = false;
            }
            break;
        case ConfigureNotify:
            if (e.xconfigure.event == g_Root) {
                const XConfigureEvent& c = e.xconfigure;
                std::lock_guard<std::mutex> lock(g_StackMutex);
                auto it = Find(c.window);
                if (it == g_Stack.end()) break;
                TopWindow t = *it;
                t.x = c.x, t.y = c.y, t.w = c.width, t.h = c.height, t.border = c.border_width;
                Restack(t, c.above);
            }
            break;
        case GravityNotify:
            if (e.xgravity.event == g_Root) {
                std::lock_guard<std::mutex> lock(g_StackMutex);
                auto it = Find(e.xgravity.window);
                if (it != g_Stack.end()) it->x = e.xgravity.x, it->y = e.xgravity.y;
            }
            break;
        case CirculateNotify:
            if (e.xcirculate.event == g_Root) {
                std::lock_guard<std::mutex> lock(g_StackMutex);
                auto it = Find(e.xcirculate.window);
                if (it == g_Stack.end()) break;
                const TopWindow t = *it;
                g_Stack.erase(it);
                if (e.xcirculate.place == PlaceOnTop) {
                    g_Stack.push_back(t);
                } else {
                    g_Stack.insert(g_Stack.begin(), t);
                }
            }
            break;
        case ReparentNotify: {
            const XReparentEvent& r = e.xreparent;
            if (r.parent == g_Root) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(g_Display, r.window, &a)) {
                    AddOnTop(r.window, r.x, r.y, a.width, a.height, a.border_width, a.map_state != IsUnmapped);
                }
            } else {
                // A client went into a frame (or left the root for another window): the frame now shows it.
                Remove(r.window);
                const Window top = TopOf(r.parent);
                if (top != 0) SetPid(top, ShownPid(top));
            }
            break;
        }
        default: break;
    }
}

void Run() {
    SetCurrentThreadName("BWC x11 windows");
    pollfd fds[2] = {{ConnectionNumber(g_Display), POLLIN, 0}, {g_StopFd, POLLIN, 0}};
    for (;;) {
        while (XPending(g_Display) > 0) {
            XEvent e{};
            XNextEvent(g_Display, &e);
            Handle(e);
        }
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
}

// Stops the thread at the process's end where nobody did.
struct StopAtExit {
    ~StopAtExit() { X11WindowsStop(); }
} g_StopAtExit;

}  // namespace

bool X11WindowsStart(const char* displayName) {
    if (g_Thread.joinable()) return true;
    Display* display = XOpenDisplay(displayName);
    if (!display) return false;
    g_Display = display;
    // The server's end (a log-out) must not end the process from this thread: Xlib's default would exit here
    // and skip the exit save, which the loss of GDK's own connection runs. Calls on this connection then fail,
    // and the poll below sees the hang-up.
    XSetIOErrorExitHandler(display, [](Display*, void*) {}, nullptr);
    g_Root = DefaultRootWindow(display);
    int event = 0, error = 0;
    if (!XQueryExtension(display, "X-Resource", &g_ResOpcode, &event, &error)) g_ResOpcode = 0;
    // Events first, then the snapshot: a change in between is both in the snapshot and in an event, and every
    // event applies again harmlessly.
    XSelectInput(display, g_Root, SubstructureNotifyMask);
    XSync(display, False);
    ReadAll();
    g_StopFd = eventfd(0, EFD_CLOEXEC);
    g_Thread = std::thread(Run);
    return true;
}

bool X11WindowsConnection(const Display* display) { return display != nullptr && display == g_Display; }

void X11WindowsStop() {
    if (!g_Thread.joinable()) return;
    const uint64_t one = 1;
    (void)!write(g_StopFd, &one, sizeof one);
    g_Thread.join();
    close(g_StopFd);
    g_StopFd = -1;
    XCloseDisplay(g_Display);
    g_Display = nullptr;
    std::lock_guard<std::mutex> lock(g_StackMutex);
    g_Stack.clear();
}

int X11WindowsPidAt(int x, int y) {
    std::lock_guard<std::mutex> lock(g_StackMutex);
    for (auto it = g_Stack.rbegin(); it != g_Stack.rend(); ++it) {
        if (!it->mapped) continue;
        const int right = it->x + it->w + 2 * it->border;
        const int bottom = it->y + it->h + 2 * it->border;
        if (x >= it->x && x < right && y >= it->y && y < bottom) return it->pid;
    }
    return 0;
}
