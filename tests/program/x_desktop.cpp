// Test build only (brindlewoxcast-testinput, through tests/program/pages.cmake): the X server as the display
// server that reads the program's virtual devices. On a real desktop what the program writes to uinput (the tools'
// clicks and keys, the pointer device's moves, the twins' re-emitted keys and buttons of the person's devices)
// reaches the windows; with the in-memory kernel it reaches nothing. With this on, every frame a uinput-made node
// passes on is replayed into the test's X server through XTEST, and the write returns once the server has taken
// it, so a window test sees the program's input land where it would, on the program's own windows too.
//
// One command joins the fake input kernel's control socket:
//   desktop on|off   starts or stops the delivery (off at start: most tests want the X server left alone)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <linux/input.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_input_control.h"
#include "fakes/fake_input_kernel.h"

namespace {

constexpr int kAbsMax = 65535;  // the range of the program's pointer device

struct Motion {
    int absX = -1, absY = -1;  // device units of the pointer device, -1 before the first
    bool absMoved = false;
    int dx = 0, dy = 0;
};

std::mutex g_Mutex;  // guards the display and the per-node motion; deliveries come one at a time anyway
Display* g_Display = nullptr;
std::map<int, Motion> g_Motion;

// X core buttons: 1 left, 2 middle, 3 right, 4 and 5 the wheel, 8 and 9 the side buttons.
int XButton(int code) {
    switch (code) {
        case BTN_LEFT:
            return 1;
        case BTN_MIDDLE:
            return 2;
        case BTN_RIGHT:
            return 3;
        case BTN_SIDE:
            return 8;
        case BTN_EXTRA:
            return 9;
        default:
            return 0;
    }
}

void Click(int button, int times) {
    for (int i = 0; i < times; ++i) {
        XTestFakeButtonEvent(g_Display, static_cast<unsigned>(button), True, CurrentTime);
        XTestFakeButtonEvent(g_Display, static_cast<unsigned>(button), False, CurrentTime);
    }
}

// One frame of one node, as a display server takes it: keys and buttons as they come, motion at the frame's end.
void Replay(int node, const std::vector<input_event>& frame) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!g_Display) return;
    Motion& m = g_Motion[node];
    for (const input_event& e : frame) {
        if (e.type == EV_KEY) {
            const Bool press = e.value != 0 ? True : False;
            if (e.code < BTN_MISC) {
                // The server's keycodes are the kernel's plus 8 (its evdev keymap); a repeat is another press.
                XTestFakeKeyEvent(g_Display, static_cast<unsigned>(e.code) + 8, press, CurrentTime);
            } else if (int b = XButton(e.code)) {
                XTestFakeButtonEvent(g_Display, static_cast<unsigned>(b), press, CurrentTime);
            }
        } else if (e.type == EV_REL) {
            if (e.code == REL_X) m.dx += e.value;
            if (e.code == REL_Y) m.dy += e.value;
            // Whole notches only: the core protocol has no finer wheel.
            if (e.code == REL_WHEEL) Click(e.value > 0 ? 4 : 5, std::abs(e.value));
        } else if (e.type == EV_ABS) {
            if (e.code == ABS_X) m.absX = e.value, m.absMoved = true;
            if (e.code == ABS_Y) m.absY = e.value, m.absMoved = true;
        } else if (e.type == EV_SYN && e.code == SYN_REPORT) {
            if (m.absMoved && m.absX >= 0 && m.absY >= 0) {
                // The device spans the whole screen: the inverse of the program's centre-of-pixel mapping.
                const int screen = DefaultScreen(g_Display);
                const long w = DisplayWidth(g_Display, screen), h = DisplayHeight(g_Display, screen);
                XTestFakeMotionEvent(g_Display, screen, static_cast<int>(m.absX * w / (kAbsMax + 1)),
                                     static_cast<int>(m.absY * h / (kAbsMax + 1)), CurrentTime);
            }
            if (m.dx != 0 || m.dy != 0) XTestFakeRelativeMotionEvent(g_Display, m.dx, m.dy, CurrentTime);
            m.absMoved = false;
            m.dx = m.dy = 0;
        }
    }
    // Taken by the server before the write returns: a test that sees the write sees its effect's cause.
    XSync(g_Display, False);
}

std::string Desktop(const std::string& rest) {
    if (rest == "off") {
        fake_kernel::SetDesktopReader(nullptr);
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_Display) XCloseDisplay(g_Display);
        g_Display = nullptr;
        g_Motion.clear();
        return "ok\n";
    }
    if (rest != "on") return "error usage: desktop on|off\n";
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (!g_Display) {
            const char* name = std::getenv("DISPLAY");
            g_Display = name && *name ? XOpenDisplay(name) : nullptr;
            int event = 0, error = 0, major = 0, minor = 0;
            if (g_Display && !XTestQueryExtension(g_Display, &event, &error, &major, &minor)) {
                XCloseDisplay(g_Display);
                g_Display = nullptr;
            }
            if (!g_Display) return "error no X server with XTEST\n";
        }
    }
    fake_kernel::SetDesktopReader(
        [](int node, const std::string&, const std::vector<input_event>& frame) { Replay(node, frame); });
    return "ok\n";
}

[[maybe_unused]] const bool g_Registered = fake_kernel::AddCommand("desktop", Desktop);

}  // namespace
