// The bodies of the window processes of window_processes.h and their shared helpers.
#include "panels/window_processes.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/text_helpers.h"
#include "panels/panels.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_window.h"
#include "platform/linux/window_test_support.h"

namespace winproc {

// Posts to the GTK thread from any thread, as the window layer's dispatch does.
void IdleDispatch(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool HasClass(GtkWidget* w, const char* name) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(w), name);
}

GtkWidget* NewPanelWindow(int x, int y, int w, int h, bool panel, bool view) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), panel ? "bwc panel" : "bwc main");
    if (view) gtk_container_add(GTK_CONTAINER(window), webkit_web_view_new());
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
    if (panel) {
        OsSetUpChildWindow(window, x, y, w, h, false);
    } else {
        gtk_window_move(GTK_WINDOW(window), x, y);
    }
    gtk_widget_show_all(window);
    return window;
}

std::mutex g_PrintLock;
void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_PrintLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace winproc

using namespace winproc;
using namespace wintest;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int EnvInt(const char* name, int fallback) {
    const std::string v = EnvOr(name);
    return v.empty() ? fallback : std::atoi(v.c_str());
}

}  // namespace

// ---------------------------------------------------------------- the window process

// A window process: a real window at BWC_X, BWC_Y (BWC_W x BWC_H), a panel window unless BWC_MASTER=1, without a
// web view when BWC_NO_VIEW=1, armed as a tear-off not yet shown when BWC_ARMED=1, with the coordination running
// and the page's scripts printed as "EVAL:<script>".
// Control files in BWC_CTL: "block" blocks the GTK thread while it exists, "move" (text "x y") moves the window
// and re-checks the snap state, "wmmove" (text "x y") moves it as the desktop would, without a check, and prints
// "WMMOVED:<its frame reply>", "counts" prints "COUNTS:<notices made> <sent> <snap checks applied>", "notify"
// (lines "pid text") queues those notices, "blockeval" holds any script evaluation while it exists (printing
// "EVAL-HELD" first), "stop" ends the process, which prints "PANELS:<ids>". Changes of the corners print
// "CORNERS:square|round".
BWC_FRESH_TEST(CoordChild, Window) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const std::string ctl = EnvOr("BWC_CTL");
    const bool master = EnvOr("BWC_MASTER") == "1";
    if (EnvOr("BWC_BLOCK_AT_START") == "1") {
        // A window process whose GTK thread is stuck from the start, before it ever read its frame.
        DesktopWindowsStart(nullptr, master, {}, IdleDispatch, {});
        Say("READY");
        while (!fs::exists(ctl + "/stop")) std::this_thread::sleep_for(5ms);
        DesktopWindowsStop();
        return;
    }
    GtkWidget* window = NewPanelWindow(EnvInt("BWC_X", 100), EnvInt("BWC_Y", 100), EnvInt("BWC_W", 300),
                                       EnvInt("BWC_H", 200), !master, EnvOr("BWC_NO_VIEW") != "1");
    ASSERT_TRUE(WaitMapped(GTK_WINDOW(window)));
    PumpFor(200);  // the window manager's placement
    if (EnvOr("BWC_NO_VIEW") != "1") {
        // The coordination reads the page's rectangle at its start and again at the window's frame events: a view
        // not yet laid out (1 x 1 on a busy machine) would stay in the first frame answered.
        ASSERT_TRUE(PumpUntil([&] {
            int x = 0, y = 0, w = 0, h = 0;
            return OsGetPageFrame(window, x, y, w, h) && w > 1 && h > 1;
        }));
    }
    for (const std::string& id : SplitString(EnvOr("BWC_PANELS"), ',')) DesktopChildPanels().push_back(id);
    if (EnvOr("BWC_ARMED") == "1") g_Armed = true;  // a tear-off not yet shown
    bool quit = false;
    DesktopWindowsStart(
        window, master,
        [ctl](const std::string& script) {
            if (fs::exists(ctl + "/blockeval")) {
                Say("EVAL-HELD");
                while (fs::exists(ctl + "/blockeval")) std::this_thread::sleep_for(5ms);
            }
            Say("EVAL:" + script);
        },
        IdleDispatch, [&quit] { quit = true; });
    DesktopWindowsCheckSnap();
    Say("READY");
    bool square = false;
    while (!quit && !fs::exists(ctl + "/stop")) {
        Pump();
        if (fs::exists(ctl + "/block")) {
            Say("BLOCKED");
            while (fs::exists(ctl + "/block")) std::this_thread::sleep_for(5ms);
            Say("UNBLOCKED");
        }
        if (fs::exists(ctl + "/move")) {
            int x = 0, y = 0;
            std::ifstream(ctl + "/move") >> x >> y;
            fs::remove(ctl + "/move");
            gtk_window_move(GTK_WINDOW(window), x, y);
            PumpFor(300);
            DesktopWindowsCheckSnap();
            Say("MOVED");
        }
        if (fs::exists(ctl + "/wmmove")) {
            int x = 0, y = 0;
            std::ifstream(ctl + "/wmmove") >> x >> y;
            fs::remove(ctl + "/wmmove");
            gtk_window_move(GTK_WINDOW(window), x, y);
            PumpFor(300);
            Frame f;
            Say("WMMOVED:" + (OwnFrame(f) ? FrameReply(f) : std::string("none")));
        }
        if (fs::exists(ctl + "/counts")) {
            fs::remove(ctl + "/counts");
            long made = 0, sent = 0;
            NoticeCounts(made, sent);
            Say("COUNTS:" + std::to_string(made) + " " + std::to_string(sent) + " " +
                std::to_string(SnapChecksApplied()));
        }
        if (fs::exists(ctl + "/notify")) {
            std::ifstream in(ctl + "/notify");
            for (std::string line; std::getline(in, line);) {
                const size_t space = line.find(' ');
                if (space != std::string::npos) Notify(std::atoi(line.c_str()), line.substr(space + 1));
            }
            fs::remove(ctl + "/notify");
            Say("NOTIFIED");
        }
        if (fs::exists(ctl + "/drag")) {
            // A press on a panel header: the page hands the header's text to the drag, which runs until release.
            std::string text;
            std::getline(std::ifstream(ctl + "/drag"), text);
            fs::remove(ctl + "/drag");
            Say("DRAGGING");
            Say(std::string("DRAGGED:") + (DesktopBeginPanelDrag(text) ? "1" : "0"));
        }
        if (HasClass(window, "bwc-square") != square) {
            square = !square;
            Say(square ? "CORNERS:square" : "CORNERS:round");
        }
        std::this_thread::sleep_for(5ms);
    }
    std::string ids;
    for (const std::string& id : DesktopChildPanels()) ids += (ids.empty() ? "" : ",") + id;
    Say("PANELS:" + ids);
    DesktopWindowsStop();
    gtk_widget_destroy(window);
}

// A panel process started by the code under test (OsSpawnChild runs this binary with "--child <argument>"): the
// program's own panel role with that argument.
BWC_FRESH_TEST(CoordChild, Spawned) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    auto child = std::find(args.begin(), args.end(), "--child");
    ASSERT_NE(child, args.end());
    ASSERT_NE(child + 1, args.end());
    Say("SPAWNED:" + *(child + 1));
    Say("CHILD-EXIT:" + std::to_string(RunChildMode(*(child + 1))));
}

// A recording peer: answers "frame" with BWC_FRAME and "panels" with BWC_PANELS, logs every request as
// "REQ:<request>" and, with the monotonic time in ms, "REQAT:<ms>|<request>", and takes 300 ms over a request
// that begins with "slow". While BWC_CTL/slowframes exists, "frame" is answered only after the number of ms it
// holds. Ends when BWC_CTL/stop appears.
BWC_FRESH_TEST(CoordChild, Recorder) {
    const std::string frame = EnvOr("BWC_FRAME");
    const std::string panels = EnvOr("BWC_PANELS");
    const std::string ctl = EnvOr("BWC_CTL");
    ASSERT_TRUE(OsStartPeerServer([frame, panels, ctl](const std::string& request) {
        Say("REQ:" + request);
        Say("REQAT:" + std::to_string(MonotonicMs()) + "|" + request);
        if (request.rfind("slow", 0) == 0) std::this_thread::sleep_for(300ms);
        if (request == "frame" && fs::exists(ctl + "/slowframes")) {
            int ms = 0;
            std::ifstream(ctl + "/slowframes") >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        if (request == "panels") return std::string(panels);
        return request == "frame" ? frame : std::string();
    }));
    Say("READY");
    while (!fs::exists(ctl + "/stop")) std::this_thread::sleep_for(5ms);
    OsStopPeerServer();
}

// One child process with its control folder.