// Window coordination and snap checks between real processes over real peer sockets, under Xvfb with openbox and
// a compositing manager. Copies of this binary each own a real window and run the coordination (they can be told
// to block their GTK thread, to move, and to stop and report); a recording peer answers "frame" as scripted and
// logs every request it gets. The request table itself is driven through the handler of this process's own
// window, and the relative situation (strips placed relative to windows) through the recording desktop back end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include <utility>
#include <vector>

#include "engine/state.h"
#include "engine/text_helpers.h"
#include "fakes/fake_shell_backend.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "panels/panels.h"
#include "panels/window_coordination.h"
#include "panels/window_processes.h"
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
#include "support/ipc_sender.h"
#include "support/private_data_home.h"
#include "shell/page_bridge.h"
#include "support/time_scale.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace fs = std::filesystem;
using namespace wintest;
using namespace winproc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

PrivateDataHome g_home("bwc-coord");

}  // namespace

// ---------------------------------------------------------------- frame replies

struct ReplyCase {
    const char* name;
    const char* reply;
    bool accepted;
};

class FrameReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FrameReplies, ParsedOnlyWhenWhole) {
    Partner p;
    EXPECT_EQ(ParseFrameReply(GetParam().reply, p), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameReplies,
    ::testing::Values(ReplyCase{"Plain", "100,200,450,400;100,232,450,368;1;0", true},
                      ReplyCase{"NegativeOrigin", "-300,-20,10,10;-300,-20,10,10;1;1", true},
                      ReplyCase{"AtTheLimit", "1000000,-1000000,1,1;0,0,1,1;0;0", true},
                      ReplyCase{"BeyondTheLimit", "1000001,0,1,1;0,0,1,1;1;0", false},
                      ReplyCase{"ZeroWidth", "0,0,0,0;0,0,0,0;0;0", false},
                      ReplyCase{"NegativeHeight", "0,0,10,-1;0,0,10,10;1;0", false},
                      ReplyCase{"ThreeParts", "0,0,10,10;0,0,10,10;1", false},
                      ReplyCase{"FiveParts", "0,0,10,10;0,0,10,10;1;0;0", false},
                      ReplyCase{"ThreeNumbers", "0,0,10;0,0,10,10;1;0", false},
                      ReplyCase{"TrailingComma", "0,0,10,10,;0,0,10,10;1;0", false},
                      ReplyCase{"NotWhole", "0,0,10x,10;0,0,10,10;1;0", false},
                      ReplyCase{"Empty", "", false}),
    CaseName());

TEST(FrameReplies, WrittenAsOuterPageAndFlags) {
    Frame f;
    f.outer = {100, 200, 550, 600};
    f.page = {100, 232, 550, 600};
    f.visible = true;
    EXPECT_EQ(FrameReply(f), "100,200,450,400;100,232,450,368;1;0");
    Partner back;
    ASSERT_TRUE(ParseFrameReply(FrameReply(f), back));
    EXPECT_EQ(back.outer, f.outer);
    EXPECT_EQ(back.page, f.page);
}

struct ThemeCase {
    const char* name;
    const char* key;
    const char* expected;
};

class SafeThemes : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(SafeThemes, OnlyWellFormedKeysPass) { EXPECT_EQ(SafeTheme(GetParam().key), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, SafeThemes,
    ::testing::Values(ThemeCase{"Plain", "ocean", "ocean"}, ThemeCase{"ConflictNamed", "Ocean (2)", "Ocean (2)"},
                      ThemeCase{"Dotted", "a.b-c_d e", "a.b-c_d e"}, ThemeCase{"Empty", "", "brindlewoxcast"},
                      ThemeCase{"Bar", "a|arm:1", "brindlewoxcast"}, ThemeCase{"Quote", "a\"b", "brindlewoxcast"},
                      ThemeCase{"Slash", "../x", "brindlewoxcast"},
                      ThemeCase{"TooLong", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                "brindlewoxcast"}),
    CaseName());

// ---------------------------------------------------------------- this process's own window

namespace {

std::vector<std::string> g_Evals;
std::mutex g_EvalLock;

std::vector<std::string> TakeEvals(bool keep = false) {
    std::lock_guard<std::mutex> lock(g_EvalLock);
    return keep ? g_Evals : std::exchange(g_Evals, {});
}

// This process's window with the coordination running. The peer server is stopped again at once: the table
// calls the handler directly, and other tests' processes must not find this one as a partner.
class OwnWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (window_) return;  // one window for every suite built on this fixture
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        window_ = NewPanelWindow(kX, kY, 300, 200, true);
        ASSERT_TRUE(WaitMapped(GTK_WINDOW(window_)));
        PumpFor(300);
    }
    void SetUp() override {
        DesktopWindowsStart(
            window_, false,
            [](const std::string& s) {
                std::lock_guard<std::mutex> lock(g_EvalLock);
                g_Evals.push_back(s);
            },
            IdleDispatch, [] {});
        OsStopPeerServer();
        g_Dragging = false;
        g_Armed = false;
        g_MasterMoving = false;
        DesktopChildPanels().clear();
        OsShowSnapGlow(nullptr, 0, nullptr, nullptr, 0);
        g_Fx.Drop();
        g_Fx.Approach(snapfx::Guide{});
        PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, 5000);
        DesktopSetSnapAccent("#00FF88;#000000;1");
        TakeEvals();
    }
    // The reply of the handler, asked from another thread while this one runs the GTK loop (as the peer server
    // thread would), and the posted work given time to run.
    static std::string Ask(const std::string& request) {
        auto reply = std::async(std::launch::async, [request] { return HandlePeer(request); });
        PumpUntil([&] { return reply.wait_for(0ms) == std::future_status::ready; });
        std::string text = reply.get();
        PumpFor(30);
        return text;
    }
    static std::string OwnReply() {
        Frame f;
        return OwnFrame(f) ? FrameReply(f) : "none";
    }
    static constexpr int kX = 200, kY = 150;
    static GtkWidget* window_;
};
GtkWidget* OwnWindow::window_ = nullptr;

// What a request did, in a few words; with `keep` the evaluations are left for the next look.
std::string Effect(const SnapFxProbe& before, const std::string& frameBefore, bool keep = false) {
    std::string out;
    SnapFxProbe now = SnapFxProbeNow();
    if (now.slots[0].shown) {
        out += "glow:" + std::to_string(now.slots[0].x) + "," + std::to_string(now.slots[0].y) + "," +
               std::to_string(now.slots[0].w) + "x" + std::to_string(now.slots[0].h) +
               (now.slots[1].shown ? "+1" : "") + " ";
    }
    if (now.timerStarts != before.timerStarts) {
        out += "fx";
        if (g_Fx.State().snapping) out += ":click" + std::to_string(std::lround(g_Fx.State().duration * 1000));
        out += " ";
    }
    Frame f;
    if (OwnFrame(f) && FrameReply(f) != frameBefore) {
        out += "moved:" + std::to_string(f.outer.left) + "," + std::to_string(f.outer.top) + " ";
    }
    for (const std::string& e : TakeEvals(keep)) out += "eval:" + e + " ";
    if (!out.empty()) out.pop_back();
    return out.empty() ? "none" : out;
}

struct PeerCase {
    const char* name;
    const char* request;
    const char* reply;
    const char* effect;
};

class PeerTable : public OwnWindow, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerTable, AnswersAndWork) {
    const PeerCase& c = GetParam();
    const SnapFxProbe before = SnapFxProbeNow();
    const std::string frameBefore = OwnReply();
    EXPECT_EQ(Ask(c.request), c.reply);
    // The work runs on this thread's loop and a snap's click is taken in by the effect's drawing thread: the
    // expected effect is waited for, then a moment more lets a wrong extra one show.
    PumpUntil([&] { return Effect(before, frameBefore, true) == c.effect; }, 2000);
    PumpFor(60);
    EXPECT_EQ(Effect(before, frameBefore), c.effect);
    // Back where it was, for the next case.
    MoveOwnFrame(snap::Point{kX, kY});
    PumpFor(50);
}

INSTANTIATE_TEST_SUITE_P(
    MustAccept, PeerTable,
    ::testing::Values(
        PeerCase{"GlowOneVerticalRedStrip", "glow|16711680|10,20,11,220,1", "", "glow:2,20,16x200"},
        PeerCase{"GlowTwoStrips", "glow|255|10,20,11,220,1|300,400,500,401,0", "", "glow:2,20,16x200+1"},
        PeerCase{"GlowColourBeyond24Bits", "glow|4294967295|10,20,11,220,1", "", "glow:2,20,16x200"},
        PeerCase{"GlowZeroHides", "glow|0", "", "none"},
        PeerCase{"GlowTrailingBarDropped", "glow|0|", "", "none"},
        PeerCase{"ApproachUnitNormal", "fx|a|100|200|1|0|300|12", "", "fx"},
        PeerCase{"ApproachNegativeNormal", "fx|a|100|200|0|-1|300|12", "", "fx"},
        PeerCase{"ClickOfFiveSeconds", "fx|c|100|200|1|0|300|12|5000", "", "fx:click5000"},
        PeerCase{"NumbersReadFromTheStart", "fx|a| +100x|200|1|0|300|12", "", "fx"},
        PeerCase{"NoApproachAnyMore", "fx|0", "", "none"},
        PeerCase{"DockHoverOn", "dockHover|1", "", "eval:if (window.onDockHover) onDockHover(true);"},
        PeerCase{"DockHoverOff", "dockHover|x", "", "eval:if (window.onDockHover) onDockHover(false);"},
        PeerCase{"MoveTo", "moveTo|400|300", "", "moved:400,300"},
        PeerCase{"MoveToPartlyOffKeepsItsGrip", "moveTo|-236|300", "", "moved:-236,300"},
        // Beyond reach the window stops with 64 px of its top band on the 1280 x 1024 screen.
        PeerCase{"MoveToFarLeftKeepsTheGrip", "moveTo|-1000000|300", "", "moved:-236,300"},
        PeerCase{"MoveToFarUpKeepsTheTitle", "moveTo|400|-1000000", "", "moved:400,0"},
        PeerCase{"MoveToFarDownRightKeepsTheTitle", "moveTo|1000000|1000000", "", "moved:1216,992"}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    MustRefuse, PeerTable,
    ::testing::Values(PeerCase{"Empty", "", "", "none"}, PeerCase{"Unknown", "hello|1", "", "none"},
                      PeerCase{"GlowStripOfThreeNumbers", "glow|255|10,20,11", "", "none"},
                      PeerCase{"GlowColourNotANumber", "glow|red|10,20,11,220,1", "", "none"},
                      PeerCase{"GlowNegativeColour", "glow|-1|10,20,11,220,1", "", "none"},
                      PeerCase{"GlowThreeStrips", "glow|255|1,2,3,4,1|1,2,3,4,1|1,2,3,4,1", "", "none"},
                      PeerCase{"GlowStripBeyondLimit", "glow|255|10,20,11,1000001,1", "", "none"},
                      PeerCase{"GlowNoColour", "glow", "", "none"},
                      PeerCase{"ApproachNormalTwo", "fx|a|100|200|2|0|300|12", "", "none"},
                      PeerCase{"ApproachZeroNormal", "fx|a|100|200|0|0|300|12", "", "none"},
                      PeerCase{"ApproachDiagonalNormal", "fx|a|100|200|1|1|300|12", "", "none"},
                      PeerCase{"ApproachNegativeLength", "fx|a|100|200|1|0|-5|12", "", "none"},
                      PeerCase{"ApproachGapBeyond", "fx|a|100|200|1|0|300|100001", "", "none"},
                      PeerCase{"ApproachSevenFields", "fx|a|100|200|1|0|300", "", "none"},
                      PeerCase{"ApproachCoordinateBeyond", "fx|a|1000001|200|1|0|300|12", "", "none"},
                      PeerCase{"ApproachNotANumber", "fx|a|x|200|1|0|300|12", "", "none"},
                      PeerCase{"ClickOverFiveSeconds", "fx|c|100|200|1|0|300|12|5001", "", "none"},
                      PeerCase{"ClickWithoutTime", "fx|c|100|200|1|0|300|12", "", "none"},
                      PeerCase{"FxAlone", "fx", "", "none"},
                      PeerCase{"DockHoverThreeFields", "dockHover|1|1", "", "none"},
                      PeerCase{"MoveToThreeNumbers", "moveTo|1|2|3", "", "none"},
                      PeerCase{"MoveToBeyond", "moveTo|2000000|300", "", "none"},
                      PeerCase{"MoveToBeyond32Bits", "moveTo|4294967296|300", "", "none"},
                      PeerCase{"DockEmptyIdList", "dock|40|", "0", "none"},
                      PeerCase{"TornOffOfAPanelNotShown", "tornOff|panel-x", "0", "none"}),
    CaseName());

TEST_F(OwnWindow, GlowZeroHidesTheStrips) {
    Ask("glow|255|10,20,11,220,1|300,400,500,401,0");
    ASSERT_TRUE(SnapFxProbeNow().slots[1].shown);
    Ask("glow|0");
    EXPECT_FALSE(SnapFxProbeNow().slots[0].shown);
    EXPECT_FALSE(SnapFxProbeNow().slots[1].shown);
}

TEST_F(OwnWindow, AnApproachForAnotherWindowGoesWhenThatWindowStopsRenewingIt) {
    // Renewed every 300 ms, as a dragging window does while its pointer stands still, it stays for two seconds.
    ASSERT_EQ(Ask("fx|a|100|200|1|0|300|12"), "");
    ASSERT_TRUE(PumpUntil([] { return SnapFxProbeNow().timerRunning; }, 5000));
    const auto renewedUntil = Clock::now() + 2s;
    while (Clock::now() < renewedUntil) {
        PumpFor(300);
        EXPECT_TRUE(SnapFxProbeNow().timerRunning) << "dropped while renewed";
        Ask("fx|a|100|200|1|0|300|12");
    }
    // Then its window ends mid-drag and sends nothing more, "fx|0" neither: the approach goes and the frames
    // stop.
    EXPECT_TRUE(PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, 15000)) << "the seam stays for ever";
}

TEST_F(OwnWindow, MoveRequestsAndGlowsWaitWhileDraggingOrArmed) {
    g_Dragging = true;
    const std::string before = OwnReply();
    Ask("moveTo|400|300");
    Ask("glow|255|10,20,11,220,1");
    EXPECT_EQ(OwnReply(), before);
    EXPECT_FALSE(SnapFxProbeNow().slots[0].shown);
    g_Dragging = false;
    g_Armed = true;
    Ask("moveTo|400|300");
    EXPECT_EQ(OwnReply(), before);
    g_Armed = false;
    g_MasterMoving = true;
    Ask("glow|255|10,20,11,220,1");
    EXPECT_FALSE(SnapFxProbeNow().slots[0].shown);
}

// ---------------------------------------------------------------- docking into this window

struct DockCase {
    const char* name;
    const char* request;
    const char* reply;
    const char* panelsAfter;
    const char* eval;
};

class DockTable : public OwnWindow, public ::testing::WithParamInterface<DockCase> {};

// The receiver's own rules, run on the GTK thread as the request's hand-over runs them (who may send a dock is
// CoordinationProcesses.ADockIsTakenOnlyFromTheWindowThatHoldsItsPanels).
TEST_P(DockTable, ReceivesOrRefuses) {
    const DockCase& c = GetParam();
    DesktopChildPanels() = {"panel-spammer", "panel-keys"};
    EXPECT_EQ(ReceivePanels(SplitString(c.request, '|')) ? "1" : "0", std::string(c.reply));
    PumpFor(30);
    std::string ids;
    for (const std::string& id : DesktopChildPanels()) ids += (ids.empty() ? "" : ",") + id;
    EXPECT_EQ(ids, c.panelsAfter);
    const std::vector<std::string> evals = TakeEvals();
    EXPECT_EQ(evals.empty() ? "" : evals.back(), c.eval);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DockTable,
    ::testing::Values(
        DockCase{"DockTwo", "dock|40|panel-a,panel_b", "1", "panel-spammer,panel-keys,panel-a,panel_b",
                 "if (window.dockPanelsHere) dockPanelsHere([\"panel-a\",\"panel_b\"], 40);"},
        DockCase{"DockNegativeHeight", "dock|-12|panel-a", "1", "panel-spammer,panel-keys,panel-a",
                 "if (window.dockPanelsHere) dockPanelsHere([\"panel-a\"], -12);"},
        DockCase{"DockEight", "dock|0|a,b,c,d,e,f,g,h", "1", "panel-spammer,panel-keys,a,b,c,d,e,f,g,h",
                 "if (window.dockPanelsHere) dockPanelsHere([\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\",\"h\"], 0);"},
        DockCase{"DockNine", "dock|0|a,b,c,d,e,f,g,h,i", "0", "panel-spammer,panel-keys", ""},
        DockCase{"DockShownAlready", "dock|0|panel-keys", "0", "panel-spammer,panel-keys", ""},
        DockCase{"DockTwiceInOne", "dock|0|a,a", "0", "panel-spammer,panel-keys", ""},
        DockCase{"DockBadId", "dock|0|a\"b", "0", "panel-spammer,panel-keys", ""},
        DockCase{"DockHeightNotWhole", "dock|4x|a", "0", "panel-spammer,panel-keys", ""},
        DockCase{"DockNoIds", "dock|0", "0", "panel-spammer,panel-keys", ""},
        DockCase{"DockEmptyId", "dock|0|a,,b", "0", "panel-spammer,panel-keys", ""},
        DockCase{"TornOff", "tornOff|panel-keys", "1", "panel-spammer",
                 "if (window.removePanelFromWindow) removePanelFromWindow(\"panel-keys\");"},
        DockCase{"TornOffUnknown", "tornOff|panel-x", "0", "panel-spammer,panel-keys", ""},
        DockCase{"TornOffThreeFields", "tornOff|panel-keys|1", "0", "panel-spammer,panel-keys", ""}),
    CaseName());

TEST_F(OwnWindow, DockIsRefusedWhileDraggingOrArmedAndTheLastPanelStays) {
    DesktopChildPanels() = {"panel-spammer"};
    g_Dragging = true;
    EXPECT_FALSE(ReceivePanels({"dock", "0", "panel-a"}));
    g_Dragging = false;
    g_Armed = true;
    EXPECT_FALSE(ReceivePanels({"dock", "0", "panel-a"}));
    g_Armed = false;
    EXPECT_EQ(Ask("tornOff|panel-spammer"), "0") << "a window's last panel is not torn away";
    EXPECT_EQ(DesktopChildPanels(), std::vector<std::string>{"panel-spammer"});
}

// ---------------------------------------------------------------- the accent

struct AccentCase {
    const char* name;
    const char* text;
    uint32_t accent;
    bool light;
    bool animated;
};

class AccentTable : public OwnWindow, public ::testing::WithParamInterface<AccentCase> {};

TEST_P(AccentTable, Applies) {
    const AccentCase& c = GetParam();
    DesktopSetSnapAccent(c.text);
    EXPECT_EQ(SnapAccent(), c.accent);
    EXPECT_EQ(SnapAnimated(), c.animated);
    snapfx::SceneState& st = const_cast<snapfx::SceneState&>(g_Fx.State());
    std::lock_guard<std::mutex> lock(st.lock);
    EXPECT_EQ(st.styleColour, c.accent) << "the style always reaches the effects";
    EXPECT_EQ(st.styleLight, c.light);
}

// Every case starts from accent #00FF88, a dark page and animation on.
INSTANTIATE_TEST_SUITE_P(
    Table, AccentTable,
    ::testing::Values(AccentCase{"LoneColour", "#3366cc", 0x3366CC, false, true},
                      AccentCase{"RedWhiteOff", "#ff0000;#ffffff;0", 0xFF0000, true, false},
                      AccentCase{"TwoEmptyAndOn", ";;1", 0x00FF88, false, true},
                      AccentCase{"RgbForm", "rgb(1, 2, 3);rgb(200,200,200)", 0x010203, true, true},
                      AccentCase{"JustLightEnough", ";rgb(160,160,160)", 0x00FF88, true, true},
                      AccentCase{"JustTooDark", ";rgb(159,159,159)", 0x00FF88, false, true},
                      AccentCase{"BadColoursKeepTheOld", "red;nope;0", 0x00FF88, false, false},
                      AccentCase{"AnythingButZeroAnimates", "#000;#000;no", 0x000000, false, true},
                      AccentCase{"Empty", "", 0x00FF88, false, true}),
    CaseName());

}  // namespace

// ---------------------------------------------------------------- the moved-to correction

class MovedToCorrection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(MovedToCorrection, ReportsTheTargetForOneSecondUntilTheDesktopAgrees) {
    LinuxWindowUseShellPath(true);
    fake_shell::Script script;
    script.frameX = 100, script.frameY = 100, script.frameW = 300, script.frameH = 200;
    script.applyMoves = false;  // a desktop that is slow to move windows
    fake_shell::Install(script);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(window);
    ASSERT_TRUE(WaitMapped(GTK_WINDOW(window)));
    // The window process as the main process would start it, without its peer server (see OwnWindow).
    DesktopWindowsStart(window, false, {}, IdleDispatch, {});
    OsStopPeerServer();

    auto origin = [] {
        Frame f;
        EXPECT_TRUE(OwnFrame(f));
        return std::to_string(f.outer.left) + "," + std::to_string(f.outer.top) + " page " +
               std::to_string(f.page.left) + "," + std::to_string(f.page.top);
    };
    const std::string stayed = origin();
    EXPECT_EQ(stayed.substr(0, 7), "100,100");
    const auto sent = Clock::now();
    MoveOwnFrame(snap::Point{500, 400});
    EXPECT_EQ(origin().substr(0, 7), "500,400") << "the desktop still says 100,100";
    EXPECT_TRUE(origin().find(" page 500,") != std::string::npos) << "the page moves with the frame";
    PumpUntil([&] { return Clock::now() - sent > 600ms; });
    EXPECT_EQ(origin().substr(0, 7), "500,400");
    PumpUntil([&] { return Clock::now() - sent > 1100ms; });
    EXPECT_EQ(origin(), stayed) << "after a second the desktop's answer counts again";

    // A desktop that agrees ends the correction at once: a later move of its own is reported as it is.
    fake_shell::Current().applyMoves = true;
    MoveOwnFrame(snap::Point{300, 250});
    PumpUntil([] { return fake_shell::Current().frameX == 300; }, 3000);
    EXPECT_EQ(origin().substr(0, 7), "300,250");
    fake_shell::Current().frameX = 700;
    fake_shell::Current().frameY = 20;
    EXPECT_EQ(origin().substr(0, 6), "700,20");

    gtk_widget_destroy(window);
    LinuxWindowUseShellPath(false);
}

// ---------------------------------------------------------------- between processes

namespace {

// This test process as the sender of a dock: its peer server answers "panels" with the panels it says it holds.
class HeldPanels {
public:
    explicit HeldPanels(const std::string& ids) {
        OsStopPeerServer();
        started_ = OsStartPeerServer([ids](const std::string& r) { return r == "panels" ? ids : std::string(); });
    }
    ~HeldPanels() { OsStopPeerServer(); }
    bool Started() const { return started_; }

private:
    bool started_ = false;
};

int CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The requests a recording peer logged so far, after reading what it printed meanwhile.
int Logged(Child& recorder, const std::string& request) {
    recorder.Line("\x01", 20ms);  // reads its output; no line is \x01
    return CountOf(Requests(recorder.process->Output()), request);
}

}  // namespace

// ---------------------------------------------------------------- adoption of surviving panels

// Another process of the program: asks the window BWC_PID "adopt|<BWC_NAME>" ("self": its own pid) and prints
// "REPLY:<reply>".
BWC_FRESH_TEST(CoordChild, AskAdopt) {
    const std::string name = EnvOr("BWC_NAME") == "self" ? std::to_string(::getpid()) : EnvOr("BWC_NAME");
    std::string reply;
    PeerRequest(std::atoi(EnvOr("BWC_PID").c_str()), "adopt|" + name, &reply, ScaledMs(2000));
    Say("REPLY:" + reply);
}

// A process of the program whose peer socket trickles its answer to "adopt" (ipc_test::TrickleAnswerOnce); the
// frame questions of the windows' snap checks are closed unanswered.
BWC_FRESH_TEST(CoordChild, TrickleAnswer) {
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    Say("BYTES:" + std::to_string(ipc_test::TrickleAnswerOnce(path, "adopt|")));
}

namespace {

// The environment of a window child of a kind: "spare" (a panel window with no panel), "main" (a main window),
// "armed" (a tear-off of "panel-a" not yet shown), or else a panel window showing the panels the kind lists.
EnvList WindowOfKind(const std::string& kind) {
    const bool noPanels = kind == "spare" || kind == "main";
    return {{"BWC_PANELS", noPanels ? "" : kind == "armed" ? "panel-a" : kind},
            {"BWC_NO_VIEW", "1"},
            {"BWC_MASTER", kind == "main" ? "1" : "0"},
            {"BWC_ARMED", kind == "armed" ? "1" : "0"}};
}

}  // namespace

// A panel window works only for the process that asks, and only when that is the main process it works for or
// that one has ended. Its main process here is this test process, its parent; the other process is another
// copy of the program. A window with no panel to give (a spare, the main window) says so to the process it would
// work for, which then asks it no more; to anyone else it answers nothing, as a dropped reading does, and so does
// a tear-off not yet shown, which is asked again until it shows its panel or ends.
struct AdoptCase {
    const char* name;
    const char* window;  // a kind of WindowOfKind
    bool askedByMain;  // else asked by the other process
    const char* named;  // "main", "other" or "asker"
    const char* reply;
};

class AdoptionAnswers : public ::testing::TestWithParam<AdoptCase> {};

TEST_P(AdoptionAnswers, OnlyTheAskingMainProcessIsTaken) {
    const AdoptCase& c = GetParam();
    Child panel("Window", WindowOfKind(c.window));
    ASSERT_TRUE(panel.Ready()) << panel.process->Output();
    Child other("Recorder", {});
    ASSERT_TRUE(other.Ready()) << other.process->Output();
    const std::string main = std::to_string(::getpid());
    std::string reply;
    if (c.askedByMain) {
        const std::string named = std::string(c.named) == "other" ? std::to_string(other.Pid()) : main;
        ASSERT_TRUE(PeerRequest(panel.Pid(), "adopt|" + named, &reply, ScaledMs(2000)));
    } else {
        const std::string named = std::string(c.named) == "main" ? main : "self";
        FreshProcess asker("CoordChild.AskAdopt", {{"BWC_PID", std::to_string(panel.Pid())}, {"BWC_NAME", named}});
        ASSERT_EQ(asker.Wait(), 0) << asker.Output();
        const std::vector<std::string> lines = LinesStartingWith(asker.Output(), "REPLY:");
        ASSERT_EQ(lines.size(), 1u) << asker.Output();
        reply = lines[0];
    }
    EXPECT_EQ(reply, c.reply);
    other.Finish();
    panel.Finish();
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdoptionAnswers,
    ::testing::Values(AdoptCase{"TheMainProcessNamingItself", "panel-a", true, "main", "panels|panel-a"},
                      AdoptCase{"TheMainProcessNamingAnother", "panel-a", true, "other", ""},
                      AdoptCase{"AnotherNamingTheMainProcess", "panel-a", false, "main", ""},
                      // Itself the asker, but the panel's main process is alive: the panel is not for the taking.
                      AdoptCase{"AnotherNamingItself", "panel-a", false, "asker", ""},
                      AdoptCase{"ASpareAskedByItsMainProcess", "spare", true, "main", "none"},
                      AdoptCase{"ASpareAskedForAnother", "spare", true, "other", ""},
                      // Its main process lives and may yet hand it a panel, then end: asked again, it may give it.
                      AdoptCase{"ASpareAskedByAnother", "spare", false, "asker", ""},
                      AdoptCase{"AMainWindowAskedByAnother", "main", false, "asker", "none"},
                      AdoptCase{"AMainWindowAskedForAnother", "main", false, "main", ""},
                      AdoptCase{"ATearOffNotYetShown", "armed", true, "main", ""}),
    CaseName());

// A window that trickles its answer to "adopt" holds up neither the panels of the other windows nor the end: the
// panel is taken over while the trickle goes on, and stopping the adoption waits for no window.
TEST(CoordinationProcesses, ATricklingWindowHoldsUpNeitherTheAdoptionNorItsEnd) {
    Child trickler("TrickleAnswer", {});
    ASSERT_TRUE(trickler.Ready()) << trickler.process->Output();
    Child panel("Window", {{"BWC_PANELS", "panel-a"}, {"BWC_NO_VIEW", "1"}});
    ASSERT_TRUE(panel.Ready()) << panel.process->Output();
    g_AppRunning.store(true);
    DesktopAdoptSurvivingPanels();
    EXPECT_TRUE(trickler.Line("ASKED")) << trickler.process->Output();
    auto adopted = [] {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        return g_ActiveChildProcesses.count("panel-a") == 1;
    };
    EXPECT_TRUE(PollUntil(adopted, 20s));
    DesktopStopAdoption();
    EXPECT_TRUE(adopted());
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        EXPECT_EQ(g_ActiveChildProcesses["panel-a"], panel.Pid());
        g_ActiveChildProcesses.clear();
    }
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        g_Unadopted.clear();
    }
    ASSERT_EQ(trickler.process->Wait(20s), 0) << trickler.process->Output();
    // At 300 ms a byte the trickle lasts 30 s: cut off within the adoption's second it sends a few bytes (a
    // busy machine may stretch that, never to 20).
    const std::vector<std::string> bytes = LinesStartingWith(trickler.process->Output(), "BYTES:");
    ASSERT_EQ(bytes.size(), 1u) << trickler.process->Output();
    EXPECT_LT(std::stoi(bytes[0]), 20) << trickler.process->Output();
    panel.Finish();
}

// A process of the program that floods the peer socket of the window BWC_PID with silent connections
// (ipc_test::FloodSilently: BWC_KEPT held open, BWC_CHURNED re-opened in a loop) until it is stopped.
BWC_FRESH_TEST(CoordChild, Flood) {
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), std::atoi(EnvOr("BWC_PID").c_str()));
    ipc_test::FloodSilently(path, std::atoi(EnvOr("BWC_KEPT", "0").c_str()),
                            std::atoi(EnvOr("BWC_CHURNED", "0").c_str()), EnvOr("BWC_CTL") + "/stop");
}

namespace {

// Whether the table of this process lists `panel` as shown by `pid`.
bool Lists(const std::string& panel, int32_t pid) {
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    const auto entry = g_ActiveChildProcesses.find(panel);
    return entry != g_ActiveChildProcesses.end() && entry->second == pid;
}

// Ends the adoption and every process the table and the parked list hold, as the main process's shutdown does,
// and empties them.
void EndAsTheMainProcessDoes() {
    DesktopStopAdoption();
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        for (const auto& [panel, pid] : g_ActiveChildProcesses) OsSignalChild(pid, SIGTERM);
        g_ActiveChildProcesses.clear();
    }
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    for (const int32_t pid : g_Unadopted) OsSignalChild(pid, SIGTERM);
    g_Unadopted.clear();
}

}  // namespace

// A process of the program with no peer server of its own, as the timeline editor is; runs until its stop file.
BWC_FRESH_TEST(CoordChild, NoPeerServer) {
    Say("READY");
    while (!fs::exists(EnvOr("BWC_CTL") + "/stop")) std::this_thread::sleep_for(5ms);
}

// The adoption asks until every window has answered for good. Windows that have no panel to give and say so (a
// spare, another main window) are asked once, and so is a peer socket file that nothing listens on, left behind
// by a killed window whose pid a process of the program without a peer server (an editor) now has: with nothing
// left to ask, the asking thread ends instead of waking every half minute for as long as the main process runs.
// A panel beside them is still listed.
struct AdoptionEndCase {
    const char* name;
    std::vector<std::string> windows;  // "stale" or a kind of WindowOfKind
};

class AdoptionEnds : public ::testing::TestWithParam<AdoptionEndCase> {};

TEST_P(AdoptionEnds, WhenNoWindowIsLeftToAsk) {
    std::vector<std::unique_ptr<Child>> windows;
    std::vector<std::string> staleSockets;
    for (const std::string& kind : GetParam().windows) {
        if (kind == "stale") {
            windows.push_back(std::make_unique<Child>("NoPeerServer", EnvList{}));
        } else {
            windows.push_back(std::make_unique<Child>("Window", WindowOfKind(kind)));
        }
        ASSERT_TRUE(windows.back()->Ready()) << windows.back()->process->Output();
        if (kind == "stale") {
            // Bound and never listened on: what a window killed before its end leaves.
            staleSockets.push_back(IpcPeerSocketPath(OsDataDir(), ::getuid(), windows.back()->Pid()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", staleSockets.back().c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
            ::close(fd);
        }
    }
    g_AppRunning.store(true);
    DesktopAdoptSurvivingPanels();
    EXPECT_TRUE(PollUntil([] { return !DesktopAdoptionAsking(); }, 20s)) << "the adoption still asks";
    for (size_t i = 0; i < windows.size(); ++i) {
        const std::string& kind = GetParam().windows[i];
        if (kind != "spare" && kind != "main" && kind != "stale") {
            EXPECT_TRUE(Lists(kind, windows[i]->Pid()));
        }
    }
    DesktopStopAdoption();
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses.clear();
    }
    for (auto& window : windows) window->Finish();
    for (const std::string& path : staleSockets) ::unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdoptionEnds,
    ::testing::Values(AdoptionEndCase{"ASpare", {"spare"}}, AdoptionEndCase{"AnotherMainWindow", {"main"}},
                      AdoptionEndCase{"AStaleSocketOfAProcessWithoutOne", {"stale"}},
                      AdoptionEndCase{"AllOfThemBesideAPanel", {"spare", "main", "stale", "panel-a"}}),
    CaseName());

// A window that answers "adopt" with nothing, as a window of an older copy of the program with no panel does and
// as a flooded window's dropped reading looks, is asked again, and the asking goes on.
TEST(CoordinationProcesses, AWindowThatAnswersNothingIsAskedAgain) {
    Child recorder("Recorder", {});
    ASSERT_TRUE(recorder.Ready()) << recorder.process->Output();
    g_AppRunning.store(true);
    DesktopAdoptSurvivingPanels();
    const std::string asked = "adopt|" + std::to_string(::getpid());
    EXPECT_TRUE(PollUntil([&] { return Logged(recorder, asked) >= 2; }, 20s)) << recorder.process->Output();
    EXPECT_TRUE(DesktopAdoptionAsking());
    DesktopStopAdoption();
    EXPECT_FALSE(DesktopAdoptionAsking());
    recorder.Finish();
}

// A panel window whose peer socket another process of the program floods with silent connections, held open or
// re-opened in a loop, is still taken over, every time it is asked, and ends with the process that took it.
struct FloodedAdoptionCase {
    const char* name;
    int kept;
    int churned;
};

class FloodedAdoption : public ::testing::TestWithParam<FloodedAdoptionCase> {};

TEST_P(FloodedAdoption, ThePanelIsListedEveryTimeAndEndsWithTheMainProcess) {
    constexpr int kTries = 5;
    Child panel("Window", {{"BWC_PANELS", "panel-a"}, {"BWC_NO_VIEW", "1"}});
    ASSERT_TRUE(panel.Ready()) << panel.process->Output();
    Child flood("Flood", {{"BWC_PID", std::to_string(panel.Pid())},
                          {"BWC_KEPT", std::to_string(GetParam().kept)},
                          {"BWC_CHURNED", std::to_string(GetParam().churned)}});
    ASSERT_TRUE(flood.Line("FLOODING", ScaledLimit(30s))) << flood.process->Output();
    g_AppRunning.store(true);
    int listed = 0;
    for (int i = 0; i < kTries; ++i) {
        DesktopAdoptSurvivingPanels();
        if (PollUntil([&] { return Lists("panel-a", panel.Pid()); }, 20s)) ++listed;
        if (i + 1 < kTries) {
            DesktopStopAdoption();
            std::lock_guard<std::mutex> lock(g_ChildrenMutex);
            g_ActiveChildProcesses.clear();
        }
    }
    EXPECT_EQ(listed, kTries);
    EndAsTheMainProcessDoes();
    EXPECT_EQ(panel.process->Wait(20s), 128 + SIGTERM) << "the panel ran on: " << panel.process->Output();
    flood.Finish();
}

INSTANTIATE_TEST_SUITE_P(Table, FloodedAdoption,
                         ::testing::Values(FloodedAdoptionCase{"FiveHundredHeld", 500, 0},
                                           FloodedAdoptionCase{"FiveHundredReopened", 0, 500}),
                         CaseName());

// A window of the program that answers "adopt" as a panel window showing "panel-a" does (to the asker naming
// itself only) and takes "adopted" from it, printing "TOLD", but that cannot be reached at the first asking, as
// BWC_FIRST says: "unread" closes the first connection without reading it, "unanswered" reads the request and
// closes without an answer (both as a flooded window's server gives a reading up), "full" keeps its listening
// backlog full for a few seconds before it takes any connection. Prints "MISSED" once the first asking has been
// missed; runs until SIGTERM or its stop file.
BWC_FRESH_TEST(CoordChild, HardToReach) {
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    const int listener = ipc_test::ListenRaw(path, 1);
    ASSERT_GE(listener, 0);
    const std::string first = EnvOr("BWC_FIRST");
    std::vector<int> fillers;
    if (first == "full") fillers = ipc_test::FillBacklog(path);
    Say("READY");
    if (first == "full") {
        // Longer than the first asking waits for room, however the time scale stretches it.
        std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(2500)));
        Say("MISSED");
        for (const int fd : fillers) ::close(fd);
    }
    bool missed = first == "full";
    const std::string stop = EnvOr("BWC_CTL") + "/stop";
    ::fcntl(listener, F_SETFL, O_NONBLOCK);
    while (!fs::exists(stop)) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!missed && first == "unread") {
            ::close(fd);
            missed = true;
            Say("MISSED");
            continue;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
        std::string request;
        char buf[512];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) request.append(buf, static_cast<size_t>(n));
        const std::string asker = std::to_string(cred.pid);
        std::string reply;
        if (!missed && first == "unanswered") {
            missed = true;
            Say("MISSED");
        } else if (request == "adopt|" + asker) {
            reply = "panels|panel-a";
        } else if (request == "adopted|" + asker) {
            reply = "1";
            Say("TOLD");
        }
        if (!reply.empty()) ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    ::unlink(path.c_str());
}

// A window the adoption could not reach at its first asking is asked again, listed and told, and ends with the
// process that took it over.
struct HardToReachCase {
    const char* name;
    const char* first;
};

class AdoptionAsksAgain : public ::testing::TestWithParam<HardToReachCase> {};

TEST_P(AdoptionAsksAgain, AWindowMissedAtFirstIsListedAndEndsWithTheMainProcess) {
    Child window("HardToReach", {{"BWC_FIRST", GetParam().first}});
    ASSERT_TRUE(window.Ready()) << window.process->Output();
    g_AppRunning.store(true);
    DesktopAdoptSurvivingPanels();
    ASSERT_TRUE(window.Line("MISSED", ScaledLimit(20s))) << window.process->Output();
    EXPECT_TRUE(PollUntil([&] { return Lists("panel-a", window.Pid()); }, 20s)) << window.process->Output();
    EXPECT_TRUE(window.Line("TOLD", ScaledLimit(20s))) << window.process->Output();
    EndAsTheMainProcessDoes();
    EXPECT_EQ(window.process->Wait(20s), 128 + SIGTERM) << "the window ran on: " << window.process->Output();
}

INSTANTIATE_TEST_SUITE_P(Table, AdoptionAsksAgain,
                         ::testing::Values(HardToReachCase{"ClosedUnread", "unread"},
                                           HardToReachCase{"ClosedUnanswered", "unanswered"},
                                           HardToReachCase{"BacklogFullAtFirst", "full"}),
                         CaseName());

TEST(CoordinationProcesses, FrameIsAnsweredFromAFrameKeptCurrentWithoutItsGtkThread) {
    Child w("Window", {{"BWC_X", "100"}, {"BWC_Y", "100"}, {"BWC_W", "300"}, {"BWC_H", "200"}});
    ASSERT_TRUE(w.Ready()) << w.process->Output();
    std::string fresh;
    ASSERT_TRUE(PeerRequest(w.Pid(), "frame", &fresh, ScaledMs(2000)));
    Partner p;
    ASSERT_TRUE(ParseFrameReply(fresh, p)) << fresh;
    EXPECT_EQ(p.outer.right - p.outer.left, 300);
    EXPECT_TRUE(p.visible);
    EXPECT_FALSE(p.master);

    // Moved as the desktop moves a window: no snap check, nobody asking. Its own events keep its answer current,
    // so a partner asking while its GTK thread is stuck gets where it is now.
    w.Control("wmmove", "400 350");
    std::vector<std::string> where;
    ASSERT_TRUE(PumpUntil([&] {
        w.Line("\x01", 20ms);
        return !(where = LinesStartingWith(w.process->Output(), "WMMOVED:")).empty();
    }, 10000)) << w.process->Output();
    const std::string now = where.front();
    Partner there;
    ASSERT_TRUE(ParseFrameReply(now, there)) << now;
    ASSERT_NE(there.outer, p.outer) << "the desktop did not move it";
    w.Block();
    ASSERT_TRUE(w.Line("BLOCKED"));
    std::string moved;
    ASSERT_TRUE(PeerRequest(w.Pid(), "frame", &moved, 2000));
    EXPECT_EQ(moved, now);
    // Nor does any answer wait for that thread: forty in a row come well within one generous limit, where each
    // waiting 150 ms for the window would take six seconds.
    const auto asked = Clock::now();
    int answered = 0;
    for (int i = 0; i < 40 && Clock::now() - asked < ScaledLimit(3s); ++i) {
        std::string reply;
        if (PeerRequest(w.Pid(), "frame", &reply, ScaledMs(2000)) && reply == moved) ++answered;
    }
    EXPECT_EQ(answered, 40);
    w.Unblock();
    w.Finish();

    // Stuck before it ever knew its frame: the initial reply, which a partner leaves out.
    Child never("Window", {{"BWC_BLOCK_AT_START", "1"}});
    ASSERT_TRUE(never.Ready());
    std::string first;
    ASSERT_TRUE(PeerRequest(never.Pid(), "frame", &first, ScaledMs(2000)));
    EXPECT_EQ(first, "0,0,0,0;0,0,0,0;0;0");
    for (const Partner& q : QueryPartners()) EXPECT_NE(q.pid, never.Pid());
    never.Finish();
}

TEST(CoordinationProcesses, AFrameIsAnsweredWhileADockWaitsForItsWindow) {
    HeldPanels held("panel-z");
    ASSERT_TRUE(held.Started());
    Child w("Window", {{"BWC_PANELS", "panel-a"}});
    ASSERT_TRUE(w.Ready()) << w.process->Output();
    w.Block();
    ASSERT_TRUE(w.Line("BLOCKED"));
    // The dock holds its connection for 1.5 s while the stuck window does not take it; a partner's "frame" asked
    // meanwhile is answered first.
    std::atomic<int> order{0};
    int dockDone = 0, frameDone = 0;
    std::string dockReply, frameReply;
    std::thread dock([&] {
        PeerRequest(w.Pid(), "dock|0|panel-z", &dockReply, 4000);
        dockDone = ++order;
    });
    std::this_thread::sleep_for(200ms);  // the dock is being served
    const bool framed = PeerRequest(w.Pid(), "frame", &frameReply, 4000);
    frameDone = ++order;
    dock.join();
    EXPECT_TRUE(framed);
    EXPECT_EQ(frameDone, 1) << "the frame waited behind the dock";
    EXPECT_EQ(dockDone, 2);
    EXPECT_EQ(dockReply, "0");
    w.Unblock();
    w.Finish();
}

TEST(CoordinationProcesses, DockIntoAStuckWindowAnswersZeroAndNeverHappensLater) {
    std::mutex lock;
    std::vector<std::string> commands;
    ASSERT_TRUE(OsStartIpcServer([&](const std::string& c, const std::string& p) {
        // The desktop's focus and pointer moves, not the dock's commands.
        if (c == "windowFocus" || c == "windowPointer") return;
        std::lock_guard<std::mutex> l(lock);
        commands.push_back(c + "|" + p);
    }));
    HeldPanels held("panel-b,panel-c,panel-d");
    ASSERT_TRUE(held.Started());
    Child w("Window", {{"BWC_PANELS", "panel-a"}});
    ASSERT_TRUE(w.Ready()) << w.process->Output();

    std::string reply;
    ASSERT_TRUE(PeerRequest(w.Pid(), "dock|40|panel-b,panel-c", &reply, ScaledMs(2000)));
    EXPECT_EQ(reply, "1");
    ASSERT_TRUE(w.Line("EVAL:if (window.dockPanelsHere) dockPanelsHere([\"panel-b\",\"panel-c\"], 40);"));
    const std::string pid = std::to_string(w.Pid());
    PumpUntil([&] {
        std::lock_guard<std::mutex> l(lock);
        return commands.size() >= 2;
    }, 5000);
    {
        std::lock_guard<std::mutex> l(lock);
        EXPECT_EQ(commands, (std::vector<std::string>{"panelMoved|panel-b|" + pid, "panelMoved|panel-c|" + pid}));
    }

    w.Block();
    ASSERT_TRUE(w.Line("BLOCKED"));
    const auto asked = Clock::now();
    // The window's own 1.5 s wait for its blocked GTK thread, and room for a loaded machine that still ends before
    // this request would give up.
    ASSERT_TRUE(PeerRequest(w.Pid(), "dock|10|panel-d", &reply, 1500 + ScaledMs(1500)));
    const auto took = Clock::now() - asked;
    EXPECT_EQ(reply, "0");
    EXPECT_GE(took, 1450ms);  // the window gave its GTK thread the whole wait before it said no
    w.Unblock();
    ASSERT_TRUE(w.Line("UNBLOCKED"));
    std::this_thread::sleep_for(200ms);  // the abandoned work runs now, and must do nothing
    const std::string out = w.Finish();
    EXPECT_EQ(LinesStartingWith(out, "PANELS:"), std::vector<std::string>{"panel-a,panel-b,panel-c"});
    EXPECT_EQ(out.find("panel-d"), std::string::npos) << out;
    OsStopIpcServer();
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(commands.size(), 2u);
}

TEST(CoordinationProcesses, ADockThatTheWindowHasBegunToTakeIsAnsweredWithWhatHappened) {
    HeldPanels held("panel-b");
    ASSERT_TRUE(held.Started());
    Child w("Window", {{"BWC_PANELS", "panel-a"}});
    ASSERT_TRUE(w.Ready()) << w.process->Output();
    // Its own first check has reached its page.
    ASSERT_TRUE(w.Line("EVAL:if (window.setCanvasFrame) setCanvasFrame(\"\");")) << w.process->Output();
    // The window takes the panels but its page is slow to hear of it: the answer, due after 1.5 s, waits for the
    // outcome instead of saying "0" about panels the window now shows.
    w.Control("blockeval");
    std::string reply;
    std::thread dock([&] { PeerRequest(w.Pid(), "dock|40|panel-b", &reply, 6000); });
    ASSERT_TRUE(w.Line("EVAL-HELD"));
    std::this_thread::sleep_for(2s);  // past the 1.5 s the requester's answer is due
    fs::remove(w.ctl.path + "/blockeval");
    dock.join();
    EXPECT_EQ(reply, "1");
    EXPECT_EQ(LinesStartingWith(w.Finish(), "PANELS:"), std::vector<std::string>{"panel-a,panel-b"});
}

TEST(CoordinationProcesses, ADockIsTakenOnlyFromTheWindowThatHoldsItsPanels) {
    Child w("Window", {{"BWC_PANELS", "panel-a"}});
    ASSERT_TRUE(w.Ready()) << w.process->Output();
    std::string reply;
    {
        HeldPanels held("panel-b");
        ASSERT_TRUE(held.Started());
        ASSERT_TRUE(PeerRequest(w.Pid(), "dock|0|panel-c", &reply, 3000));
        EXPECT_EQ(reply, "0") << "a panel the sender does not show";
        ASSERT_TRUE(PeerRequest(w.Pid(), "dock|0|panel-b,panel-c", &reply, 3000));
        EXPECT_EQ(reply, "0") << "one of them it does not show";
        ASSERT_TRUE(PeerRequest(w.Pid(), "dock|0|panel-b", &reply, 3000));
        EXPECT_EQ(reply, "1");
    }
    // A sender with no peer socket of its own to say what it holds.
    ASSERT_TRUE(PeerRequest(w.Pid(), "dock|0|panel-d", &reply, 3000));
    EXPECT_EQ(reply, "0");
    EXPECT_EQ(LinesStartingWith(w.Finish(), "PANELS:"), std::vector<std::string>{"panel-a,panel-b"});
}

TEST(CoordinationProcesses, AMoveFromAPeerLeavesTheMainWindowsTitleBarOnTheScreen) {
    Child m("Window", {{"BWC_MASTER", "1"}, {"BWC_X", "100"}, {"BWC_Y", "100"}, {"BWC_W", "420"}, {"BWC_H", "560"}});
    ASSERT_TRUE(m.Ready()) << m.process->Output();
    Partner before;
    std::string reply;
    ASSERT_TRUE(PeerRequest(m.Pid(), "frame", &reply, 2000));
    ASSERT_TRUE(ParseFrameReply(reply, before)) << reply;
    const int32_t width = before.outer.right - before.outer.left;
    // Its title bar (above its page) wholly on the 1280 x 1024 screen, and at least 64 px of it across (the
    // desktop may keep more on screen than asked).
    Partner after;
    auto titleOnScreen = [&] {
        return PeerRequest(m.Pid(), "frame", &reply, 2000) && ParseFrameReply(reply, after) &&
               after.outer.top >= 0 && after.page.top <= 1024 && after.outer.right >= 64 &&
               after.outer.left <= 1280 - 64;
    };
    ASSERT_TRUE(PeerRequest(m.Pid(), "moveTo|-1000000|-1000000", nullptr, 2000));
    // Past the second for which a window reports where it was sent: what the desktop says counts.
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(PumpUntil(titleOnScreen, 10000)) << reply;
    EXPECT_LT(after.outer.left, 0) << "moved as far as the rule allows: " << reply;
    EXPECT_EQ(after.outer.right - after.outer.left, width);
    EXPECT_GT(after.page.top, after.outer.top) << "a decorated window: its title bar lies above its page";
    ASSERT_TRUE(PeerRequest(m.Pid(), "moveTo|1000000|1000000", nullptr, 2000));
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(PumpUntil(titleOnScreen, 10000)) << reply;
    EXPECT_GT(after.outer.right, 1280) << reply;
    m.Finish();
}

TEST(CoordinationProcesses, SnapChecksAskThePartnersWhileTheGtkThreadIsBusy) {
    Child r("Recorder", {{"BWC_FRAME", "1000,700,100,100;1000,700,100,100;1;0"}});
    ASSERT_TRUE(r.Ready());
    Child w("Window", {{"BWC_X", "100"}, {"BWC_Y", "100"}});
    ASSERT_TRUE(w.Ready()) << w.process->Output();
    ASSERT_TRUE(r.Line("REQ:frame")) << "the window's own check at its start";
    w.Block();
    ASSERT_TRUE(w.Line("BLOCKED"));
    const int asked = Logged(r, "frame");
    ASSERT_TRUE(PeerRequest(w.Pid(), "snapCheck", nullptr, 2000));
    EXPECT_TRUE(PumpUntil([&] {
        return Logged(r, "frame") > asked;
    }, 10000)) << "the stuck window asked nobody";
    w.Unblock();
    w.Finish();
    r.Finish();
}

TEST(CoordinationProcesses, SnapChecksAskedForTogetherRunAtMostTwice) {
    // Every partner answer takes 300 ms, so one check lasts that long; twenty checks asked for meanwhile wait as
    // one.
    Child r("Recorder", {{"BWC_FRAME", "1000,700,100,100;1000,700,100,100;1;0"}});
    ASSERT_TRUE(r.Ready());
    Child w("Window", {{"BWC_X", "100"}, {"BWC_Y", "100"}});
    ASSERT_TRUE(w.Ready()) << w.process->Output();
    ASSERT_TRUE(r.Line("REQ:frame"));
    r.Control("slowframes", "300");
    const Child::Counts start = w.ReadCounts();
    const int asked = Logged(r, "frame");
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(PeerRequest(w.Pid(), "snapCheck", nullptr, 2000));
    // Quiet: the applied checks stop changing.
    Child::Counts last = w.ReadCounts(), now;
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(700ms);
        now = w.ReadCounts();
        if (now == last) break;
        last = now;
    }
    const int frames = Logged(r, "frame") - asked;
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 3) << "each check asked for separately";
    EXPECT_LE(now.checks - start.checks, 3);
    EXPECT_EQ(now.sent, start.sent) << "checks another window asked for tell nobody";
    w.Finish();
    r.Finish();
}

TEST(CoordinationProcesses, ALatePartnerIsUnknownNotGone) {
    Child w("Window", {{"BWC_X", "100"}, {"BWC_Y", "100"}, {"BWC_W", "300"}, {"BWC_H", "200"}});
    ASSERT_TRUE(w.Ready()) << w.process->Output();
    std::string reply;
    ASSERT_TRUE(PeerRequest(w.Pid(), "frame", &reply, 2000));
    Partner pw;
    ASSERT_TRUE(ParseFrameReply(reply, pw)) << reply;
    // A partner on the window's right edge.
    const std::string right = std::to_string(pw.outer.right) + "," + std::to_string(pw.outer.top) + ",200,200";
    Child r("Recorder", {{"BWC_FRAME", right + ";" + right + ";1;0"}});
    ASSERT_TRUE(r.Ready());
    w.MoveTo(pw.outer.left, pw.outer.top);  // checks again, in place
    ASSERT_TRUE(w.Line("CORNERS:square")) << w.process->Output();
    ASSERT_TRUE(r.Line("REQ:snapCheck")) << "told of its new neighbour";
    // Now the partner answers after the 400 ms a window waits: it is late, not gone.
    r.Control("slowframes", "700");
    const int frames = Logged(r, "frame");
    const Child::Counts before = w.ReadCounts();
    w.MoveTo(pw.outer.left, pw.outer.top);
    ASSERT_TRUE(w.Line("MOVED"));
    EXPECT_TRUE(PumpUntil([&] {
        return Logged(r, "frame") > frames && w.ReadCounts().checks > before.checks;
    }, 20000));
    std::this_thread::sleep_for(300ms);
    const std::string out = w.Finish();
    EXPECT_EQ(LinesStartingWith(out, "CORNERS:"), std::vector<std::string>{"square"}) << out;
    EXPECT_EQ(CountOf(Requests(r.Finish()), "snapCheck"), 1) << "no wave for a slow answer";
}

TEST(CoordinationProcesses, AChainOfSevenSettlesWithAtMostTwoNoticesPerWindow) {
    // Six windows edge to edge, settled; the seventh joins at the left end and checks. Windows without web views:
    // page and frame are one.
    constexpr int kX = 300, kY = 300, kW = 120, kH = 100;
    std::vector<std::unique_ptr<Child>> row;
    row.reserve(6);
    for (int i = 0; i < 6; ++i) {
        row.push_back(std::make_unique<Child>(
            "Window", EnvList{{"BWC_X", std::to_string(kX + i * kW)}, {"BWC_Y", std::to_string(kY)},
                              {"BWC_W", std::to_string(kW)}, {"BWC_H", std::to_string(kH)}, {"BWC_NO_VIEW", "1"}}));
    }
    for (auto& c : row) ASSERT_TRUE(c->Ready()) << c->process->Output();
    for (auto& c : row) ASSERT_TRUE(c->Line("CORNERS:square", ScaledLimit(20s))) << c->process->Output();
    auto joiner = std::make_unique<Child>(
        "Window", EnvList{{"BWC_X", "20"}, {"BWC_Y", "700"}, {"BWC_W", std::to_string(kW)},
                          {"BWC_H", std::to_string(kH)}, {"BWC_NO_VIEW", "1"}});
    ASSERT_TRUE(joiner->Ready()) << joiner->process->Output();
    std::vector<Child*> all;
    all.reserve(row.size() + 1);
    for (auto& c : row) all.push_back(c.get());
    all.push_back(joiner.get());
    auto totals = [&] {
        Child::Counts t{0, 0, 0};
        for (Child* c : all) {
            const Child::Counts one = c->ReadCounts();
            t.made += one.made, t.sent += one.sent, t.checks += one.checks;
        }
        return t;
    };
    // Settled: the counts stop changing for a while, a longer one on a machine whose tests are stretched.
    auto settled = [&] {
        Child::Counts last = totals();
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(ScaledLimit(700ms));
            const Child::Counts now = totals();
            if (now == last) break;
            last = now;
        }
        return last;
    };
    const Child::Counts before = settled();
    joiner->MoveTo(kX - kW, kY);
    ASSERT_TRUE(joiner->Line("CORNERS:square")) << joiner->process->Output();
    // Every member's page hears that the group's canvas now starts at the joiner's page.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(row[static_cast<size_t>(i)]->Line("EVAL:if (window.setCanvasFrame) setCanvasFrame(\"" +
                                                      std::to_string((i + 1) * kW) + ",0," + std::to_string(kW) +
                                                      "," + std::to_string(kH) + "\");"))
            << row[static_cast<size_t>(i)]->process->Output();
    }
    const Child::Counts after = settled();
    EXPECT_LE(after.sent - before.sent, 14) << "notices for seven windows";
    EXPECT_EQ(after.sent - before.sent, 6) << "the joiner tells each of the six once";
    EXPECT_LE(after.checks - before.checks, 14);
    for (Child* c : all) c->Finish();
}

TEST(CoordinationProcesses, NoticesQueuedWhenAWindowStopsStillGoOut) {
    Child r("Recorder", {{"BWC_FRAME", "0,0,10,10;0,0,10,10;1;0"}});
    ASSERT_TRUE(r.Ready());
    Child w("Window", {{"BWC_X", "600"}, {"BWC_Y", "600"}});
    ASSERT_TRUE(w.Ready()) << w.process->Output();
    // "slow" holds the sender 300 ms; the window stops at once behind it.
    w.Control("notify", std::to_string(r.Pid()) + " slow\n" + std::to_string(r.Pid()) + " snapCheck\n");
    ASSERT_TRUE(w.Line("NOTIFIED"));
    w.Finish();
    EXPECT_TRUE(r.Line("REQ:snapCheck", ScaledLimit(5s))) << r.process->Output();
    r.Finish();
}

TEST(CoordinationProcesses, QueuedGlowsAndApproachesKeepOnlyTheNewest) {
    Child r("Recorder", {{"BWC_FRAME", "0,0,10,10;0,0,10,10;1;0"}});
    ASSERT_TRUE(r.Ready());
    const int32_t pid = r.Pid();
    Notify(pid, "slow");  // holds the sender while the rest queues behind it
    ASSERT_TRUE(r.Line("REQ:slow")) << r.process->Output();  // taken, and 300 ms in the answering
    for (int i = 1; i <= 5; ++i) Notify(pid, "glow|255|" + std::to_string(i) + ",0,1,10,1");
    Notify(pid, "fx|a|1|1|1|0|10|0");
    Notify(pid, "fx|c|1|1|1|0|10|0|100");
    Notify(pid, "fx|a|2|2|1|0|10|0");
    Notify(pid, "snapCheck");
    Notify(pid, "snapCheck");
    Notify(pid, "moveTo|1|1");
    ASSERT_TRUE(r.Line("REQ:moveTo|1|1"));
    const std::string out = r.Finish();
    EXPECT_EQ(Requests(out), (std::vector<std::string>{"slow", "glow|255|5,0,1,10,1", "fx|c|1|1|1|0|10|0|100",
                                                       "fx|a|2|2|1|0|10|0", "snapCheck", "snapCheck",
                                                       "moveTo|1|1"}));
}

TEST(CoordinationProcesses, TwoWindowsSideBySideSquareTheirCornersAndShareACanvas) {
    Child a("Window", {{"BWC_X", "100"}, {"BWC_Y", "100"}, {"BWC_W", "300"}, {"BWC_H", "200"}});
    ASSERT_TRUE(a.Ready()) << a.process->Output();
    std::string replyA;
    ASSERT_TRUE(PeerRequest(a.Pid(), "frame", &replyA, ScaledMs(2000)));
    Partner pa;
    ASSERT_TRUE(ParseFrameReply(replyA, pa)) << replyA;
    // B right of A, edges meeting, tops equal: A anchors the canvas.
    Child b("Window", {{"BWC_X", std::to_string(pa.outer.right)},
                       {"BWC_Y", std::to_string(pa.outer.top)},
                       {"BWC_W", "300"},
                       {"BWC_H", "200"}});
    ASSERT_TRUE(b.Ready()) << b.process->Output();
    std::string replyB;
    ASSERT_TRUE(PeerRequest(b.Pid(), "frame", &replyB, ScaledMs(2000)));
    Partner pb;
    ASSERT_TRUE(ParseFrameReply(replyB, pb)) << replyB;
    ASSERT_EQ(pb.outer.left, pa.outer.right) << replyA << " / " << replyB;

    EXPECT_TRUE(a.Line("CORNERS:square")) << a.process->Output();
    EXPECT_TRUE(b.Line("CORNERS:square")) << b.process->Output();
    const std::string canvasB = std::to_string(pb.page.left - pa.page.left) + "," +
                                std::to_string(pb.page.top - pa.page.top) + "," +
                                std::to_string(pa.page.right - pa.page.left) + "," +
                                std::to_string(pa.page.bottom - pa.page.top);
    EXPECT_TRUE(b.Line("EVAL:if (window.setCanvasFrame) setCanvasFrame(\"" + canvasB + "\");"))
        << b.process->Output();
    const std::string canvasA =
        "0,0," + std::to_string(pa.page.right - pa.page.left) + "," + std::to_string(pa.page.bottom - pa.page.top);
    EXPECT_TRUE(a.Line("EVAL:if (window.setCanvasFrame) setCanvasFrame(\"" + canvasA + "\");"))
        << a.process->Output();

    // A moves away: both round their corners again and their pages lose the shared canvas.
    a.MoveTo(100, 600);
    EXPECT_TRUE(a.Line("CORNERS:round")) << a.process->Output();
    EXPECT_TRUE(b.Line("CORNERS:round")) << b.process->Output();
    EXPECT_TRUE(b.Line("EVAL:if (window.setCanvasFrame) setCanvasFrame(\"\");"));
    std::this_thread::sleep_for(500ms);
    const std::string outA = a.Finish();
    const std::string outB = b.Finish();
    // The checks fall quiet: each page hears of every change once.
    const std::string lone = "if (window.setCanvasFrame) setCanvasFrame(\"\");";
    EXPECT_EQ(LinesStartingWith(outA, "EVAL:"),
              (std::vector<std::string>{lone, "if (window.setCanvasFrame) setCanvasFrame(\"" + canvasA + "\");", lone}))
        << outA;
    EXPECT_EQ(LinesStartingWith(outB, "EVAL:"),
              (std::vector<std::string>{"if (window.setCanvasFrame) setCanvasFrame(\"" + canvasB + "\");", lone}))
        << outB;
}

TEST(CoordinationProcesses, TheMainWindowInAGroupGetsAnEmptyCanvas) {
    Child m("Window", {{"BWC_MASTER", "1"}, {"BWC_X", "100"}, {"BWC_Y", "100"}, {"BWC_W", "300"}, {"BWC_H", "200"}});
    ASSERT_TRUE(m.Ready()) << m.process->Output();
    std::string replyM;
    ASSERT_TRUE(PeerRequest(m.Pid(), "frame", &replyM, ScaledMs(2000)));
    Partner pm;
    ASSERT_TRUE(ParseFrameReply(replyM, pm)) << replyM;
    EXPECT_TRUE(pm.master);
    Child b("Window", {{"BWC_X", std::to_string(pm.outer.left)},
                       {"BWC_Y", std::to_string(pm.outer.bottom)},
                       {"BWC_W", "300"},
                       {"BWC_H", "200"}});
    ASSERT_TRUE(b.Ready()) << b.process->Output();
    std::string replyB;
    ASSERT_TRUE(PeerRequest(b.Pid(), "frame", &replyB, ScaledMs(2000)));
    Partner pb;
    ASSERT_TRUE(ParseFrameReply(replyB, pb)) << replyB;
    EXPECT_TRUE(m.Line("CORNERS:square")) << m.process->Output();
    EXPECT_TRUE(b.Line("CORNERS:square")) << b.process->Output();
    // Below the main window: its page is placed against the main window's page; the main page's canvas stays
    // its own.
    const std::string canvasB = std::to_string(pb.page.left - pm.page.left) + "," +
                                std::to_string(pb.page.top - pm.page.top) + "," +
                                std::to_string(pm.page.right - pm.page.left) + "," +
                                std::to_string(pm.page.bottom - pm.page.top);
    EXPECT_TRUE(b.Line("EVAL:if (window.setCanvasFrame) setCanvasFrame(\"" + canvasB + "\");")) << b.process->Output();
    std::this_thread::sleep_for(300ms);
    const std::string outM = m.Finish();
    b.Finish();
    // Told again when its group changed, with the same empty canvas.
    const std::vector<std::string> evals = LinesStartingWith(outM, "EVAL:");
    EXPECT_EQ(evals.size(), 2u) << outM;
    for (const std::string& e : evals) EXPECT_EQ(e, "if (window.setCanvasFrame) setCanvasFrame(\"\");");
}

// ---------------------------------------------------------------- the relative situation

// This process's window, 300 x 200 at (432, 100), on a desktop reached through the recording back end (the
// back-end path forced), with the coordination running but no peer server of its own.
class ShellPathWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void SetUp() override {
        LinuxWindowUseShellPath(true);
        fake_shell::Script script;
        script.frameX = 432, script.frameY = 100, script.frameW = 300, script.frameH = 200;
        fake_shell::Install(script);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show_all(window_);
        ASSERT_TRUE(WaitMapped(GTK_WINDOW(window_)));
        DesktopWindowsStart(window_, false, {}, IdleDispatch, {});
        OsStopPeerServer();
    }
    void TearDown() override {
        HideGlow();
        // The coordination stops first, and what it posted runs while the window still exists: a snap check left
        // by an early failure must not reach a destroyed window.
        DesktopWindowsStop();
        Pump();
        gtk_widget_destroy(window_);
        Pump();
        LinuxWindowUseShellPath(false);
    }
    GtkWidget* window_ = nullptr;
};

// This process is a dragged window on a desktop that places strips relative to windows; a recording peer is its
// partner.
class RelativeStrips : public ShellPathWindow {
protected:
    void SetUp() override {
        ShellPathWindow::SetUp();
        DesktopSetSnapAccent("#ff0000;#000000;1");
    }
    // What the partner was sent besides "frame": a frame asked late is asked again, and its answer starts a
    // snap check that asks once more.
    static std::vector<std::string> SentBesidesFrames(const std::string& output) {
        std::vector<std::string> sent = Requests(output);
        std::erase(sent, std::string("frame"));
        return sent;
    }
    // Starts a drag and waits for its one partner: on a busy machine the partner's frame may come after the
    // drag's own bound, and the drag takes it when it comes.
    static bool BeginDragWithPartner() {
        BeginSnapDrag(true);
        return PumpUntil([] { return DragPartners().size() == 1u; }, 10000);
    }
    // Starts a drag beside the partner (its outer frame (100, 100) to (400, 300)); the contact this window makes
    // 2 px right of it.
    static snap::Contact ContactBesidePartner() {
        EXPECT_TRUE(BeginDragWithPartner());
        snap::Guides snapped;
        snap::Position(402, 100, 300, 200, DragTargets(), 96, &snapped, 8);
        return snap::ContactFor(snapped, 0);
    }
};

TEST_F(RelativeStrips, ARightSideStripIsDrawnByThePartnerAndClearedWhenTheContactGoes) {
    // The partner's outer frame is (100, 100) to (400, 300); this window stands 32 px right of it.
    Child partner("Recorder", {{"BWC_FRAME", "100,100,300,200;100,100,300,200;1;0"}});
    ASSERT_TRUE(partner.Ready());
    ASSERT_TRUE(OsGlowRelativeToWindow());
    DesktopSetSnapAccent(";;0");  // the strips show only without effects
    ASSERT_TRUE(BeginDragWithPartner());
    snap::Guides snapped;
    const snap::Point at = snap::Position(402, 100, 300, 200, DragTargets(), 96, &snapped, 8);
    ASSERT_GE(snapped.count, 1);
    EXPECT_EQ(at, (snap::Point{400, 100}));
    ShowGlow(DragFeedback(402, 100, 300, 200, DragTargets(), snapped));
    ShowGlow(DragFeedback(402, 100, 300, 200, DragTargets(), snapped));  // unchanged: not sent again
    EXPECT_FALSE(SnapFxProbeNow().slots[0].shown) << "no strip drawn here";
    // Delivered before the contact goes (a newer glow would replace it while still queued).
    ASSERT_TRUE(partner.Line("REQ:glow|16711680|400,100,401,300,1")) << partner.process->Output();
    snap::Guides none;
    ShowGlow(DragFeedback(600, 100, 300, 200, DragTargets(), none));  // out of reach: the contact goes
    ASSERT_TRUE(partner.Line("REQ:glow|0"));
    const std::vector<std::string> glows = SentBesidesFrames(partner.Finish());
    EXPECT_EQ(glows, (std::vector<std::string>{"glow|16711680|400,100,401,300,1", "glow|0"}))
        << ::testing::PrintToString(glows);
}

TEST_F(RelativeStrips, EffectsOfAContactOnThePartnersEdgeArePlayedThere) {
    Child partner("Recorder", {{"BWC_FRAME", "100,100,300,200;100,100,300,200;1;0"}});
    ASSERT_TRUE(partner.Ready());
    const snap::Contact contact = ContactBesidePartner();
    EXPECT_EQ(FxPlayer(contact), partner.Pid());
    FxApproach(contact);
    FxClick(contact, 0.16);
    FxApproach(snap::Contact{});
    ASSERT_TRUE(partner.Line("REQ:fx|c|" + FxArgs(snapfx::Guide{true, contact.x, contact.y, 1, 0, contact.length,
                                                               contact.gap, 96}) +
                             "|160"));
    const std::vector<std::string> got = SentBesidesFrames(partner.Finish());
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("fx|a|400|", 0), 0u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[1], "fx|0");
}

TEST_F(RelativeStrips, AnApproachPlayedByThePartnerIsRenewedWhileThePointerStandsStill) {
    Child partner("Recorder", {{"BWC_FRAME", "100,100,300,200;100,100,300,200;1;0"}});
    ASSERT_TRUE(partner.Ready());
    const snap::Contact contact = ContactBesidePartner();
    ASSERT_EQ(FxPlayer(contact), partner.Pid());
    const std::string approach =
        "fx|a|" + FxArgs(snapfx::Guide{true, contact.x, contact.y, 1, 0, contact.length, contact.gap, 96});
    FxApproach(contact);
    // No further step for 1.5 s: the partner, which drops an approach not renewed within a second, keeps
    // hearing it.
    PumpFor(1500);
    FxApproach(snap::Contact{});
    PumpFor(1000);
    const std::vector<std::string> got = SentBesidesFrames(partner.Finish());
    const auto approaches = std::count(got.begin(), got.end(), approach);
    EXPECT_GE(approaches, 3) << ::testing::PrintToString(got);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "fx|0") << "nothing renewed once the approach ended";
}

TEST_F(RelativeStrips, APartnerThatAnswersAfterTheBoundJoinsTheDrag) {
    Child partner("Recorder", {{"BWC_FRAME", "100,100,300,200;100,100,300,200;1;0"}});
    ASSERT_TRUE(partner.Ready());
    partner.Control("slowframes", "900");  // well past the drag's own bound, on any machine
    BeginSnapDrag(true);
    EXPECT_TRUE(DragPartners().empty()) << "not waited for";
    ASSERT_TRUE(PumpUntil([] { return DragPartners().size() == 1u; }, 10000)) << "the late answer was dropped";
    EXPECT_EQ(DragPartners()[0].pid, partner.Pid());
    ASSERT_EQ(DragTargets().size(), 1u);
    EXPECT_EQ(DragTargets()[0], (snap::Rect{100, 100, 400, 300}));
    partner.Finish();
}

TEST_F(RelativeStrips, ReleaseSlidesFollowingTheSquareOfTimeAndCarriesWindowsAlong) {
    Child partner("Recorder", {{"BWC_FRAME", "100,100,300,200;100,100,300,200;1;0"}});
    ASSERT_TRUE(partner.Ready());
    ASSERT_TRUE(BeginDragWithPartner());
    fake_shell::ClearCalls();
    const auto released = Clock::now();
    // 32 px right of the partner's edge: a slide of 0.16 s to (400, 100).
    ASSERT_TRUE(SnapOnRelease({{partner.Pid(), snap::Point{432, 300}}}));
    // Each position with the time it was first seen, which is never before it was reached.
    std::vector<std::pair<double, int>> seen;
    ASSERT_TRUE(PumpUntil(
        [&] {
            const int x = fake_shell::Current().frameX;
            if (seen.empty() || seen.back().second != x) {
                seen.emplace_back(std::chrono::duration<double, std::milli>(Clock::now() - released).count(), x);
            }
            return x == 400;
        },
        3000));
    const auto took = Clock::now() - released;
    PumpFor(100);
    std::vector<int> xs;
    for (const std::string& call : fake_shell::Calls()) {
        int x = 0, y = 0;
        if (std::sscanf(call.c_str(), "moveFrame %d %d", &x, &y) == 2) {
            xs.push_back(x);
            EXPECT_EQ(y, 100);
        }
    }
    ASSERT_GE(xs.size(), 5u) << "steps every 8 ms over 0.16 s";
    EXPECT_EQ(xs.back(), 400) << "the last step is exact";
    EXPECT_TRUE(std::is_sorted(xs.rbegin(), xs.rend())) << "only towards the contact";
    // t^2 easing: at t ms into the slide the window has come at most 32 (t / 160)^2 px, so a position seen at t
    // (however late) lies at or right of 432 - 32 (t / 160)^2; a linear slide is seen left of it early on.
    for (const auto& [ms, x] : seen) {
        const double share = std::min(ms, 160.0) / 160.0;
        EXPECT_GE(x, 432 - 32 * share * share - 1) << x << " seen " << ms << " ms after the release";
    }
    EXPECT_GE(took, 150ms);
    EXPECT_TRUE(partner.Line("REQ:moveTo|400|300"));
    std::vector<std::string> moves;
    for (const std::string& r : Requests(partner.Finish())) {
        if (r.rfind("moveTo|", 0) == 0) moves.push_back(r);
    }
    ASSERT_GE(moves.size(), 5u);
    EXPECT_EQ(moves.back(), "moveTo|400|300") << "the carried window ends exact, its offset kept";
}

TEST_F(RelativeStrips, WithoutAnimationTheReleaseJumpsAtOnce) {
    Child partner("Recorder", {{"BWC_FRAME", "100,100,300,200;100,100,300,200;1;0"}});
    ASSERT_TRUE(partner.Ready());
    DesktopSetSnapAccent(";;0");
    ASSERT_TRUE(BeginDragWithPartner());
    fake_shell::ClearCalls();
    ASSERT_TRUE(SnapOnRelease({}));
    std::vector<std::string> moves;
    for (const std::string& call : fake_shell::Calls()) {
        if (call.rfind("moveFrame", 0) == 0) moves.push_back(call);
    }
    EXPECT_EQ(moves, std::vector<std::string>{"moveFrame 400 100"});
    Frame f;
    ASSERT_TRUE(OwnFrame(f));
    EXPECT_EQ(f.outer.left, 400);
    partner.Finish();
}

TEST_F(RelativeStrips, NothingWithinReachOrAlreadyInPlace) {
    Child partner("Recorder", {{"BWC_FRAME", "100,100,300,200;100,100,300,200;1;0"}});
    ASSERT_TRUE(partner.Ready());
    fake_shell::Current().frameX = 600;  // 200 px away
    ASSERT_TRUE(BeginDragWithPartner());
    EXPECT_FALSE(SnapOnRelease({}));
    fake_shell::Current().frameX = 400;  // at the contact, and where the drag began
    ASSERT_TRUE(BeginDragWithPartner());
    fake_shell::ClearCalls();
    EXPECT_FALSE(SnapOnRelease({}));
    EXPECT_EQ(fake_shell::Count("moveFrame"), 0);
    partner.Finish();
}

// ---------------------------------------------------------------- the grab of a header drag

// This process is a pop-out on a desktop whose back end tells the pointer and its button (the recording back end,
// the back-end path forced); the page names the press point in its call, and by the time the call is handled the
// pointer has gone on from there. The window is 300 x 200 at (432, 100), its page filling it.
struct GrabCase {
    const char* name;
    const char* text;     // what the page sends
    snap::Point placed;   // where the window stands once the drag has taken it, the pointer at (600, 250)
};

class HeaderGrab : public ShellPathWindow, public ::testing::WithParamInterface<GrabCase> {
protected:
    void SetUp() override {
        ShellPathWindow::SetUp();
        fake_shell::Current().stateKnown = true;
        // A move the row before made is trusted over the desktop's word for a moment: this one is the desktop's.
        MoveOwnFrame({432, 100});
    }
    void TearDown() override {
        fake_shell::Current().leftDown = false;
        PumpUntil([] { return !g_Dragging; }, 5000);
        AbandonDrag();
        ShellPathWindow::TearDown();
    }
    static snap::Point Place() { return {fake_shell::Current().frameX, fake_shell::Current().frameY}; }
};

TEST_P(HeaderGrab, TheWindowKeepsThePressOffsetWhereverThePointerWasWhenTheCallCame) {
    const GrabCase& c = GetParam();
    fake_shell::Script& s = fake_shell::Current();
    s.leftDown = true;
    s.pointerX = 600, s.pointerY = 250;
    ASSERT_TRUE(DesktopBeginPanelDrag(c.text));
    ASSERT_TRUE(PumpUntil([&] { return Place() == c.placed; }, 5000))
        << "at " << Place().x << "," << Place().y << ", not " << c.placed.x << "," << c.placed.y;
    // The offset it was taken at holds for the rest of the drag and its drop.
    s.pointerX = 640, s.pointerY = 280;
    const snap::Point moved{c.placed.x + 40, c.placed.y + 30};
    EXPECT_TRUE(PumpUntil([&] { return Place() == moved; }, 5000)) << "at " << Place().x << "," << Place().y;
    s.leftDown = false;
    ASSERT_TRUE(PumpUntil([] { return !g_Dragging; }, 5000));
    Pump();
    EXPECT_EQ(Place(), moved);
}

// Pressed 18 px right of and 12 px below the window's corner; a page may send anything: what names no press on
// its page leaves the window held where the pointer is when the call is handled, as it stands.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderGrab,
    ::testing::Values(GrabCase{"HeldAtThePress", "18|12", {582, 238}},
                      GrabCase{"HeldAtThePressFromAWindowOfSeveralPanels", "18|12|panel-a|12|Keys", {582, 238}},
                      GrabCase{"PageCorner", "0|0", {600, 250}},
                      GrabCase{"TheLastColumnAndRowRoundedUp", "300|200", {301, 51}},
                      GrabCase{"NoPressNamed", "", {432, 100}},
                      GrabCase{"OneNumber", "18", {432, 100}},
                      GrabCase{"RightOfThePage", "301|12", {432, 100}},
                      GrabCase{"BelowThePage", "18|201", {432, 100}},
                      GrabCase{"Negative", "-1|12", {432, 100}},
                      GrabCase{"Fraction", "18.5|12", {432, 100}},
                      GrabCase{"TrailingText", "18|12px", {432, 100}},
                      GrabCase{"Words", "x|y", {432, 100}},
                      GrabCase{"BeyondTheNumberRange", "2147483648|12", {432, 100}},
                      GrabCase{"AtTheNumberRange", "2147483647|-2147483648", {432, 100}}),
    CaseName());
