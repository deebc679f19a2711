// Tear-off, drags, drops and docking under Xvfb with openbox and a compositing manager, the pointer driven with
// XTest: this process is the main window with its command server and start-up hooks; panel windows are copies
// of this binary (window_processes.h), and the tear-offs the code under test starts run the program's own panel
// role.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/text_helpers.h"
#include "fakes/fake_shell_backend.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "panels/panels.h"
#include "panels/window_coordination.h"
#include "panels/window_processes.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/os_window.h"
#include "platform/linux/os_window_internal.h"
#include "platform/linux/snapfx_host.h"
#include "platform/linux/window_test_support.h"
#include "shell/page_bridge.h"
#include "snapfx/scene_state.h"
#include "support/case_name.h"
#include "support/private_data_home.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace fs = std::filesystem;
using namespace wintest;
using namespace winproc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

PrivateDataHome g_home("bwc-drag");

}  // namespace

// ---------------------------------------------------------------- tear-off and drags, driven with XTest

namespace {

std::vector<std::string> g_Evals;
std::mutex g_EvalLock;

std::vector<std::string> TakeEvals() {
    std::lock_guard<std::mutex> lock(g_EvalLock);
    return std::exchange(g_Evals, {});
}

// This process is the main window (top left of the screen) with its command server and the hooks the program's
// start-up installs; panel processes are copies of this binary. The pointer is driven with XTest.
class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (main_) return;
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        LinuxPointerInit();
        main_ = NewPanelWindow(20, 20, 300, 200, false);
        ASSERT_TRUE(WaitMapped(GTK_WINDOW(main_)));
        PumpFor(300);
    }
    void SetUp() override {
        DesktopWindowsStart(
            main_, true,
            [](const std::string& s) {
                std::lock_guard<std::mutex> lock(g_EvalLock);
                g_Evals.push_back(s);
            },
            IdleDispatch, {});
        g_MasterDispatchFn.Set(IdleDispatch);
        g_OnTearOffShown.Set(DesktopAdoptShownTearOff);
        g_OnPanelGroupIpc.Set(DesktopOnPanelGroupIpc);
        ASSERT_TRUE(OsStartIpcServer([this](const std::string& c, const std::string& p) {
            // A window's focus and pointer reports come whenever the desktop moves the focus or the pointer,
            // which a drag may or may not do: they are served, but the lists the tests compare hold the drag's own
            // commands.
            if (c != "windowFocus" && c != "windowPointer") {
                std::lock_guard<std::mutex> lock(commandLock_);
                commands_.push_back(c + "|" + p);
                commandMs_.push_back(MonotonicMs());
            }
            ServeIpcCommand(c, p);
        }));
        // Panel processes the code under test starts run this binary's panel role.
        ::setenv("GTEST_FILTER", "CoordChild.Spawned", 1);
        ::setenv("BWC_FRESH_PROCESS", "1", 1);
        TakeEvals();
        ASSERT_TRUE(pointer_.ok());
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        ASSERT_EQ(g_SparePid, 0) << "a spare left over from the test before";
        ASSERT_TRUE(g_Unadopted.empty()) << "processes left over from the test before";
    }
    void TearDown() override {
        if (pointer_.ok()) pointer_.Button(false);
        ::unsetenv("GTEST_FILTER");
        ::unsetenv("BWC_FRESH_PROCESS");
        // The coordination's timers stop first, and the work they already handed to the main loop (the spare's
        // next step) runs now: run later, in the next test, it would start a spare that test never expected,
        // which its first tear-off would then find slow and park.
        DesktopWindowsStop();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        DesktopDisarmTearOff();
        std::vector<int> pids;
        {
            std::lock_guard<std::mutex> lock(g_ChildrenMutex);
            for (const auto& [id, pid] : g_ActiveChildProcesses) pids.push_back(pid);
            g_ActiveChildProcesses.clear();
        }
        {
            // A tear-off keeps a spare ready after it: it goes with the test's other processes.
            std::lock_guard<std::mutex> lock(g_TearOffLock);
            pids.insert(pids.end(), g_Unadopted.begin(), g_Unadopted.end());
            g_Unadopted.clear();
            if (g_SparePid != 0) pids.push_back(std::exchange(g_SparePid, 0));
        }
        for (int pid : pids) OsSignalChild(pid, SIGTERM);
        for (int pid : pids) PumpUntil([pid] { return OsChildHasExited(pid); }, 5000);
        OsStopIpcServer();
        g_OnTearOffShown.Reset();
        g_OnPanelGroupIpc.Reset();
        g_MasterDispatchFn.Reset();
    }
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> lock(commandLock_);
        return commands_;
    }
    bool SawCommand(const std::string& c, int timeoutMs = 10000) {
        return PumpUntil(
            [&] {
                const auto all = Commands();
                return std::find(all.begin(), all.end(), c) != all.end();
            },
            timeoutMs);
    }
    // The visible panel windows (not the main window), as the main window sees them.
    static std::vector<Partner> Panels() {
        std::vector<Partner> out;
        for (const Partner& p : QueryPartners()) {
            if (!p.master) out.push_back(p);
        }
        return out;
    }
    // A line of a child process, while this process's main loop keeps running (as the main process's does).
    static bool SawLine(Child& child, const std::string& line, int timeoutMs = 15000) {
        return PumpUntil([&] { return child.Line(line, 20ms); }, timeoutMs);
    }
    static int TableEntry(const std::string& id) {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        auto it = g_ActiveChildProcesses.find(id);
        return it == g_ActiveChildProcesses.end() ? 0 : it->second;
    }
    static int ArmedPid() {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        return g_ArmedPid;
    }
    static GtkWidget* main_;
    Pointer pointer_;
    // The monotonic time (ms) at which a command first arrived; -1 when it has not.
    int64_t CommandMs(const std::string& c) {
        std::lock_guard<std::mutex> lock(commandLock_);
        for (size_t i = 0; i < commands_.size(); ++i) {
            if (commands_[i] == c) return commandMs_[i];
        }
        return -1;
    }
    // Ends a panel process the test started itself (the table does not name it).
    static void End(int pid) {
        if (pid <= 0) return;
        OsSignalChild(pid, SIGTERM);
        PumpUntil([pid] { return OsChildHasExited(pid); }, 10000);
    }
    std::mutex commandLock_;
    std::vector<std::string> commands_;
    std::vector<int64_t> commandMs_;
};
GtkWidget* MainWindow::main_ = nullptr;

}  // namespace

TEST_F(MainWindow, TearOffHeldStillShowsWithTheGrabUnderThePointerAndIsAdopted) {
    pointer_.MoveTo(1000, 700);
    pointer_.Button(true);
    // A grab of (600, 200) is taken as (450, 80).
    DesktopPrepareTearOff("Spammer|panel-spammer|600|200");
    const int armed = ArmedPid();
    ASSERT_GT(armed, 0);
    ASSERT_TRUE(SawCommand("tearOffShown|panel-spammer")) << ::testing::PrintToString(Commands());
    ASSERT_TRUE(PumpUntil([] { return TableEntry("panel-spammer") != 0; }, 5000));
    EXPECT_EQ(TableEntry("panel-spammer"), armed);
    EXPECT_EQ(ArmedPid(), 0);
    EXPECT_EQ(TakeEvals(), std::vector<std::string>{"if (window.onPanelTornOff) window.onPanelTornOff(\"panel-spammer\");"});
    std::vector<Partner> panels;
    ASSERT_TRUE(PumpUntil([&] { return (panels = Panels()).size() == 1; }));
    EXPECT_EQ(panels[0].pid, armed);
    EXPECT_EQ(panels[0].outer.left, 1000 - 450);
    EXPECT_EQ(panels[0].outer.top, 700 - 80);
    // It follows the pointer until the release, and stays where it was put.
    pointer_.MoveTo(900, 650);
    EXPECT_TRUE(PumpUntil([&] {
        panels = Panels();
        return panels.size() == 1 && panels[0].outer.left == 450 && panels[0].outer.top == 570;
    }));
    pointer_.Button(false);
    PumpFor(300);
    EXPECT_FALSE(OsChildHasExited(armed));
    ASSERT_EQ(Panels().size(), 1u);
    EXPECT_EQ(Panels()[0].outer.left, 450);
}

TEST_F(MainWindow, TearOffReleasedBeforeTheHoldNeverShows) {
    pointer_.MoveTo(1000, 700);
    pointer_.Button(true);
    DesktopPrepareTearOff("Spammer|panel-spammer|100|20");
    const int armed = ArmedPid();
    ASSERT_GT(armed, 0);
    pointer_.Button(false);
    EXPECT_TRUE(PumpUntil([armed] { return OsChildHasExited(armed); }, 15000)) << "it ends unseen";
    EXPECT_TRUE(Panels().empty());
    EXPECT_EQ(TableEntry("panel-spammer"), 0);
    EXPECT_TRUE(TakeEvals().empty());
    DesktopDisarmTearOff();
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    EXPECT_EQ(g_ArmedPid, 0);
    EXPECT_TRUE(g_Unadopted.empty()) << "an ended process is collected, not parked; parked: "
                                     << ::testing::PrintToString(g_Unadopted) << ", armed " << armed
                                     << ", spare " << g_SparePid;
}

TEST_F(MainWindow, TearOffMovedFivePixelsNeverShows) {
    pointer_.MoveTo(1000, 700);
    pointer_.Button(true);
    DesktopPrepareTearOff("Spammer|panel-spammer|100|20");
    const int armed = ArmedPid();
    ASSERT_GT(armed, 0);
    std::this_thread::sleep_for(100ms);
    pointer_.MoveTo(1005, 700);
    PumpFor(1500);
    EXPECT_TRUE(Panels().empty());
    EXPECT_FALSE(OsChildHasExited(armed)) << "it waits for the release";
    pointer_.Button(false);
    EXPECT_TRUE(PumpUntil([armed] { return OsChildHasExited(armed); }, 10000));
    EXPECT_TRUE(TakeEvals().empty());
}

TEST_F(MainWindow, ATearOffShowsOnlyOnceThePressHasBeenHeld450Ms) {
    pointer_.MoveTo(1000, 700);
    pointer_.Button(true);
    // The press time as the main window writes it, set 1.5 s ahead so that the process has started long before
    // the hold can have lasted.
    const int64_t press = MonotonicMs() + 1500;
    const int pid =
        OsSpawnChild("Spammer|panel-spammer|1000|700|brindlewoxcast|arm:100:20:" + std::to_string(press) + ":1000:700");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(SawCommand("tearOffShown|panel-spammer", 20000)) << ::testing::PrintToString(Commands());
    const int64_t shown = CommandMs("tearOffShown|panel-spammer");
    EXPECT_GE(shown, press + 450) << "shown " << shown - press << " ms after the press";
    pointer_.Button(false);
    End(pid);
}

struct ArmingCase {
    const char* name;
    const char* arming;
};

void PrintTo(const ArmingCase& c, std::ostream* os) { *os << c.name; }

class BadArming : public MainWindow, public ::testing::WithParamInterface<ArmingCase> {};

// Hidden and never armed, the process would wait for a signal that no one may ever send (the main process may be
// gone): it ends on its own.
TEST_P(BadArming, EndsTheHiddenProcess) {
    pointer_.MoveTo(1000, 700);
    pointer_.Button(true);
    const int pid = OsSpawnChild(std::string("Spammer|panel-spammer|1000|700|brindlewoxcast|") + GetParam().arming);
    ASSERT_GT(pid, 0);
    const bool ended = PumpUntil([pid] { return OsChildHasExited(pid); }, 20000);
    EXPECT_TRUE(ended) << "still waiting, hidden";
    if (!ended) End(pid);
    EXPECT_TRUE(Panels().empty());
    EXPECT_EQ(CommandMs("tearOffShown|panel-spammer"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadArming,
    ::testing::Values(ArmingCase{"GrabNotANumber", "arm:x:20:5:1000:700"},
                      ArmingCase{"FiveFields", "arm:100:20:5:1000"},
                      ArmingCase{"SevenFields", "arm:100:20:5:1000:700:1"},
                      ArmingCase{"PressTimeBeyond64Bits", "arm:100:20:99999999999999999999:1000:700"},
                      ArmingCase{"EmptyPressPoint", "arm:100:20:5::700"}),
    CaseName());

struct TitleCase {
    const char* name;
    std::string title;
    std::string sent;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class TearOffTitles : public MainWindow, public ::testing::WithParamInterface<TitleCase> {};

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The title reaches the panel process cleaned and at most 60 bytes long, cut where a character begins.
TEST_P(TearOffTitles, AreCutWhereACharacterBegins) {
    pointer_.MoveTo(1000, 700);
    pointer_.Button(true);
    DesktopPrepareTearOff(GetParam().title + "|panel-spammer|100|20");
    const int pid = ArmedPid();
    ASSERT_GT(pid, 0);
    std::string argument;
    ASSERT_TRUE(PumpUntil([&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
        auto child = std::find(args.begin(), args.end(), "--child");
        if (child == args.end() || child + 1 == args.end()) return false;
        argument = *(child + 1);
        return true;
    }, 10000));
    EXPECT_EQ(argument.substr(0, argument.find('|')), GetParam().sent) << argument;
    pointer_.Button(false);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TearOffTitles,
    ::testing::Values(TitleCase{"ShortStays", "Auto clicker", "Auto clicker"},
                      TitleCase{"AsciiCutAt60", std::string(100, 'a'), std::string(60, 'a')},
                      TitleCase{"TwoByteCharacterAcrossTheCut", "a" + Repeat("\xc3\xa9", 40), "a" + Repeat("\xc3\xa9", 29)},
                      TitleCase{"ThreeByteCharacterAcrossTheCut", "ab" + Repeat("\xe2\x82\xac", 25),
                                "ab" + Repeat("\xe2\x82\xac", 19)},
                      TitleCase{"FourByteCharacterAcrossTheCut", "a" + Repeat("\xf0\x9f\x98\x80", 20),
                                "a" + Repeat("\xf0\x9f\x98\x80", 14)},
                      TitleCase{"QuotesAndControlsGo", "\"Auto\"\tclicker\x01", "Autoclicker"}),
    CaseName());

TEST_F(MainWindow, MovingFromOnePanelWindowToAnotherTellsTheFirstBeforeTheSecond) {
    // Two partners claiming rectangles side by side, and a panel window dragged over the one and then the other.
    Child a("Recorder", {{"BWC_FRAME", "500,100,200,150;500,100,200,150;1;0"}});
    Child b("Recorder", {{"BWC_FRAME", "750,100,200,150;750,100,200,150;1;0"}});
    ASSERT_TRUE(a.Ready());
    ASSERT_TRUE(b.Ready());
    Child d("Window", {{"BWC_X", "700"}, {"BWC_Y", "600"}, {"BWC_PANELS", "panel-a"}});
    ASSERT_TRUE(d.Ready()) << d.process->Output();
    pointer_.MoveTo(750, 610);
    pointer_.Button(true);
    Touch(d.ctl.path + "/drag");
    ASSERT_TRUE(SawLine(d, "DRAGGING"));
    PumpFor(100);
    pointer_.MoveTo(600, 175);  // over a
    ASSERT_TRUE(SawLine(a, "REQ:dockHover|1"));
    pointer_.MoveTo(850, 175);  // over b
    ASSERT_TRUE(SawLine(b, "REQ:dockHover|1"));
    pointer_.MoveTo(850, 500);  // over neither
    ASSERT_TRUE(SawLine(b, "REQ:dockHover|0"));
    pointer_.Button(false);
    ASSERT_TRUE(SawLine(d, "DRAGGED:1"));
    d.Finish();
    const std::string outA = a.Finish(), outB = b.Finish();
    auto at = [](const std::string& out, const std::string& request) {
        for (const std::string& line : LinesStartingWith(out, "REQAT:")) {
            const size_t bar = line.find('|');
            if (line.substr(bar + 1) == request) return std::atoll(line.substr(0, bar).c_str());
        }
        return -1LL;
    };
    const long long aOff = at(outA, "dockHover|0"), bOn = at(outB, "dockHover|1");
    ASSERT_GE(aOff, 0) << outA;
    EXPECT_LE(aOff, bOn) << "the second window heard it was the target before the first heard it no longer was";
}

TEST_F(MainWindow, ASecondPressParksTheFirstProcess) {
    pointer_.MoveTo(1000, 700);
    pointer_.Button(true);
    DesktopPrepareTearOff("Spammer|panel-spammer|100|20");
    const int first = ArmedPid();
    ASSERT_GT(first, 0);
    DesktopPrepareTearOff("Keys|panel-keys|100|20");
    const int second = ArmedPid();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        EXPECT_EQ(g_Unadopted, std::vector<int32_t>{first});
        EXPECT_EQ(g_ArmedPanelId, "panel-keys");
    }
    EXPECT_TRUE(PumpUntil([first] { return OsChildHasExited(first); }, 10000)) << "ended by the signal";
    // A panel that is popped out already starts nothing.
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses["panel-macro"] = second;
    }
    DesktopPrepareTearOff("Macro|panel-macro|100|20");
    EXPECT_EQ(ArmedPid(), 0);
    pointer_.Button(false);
}

TEST_F(MainWindow, APanelWindowDroppedOnTheMainWindowEnds) {
    Child d("Window", {{"BWC_X", "700"}, {"BWC_Y", "500"}, {"BWC_PANELS", "panel-a"}});
    ASSERT_TRUE(d.Ready()) << d.process->Output();
    Frame own;
    ASSERT_TRUE(OwnFrame(own));
    pointer_.MoveTo(750, 510);
    pointer_.Button(true);
    Touch(d.ctl.path + "/drag");
    ASSERT_TRUE(SawLine(d, "DRAGGING"));
    PumpFor(100);
    pointer_.MoveTo(600, 400);
    PumpFor(100);
    pointer_.MoveTo(own.outer.left + 50, own.outer.top + 50);  // over the main window
    ASSERT_TRUE(SawCommand("panelHover|1"));
    pointer_.Button(false);
    EXPECT_EQ(d.process->Wait(10s), 0) << d.process->Output();
    const std::vector<std::string> c = Commands();
    EXPECT_EQ(c, (std::vector<std::string>{"panelHover|1", "panelHover|0"}));
}

TEST_F(MainWindow, APanelWindowDroppedOnAnotherDocksItsPanelsThere) {
    Child p("Window", {{"BWC_X", "700"}, {"BWC_Y", "100"}, {"BWC_PANELS", "panel-c"}});
    Child d("Window", {{"BWC_X", "700"}, {"BWC_Y", "600"}, {"BWC_PANELS", "panel-a,panel-b"}});
    ASSERT_TRUE(p.Ready()) << p.process->Output();
    ASSERT_TRUE(d.Ready()) << d.process->Output();
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses = {{"panel-a", d.Pid()}, {"panel-b", d.Pid()}, {"panel-c", p.Pid()}};
    }
    std::string replyP;
    ASSERT_TRUE(PeerRequest(p.Pid(), "frame", &replyP, 2000));
    Partner pp;
    ASSERT_TRUE(ParseFrameReply(replyP, pp));
    pointer_.MoveTo(750, 610);
    pointer_.Button(true);
    Touch(d.ctl.path + "/drag");
    ASSERT_TRUE(SawLine(d, "DRAGGING"));
    PumpFor(100);
    pointer_.MoveTo(800, 400);
    PumpFor(100);
    pointer_.MoveTo(pp.outer.left + 60, pp.page.top + 70);  // over the other panel window
    EXPECT_TRUE(SawLine(p, "EVAL:if (window.onDockHover) onDockHover(true);")) << p.process->Output();
    pointer_.Button(false);
    const std::string dock = "EVAL:if (window.dockPanelsHere) dockPanelsHere([\"panel-a\",\"panel-b\"], 70);";
    EXPECT_TRUE(SawLine(p, dock)) << p.process->Output();
    // The drop outline drawn from "dockHover|1" goes with the drop, a successful one too.
    EXPECT_TRUE(SawLine(p, "EVAL:if (window.onDockHover) onDockHover(false);")) << p.process->Output();
    const std::string pid = std::to_string(p.Pid());
    EXPECT_TRUE(SawCommand("panelMoved|panel-b|" + pid));
    EXPECT_TRUE(PumpUntil([&] { return TableEntry("panel-b") == p.Pid(); }, 5000));
    EXPECT_EQ(TableEntry("panel-a"), p.Pid());
    EXPECT_EQ(TableEntry("panel-b"), p.Pid());
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        EXPECT_EQ(g_Unadopted, std::vector<int32_t>{d.Pid()}) << "the emptied window is collected when it ends";
    }
    const auto dropped = Clock::now();
    EXPECT_EQ(d.process->Wait(10s), 0) << d.process->Output();
    EXPECT_GE(Clock::now() - dropped, 1200ms) << "it ends 1.5 s after the dock";
    const std::string out = p.Finish();
    EXPECT_EQ(LinesStartingWith(out, "PANELS:"), std::vector<std::string>{"panel-c,panel-a,panel-b"});
    std::vector<std::string> hovers;
    for (const std::string& e : LinesStartingWith(out, "EVAL:")) {
        if (e.find("onDockHover") != std::string::npos) hovers.push_back(e);
    }
    ASSERT_FALSE(hovers.empty());
    EXPECT_EQ(hovers.back(), "if (window.onDockHover) onDockHover(false);") << out;
}

TEST_F(MainWindow, AHeaderHeldStillInAThreePanelWindowTearsThatPanelOff) {
    Child s("Window", {{"BWC_X", "700"}, {"BWC_Y", "500"}, {"BWC_PANELS", "panel-a,panel-b,panel-c"}});
    ASSERT_TRUE(s.Ready()) << s.process->Output();
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses = {{"panel-a", s.Pid()}, {"panel-b", s.Pid()}, {"panel-c", s.Pid()}};
    }
    pointer_.MoveTo(800, 560);
    pointer_.Button(true);
    std::ofstream(s.ctl.path + "/drag.tmp") << "100|60|panel-b|40|Keys";
    fs::rename(s.ctl.path + "/drag.tmp", s.ctl.path + "/drag");
    ASSERT_TRUE(SawCommand("spawnTearOff|Keys|panel-b|40|100|" + std::to_string(s.Pid())));
    EXPECT_TRUE(SawLine(s, "EVAL:if (window.removePanelFromWindow) removePanelFromWindow(\"panel-b\");"))
        << s.process->Output() << ::testing::PrintToString(Commands());
    ASSERT_TRUE(PumpUntil([&] { return TableEntry("panel-b") != s.Pid() && TableEntry("panel-b") != 0; }));
    const int torn = TableEntry("panel-b");
    // The new window shows under the pointer, grabbed at the middle of its width.
    std::vector<Partner> panels;
    EXPECT_TRUE(PumpUntil([&] {
        panels = Panels();
        return std::any_of(panels.begin(), panels.end(),
                           [&](const Partner& q) { return q.pid == torn && q.outer.left == 800 - 225; });
    })) << ::testing::PrintToString(panels.size());
    // Carried off the window it came from before the release: let go of over it, the new window would dock its
    // panel back (a drop onto a window is a dock), and whether that request beat this test's stop of the source
    // window was a race.
    pointer_.MoveTo(1100, 300);
    EXPECT_TRUE(PumpUntil([&] {
        panels = Panels();
        return std::any_of(panels.begin(), panels.end(),
                           [&](const Partner& q) { return q.pid == torn && q.outer.left == 1100 - 225; });
    })) << ::testing::PrintToString(panels.size());
    pointer_.Button(false);
    EXPECT_TRUE(SawLine(s, "DRAGGED:1"));
    EXPECT_EQ(LinesStartingWith(s.Finish(), "PANELS:"), std::vector<std::string>{"panel-a,panel-c"});
    EXPECT_FALSE(OsChildHasExited(torn)) << "the torn-off window stays where it was let go of";
}

namespace {

Partner FrameOf(int32_t pid) {
    std::string reply;
    Partner p;
    p.pid = pid;
    if (!PeerRequest(pid, "frame", &reply, 2000) || !ParseFrameReply(reply, p)) p.outer = {};
    return p;
}

}  // namespace

// The desktop moves the main window (here: this test, as the window manager would); its snapped chain follows.
TEST_F(MainWindow, AGroupMoveCarriesTheChainAndLeavesANearWindowAsATarget) {
    Frame main;
    ASSERT_TRUE(OwnFrame(main));
    const snap::Point start{main.outer.left, main.outer.top};
    Child a("Window", {{"BWC_X", std::to_string(main.outer.right)}, {"BWC_Y", std::to_string(main.outer.top)}});
    ASSERT_TRUE(SawLine(a, "READY")) << a.process->Output();
    const Partner pa = FrameOf(a.Pid());
    Child b("Window", {{"BWC_X", std::to_string(pa.outer.right)}, {"BWC_Y", std::to_string(pa.outer.top)}});
    // Near the main window but 20 px below it: not carried, a snap target.
    Child c("Window", {{"BWC_X", std::to_string(main.outer.left)}, {"BWC_Y", std::to_string(main.outer.bottom + 20)}});
    ASSERT_TRUE(SawLine(b, "READY")) << b.process->Output();
    ASSERT_TRUE(SawLine(c, "READY")) << c.process->Output();
    const Partner pb = FrameOf(b.Pid()), pc = FrameOf(c.Pid());
    ASSERT_EQ(pa.outer.left, main.outer.right);
    ASSERT_EQ(pb.outer.left, pa.outer.right);

    pointer_.MoveTo(1200, 1000);
    pointer_.Button(true);
    MasterMoveStarted();
    ASSERT_TRUE(g_MasterMoving.load());
    MasterMoveStarted();  // a second press during the move starts nothing new
    auto followed = [&](int dx, int dy) {
        return PumpUntil(
            [&] {
                const Partner qa = FrameOf(a.Pid()), qb = FrameOf(b.Pid());
                return qa.outer.left == pa.outer.left + dx && qa.outer.top == pa.outer.top + dy &&
                       qb.outer.left == pb.outer.left + dx && qb.outer.top == pb.outer.top + dy;
            },
            5000);
    };
    gtk_window_move(GTK_WINDOW(main_), start.x + 100, start.y + 150);
    EXPECT_TRUE(followed(100, 150)) << "each carried window keeps its offset";
    EXPECT_EQ(FrameOf(c.Pid()).outer, pc.outer) << "the near window is not carried";
    gtk_window_move(GTK_WINDOW(main_), start.x, start.y);
    EXPECT_TRUE(followed(0, 0)) << "back at the start corner, the carried windows are back too";
    // Released 60 px right of the start: the main window snaps onto the near one 20 px below, and the carried
    // windows slide along from where the move left them, not from where they started.
    gtk_window_move(GTK_WINDOW(main_), start.x + 60, start.y);
    EXPECT_TRUE(followed(60, 0));
    pointer_.Button(false);
    ASSERT_TRUE(PumpUntil([] { return !g_MasterMoving.load(); }, 3000));
    Frame snapped;
    EXPECT_TRUE(PumpUntil([&] { return OwnFrame(snapped) && snapped.outer.bottom == pc.outer.top; }))
        << "snapped onto the target";
    PumpFor(500);  // the slide's last step
    ASSERT_TRUE(OwnFrame(snapped));
    // (The slide may also line the main window up with the target's edge across.)
    EXPECT_TRUE(followed(snapped.outer.left - start.x, 20));
    EXPECT_NE(snapped.outer.left, start.x) << "released away from the start";
    EXPECT_EQ(FrameOf(c.Pid()).outer, pc.outer);
    gtk_window_move(GTK_WINDOW(main_), start.x, start.y);
    PumpFor(300);
}
