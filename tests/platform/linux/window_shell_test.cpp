// The back-end path of the window operations (every display but X11), driven on a test display with the
// recording test back end behind the dispatch: work waits 50 ms after the map, windows are prepared once,
// moves are retried every 100 ms until the back end reports the frame there (at most 19 requests), resizes
// make one pass after the map or give up after 30 unmapped ticks, keep-above goes through the back end and is
// lifted around dialogs, and drags without a button state start no move.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/fake_shell_backend.h"
#include "platform/linux/linux_lifecycle.h"
#include "platform/linux/os_window_internal.h"
#include "support/case_name.h"
#include "support/time_scale.h"
#include "window_drags.h"
#include "window_test_support.h"

namespace {

using namespace wintest;
using Clock = std::chrono::steady_clock;

// Fixture for the back-end path; it keeps every window a test makes in windows_ so TearDown can
// destroy them, and Mapped waits until the window is on the screen before it returns.
class WindowShell : public ::testing::Test {
protected:
    // GTK is initialised once for the suite, and window operations are switched to the back-end
    // path before any test makes a window.
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        LinuxWindowUseShellPath(true);
    }
    void SetUp() override {
        // Each test starts from a newly installed recording back end and with keep-above cleared,
        // so call lists and counts read by the tests begin empty and a value set directly by a
        // dialog test does not leak into the next test.
        fake_shell::Install();
        g_ShellAbove = false;
    }
    void TearDown() override {
        // Pumping after the destroys lets destroy handlers and pending timeouts of this test run
        // now rather than inside the next one.
        for (GtkWindow* w : windows_) gtk_widget_destroy(GTK_WIDGET(w));
        Pump();
    }
    // Windows come back unshown so a test can queue work with RunWhenMapped,
    // PrepareWindowWhenMapped or the resize and restore calls before the map happens.
    GtkWindow* NewWindow(int w = 400, int h = 300) {
        GtkWindow* window = NewPageWindow(w, h, false);
        windows_.push_back(window);
        return window;
    }
    GtkWindow* Mapped(int w = 400, int h = 300) {
        GtkWindow* window = NewWindow(w, h);
        gtk_widget_show_all(GTK_WIDGET(window));
        EXPECT_TRUE(WaitMapped(window));
        return window;
    }
    std::vector<GtkWindow*> windows_;
};

// The map time is recorded from map-event; the handler returns FALSE so the event still reaches
// GTK's own handlers.
TEST_F(WindowShell, RunWhenMappedWaitsFiftyMillisecondsAfterTheMapAndRunsOnce) {
    GtkWindow* window = NewWindow();
    int runs = 0;
    Clock::time_point mappedAt{}, ranAt{};
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer at) -> gboolean {
                         *static_cast<Clock::time_point*>(at) = Clock::now();
                         return FALSE;
                     }),
                     &mappedAt);
    RunWhenMapped(window, [&] {
        ++runs;
        ranAt = Clock::now();
    });
    // 150 ms unmapped is three times the 50 ms wait, so any run here would have come without a
    // map.
    PumpFor(150);
    EXPECT_EQ(runs, 0);  // not before the map
    gtk_widget_show_all(GTK_WIDGET(window));
    ASSERT_TRUE(PumpUntil([&] { return runs == 1; }));
    // The bound is 45 ms rather than 50 so that the gap between the map-event timestamp and the
    // timer's start does not fail the check.
    EXPECT_GE(ranAt - mappedAt, std::chrono::milliseconds(45));
    // Mapping again does not run it again; a window already mapped gets its function 50 ms later. "Not yet" is
    // judged by when it ran, not by looking after a short pump: on a busy machine that pump itself can outlast
    // the 50 ms.
    gtk_widget_hide(GTK_WIDGET(window));
    // Hiding and showing again makes a second map, which must not run the first function a second
    // time.
    gtk_widget_show(GTK_WIDGET(window));
    int later = 0;
    Clock::time_point laterAt{};
    ASSERT_TRUE(WaitMapped(window));
    // For an already mapped window the wait is measured from the request itself, since no further
    // map will come.
    const auto asked = Clock::now();
    RunWhenMapped(window, [&] {
        ++later;
        laterAt = Clock::now();
    });
    ASSERT_TRUE(PumpUntil([&] { return later == 1; }));
    EXPECT_GE(laterAt - asked, std::chrono::milliseconds(45));
    // The extra 100 ms gives a wrongly repeated run time to show up before the counts are checked.
    PumpFor(100);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(later, 1);
}

TEST_F(WindowShell, RunWhenMappedDropsTheFunctionOfADestroyedWindow) {
    // These windows are made directly, not through NewWindow, because the test destroys them
    // itself and TearDown would destroy them again.
    GtkWidget* never = GTK_WIDGET(NewPageWindow(100, 100, false));
    int runs = 0;
    RunWhenMapped(never, [&] { ++runs; });
    gtk_widget_destroy(never);  // destroyed before it was ever mapped
    // This one is shown at once, so its function is queued while the window is already mapped and
    // the window dies inside the 50 ms wait.
    GtkWindow* soon = GTK_WINDOW(NewPageWindow(100, 100, true));
    ASSERT_TRUE(WaitMapped(soon));
    RunWhenMapped(soon, [&] { ++runs; });
    gtk_widget_destroy(GTK_WIDGET(soon));  // destroyed during the 50 ms wait
    PumpFor(150);
    EXPECT_EQ(runs, 0);
}

// The first request wins: the centring asked first is kept though the second call asks for none,
// and a call after the preparation has run adds no second one.
TEST_F(WindowShell, PreparationIsCentredOnceWhateverLaterCallsAsk) {
    GtkWindow* window = NewWindow(400, 300);
    PrepareWindowWhenMapped(window, true);
    PrepareWindowWhenMapped(window, false);
    gtk_widget_show_all(GTK_WIDGET(window));
    ASSERT_TRUE(PumpUntil([] { return fake_shell::Count("prepareWindow") == 1; }));
    PumpFor(100);
    WindowRect wa = WorkAreaFor(window);
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    // The expected request is size then centred position; for a 1920x1080 work area at 0,0 and a
    // 400x300 window that is 760 and 390.
    std::string expected = "prepareWindow " + std::to_string(w) + " " + std::to_string(h) + " " +
                           std::to_string(wa.x + (wa.w - w) / 2) + " " + std::to_string(wa.y + (wa.h - h) / 2);
    EXPECT_EQ(fake_shell::Calls(), std::vector<std::string>{expected});
    PrepareWindowWhenMapped(window, true);
    PumpFor(100);
    EXPECT_EQ(fake_shell::Count("prepareWindow"), 1);
}

TEST_F(WindowShell, PreparationWithoutCentreKeepsThePosition) {
    GtkWindow* window = NewWindow(300, 200);
    PrepareWindowWhenMapped(window, false);
    gtk_widget_show_all(GTK_WIDGET(window));
    ASSERT_TRUE(PumpUntil([] { return fake_shell::Count("prepareWindow") == 1; }));
    // Without centring, both coordinates are INT_MIN, the value that leaves the position to the
    // compositor.
    EXPECT_EQ(fake_shell::Calls().front(), "prepareWindow 300 200 " + std::to_string(INT_MIN) + " " +
                                               std::to_string(INT_MIN));
}

// Width and height 0 leave the size alone; only the position 120,80 is restored.
TEST_F(WindowShell, RestoreAcceptedAtOnceMakesOneMoveRequest) {
    GtkWindow* window = NewWindow();
    OsRestoreWindowPlacement(window, 120, 80, 0, 0, false);
    auto shown = Clock::now();
    gtk_widget_show_all(GTK_WIDGET(window));
    ASSERT_TRUE(PumpUntil([] { return fake_shell::Count("moveFrame") == 1; }));
    EXPECT_GE(Clock::now() - shown, std::chrono::milliseconds(140));  // 50 ms after the map, then one tick
    // Once the back end reports the frame at 120,80, no further move is sent during the next 400
    // ms.
    PumpFor(400);
    EXPECT_EQ(fake_shell::Count("moveFrame"), 1);
    EXPECT_EQ(fake_shell::Current().frameX, 120);
    EXPECT_EQ(fake_shell::Current().frameY, 80);
}

TEST_F(WindowShell, RestoreNeverAcceptedGivesNineteenRequests) {
    // With applyMoves off the frame never reaches the target, so every check after a request fails
    // and the retries run to their limit.
    fake_shell::Current().applyMoves = false;
    GtkWindow* window = NewWindow();
    OsRestoreWindowPlacement(window, 120, 80, 0, 0, false);
    gtk_widget_show_all(GTK_WIDGET(window));
    // Nineteen requests 100 ms apart need about two seconds, so the wait is raised to 8000 ms.
    ASSERT_TRUE(PumpUntil([] { return fake_shell::Count("moveFrame") == 19; }, 8000));
    PumpFor(400);
    EXPECT_EQ(fake_shell::Count("moveFrame"), 19);
    // Twenty frame reads against nineteen moves: the frame is read once more after the last move
    // before the retries stop.
    EXPECT_EQ(fake_shell::Count("getFrame"), 20);
}

TEST_F(WindowShell, RestoreOutsideEveryWorkAreaMovesNothingButStillMaximizes) {
    GtkWindow* window = NewWindow();
    WindowRect wa = WorkAreaFor(window);
    // An x of wa.x + wa.w lies just past the right edge of the work area, so the position counts
    // as outside.
    OsRestoreWindowPlacement(window, wa.x + wa.w, 10, 0, 0, true);
    gtk_widget_show_all(GTK_WIDGET(window));
    PumpFor(400);
    EXPECT_EQ(fake_shell::Count("moveFrame"), 0);
    EXPECT_TRUE(PumpUntil([&] { return gtk_window_is_maximized(window); }));
}

// One row of the resize table: frameY is the room between the frame's top and the work area's
// bottom, askH the height asked, and expected the call list in which "BOTTOM-n" stands for n
// pixels above the work area's bottom.
struct ResizeCase {
    const char* name;
    int frameY;
    int askH;
    bool keepTop;
    std::vector<std::string> expected;
};

class WindowShellResize : public WindowShell, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(WindowShellResize, OnePassAfterTheMap) {
    const ResizeCase& c = GetParam();
    GtkWindow* window = Mapped();
    WindowRect wa = WorkAreaFor(window);
    fake_shell::Current().frameY = wa.y + wa.h - c.frameY;  // frameY counts up from the work area's bottom
    // Calls made while the window was mapped are cleared so the list holds only the resize pass.
    fake_shell::ClearCalls();
    OsResizeWindowClamped(window, 400, c.askH, c.keepTop);
    PumpFor(400);
    std::vector<std::string> expected;
    for (std::string e : c.expected) {
        // With a work area at y 0 and height 1080, "moveFrame 0 BOTTOM-600" becomes "moveFrame 0
        // 480"; the offset 7 is the length of "BOTTOM-".
        if (auto at = e.find("BOTTOM-"); at != std::string::npos) {
            e = e.substr(0, at) + std::to_string(wa.y + wa.h - std::stoi(e.substr(at + 7)));
        }
        expected.push_back(e);
    }
    EXPECT_EQ(fake_shell::Calls(), expected);
}

// The keep-top rows expect two frame reads and the row without keep-top one; the last row, a
// 400x300 window asked for 300 high, expects reads only.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowShellResize,
    ::testing::Values(
        // 24 px left below the top: the top is not kept and the whole frame is pulled into the work area.
        ResizeCase{"TooLittleRoomClampsTheFrame", 24, 600, true,
                   {"getFrame", "getFrame", "resizeFrame 400 600", "moveFrame 0 BOTTOM-600"}},
        // 124 px left: the top stays and the height shrinks to reach the bottom exactly.
        ResizeCase{"RoomEnoughKeepsTheTop", 124, 600, true, {"getFrame", "getFrame", "resizeFrame 400 124"}},
        ResizeCase{"WithoutKeepTopClamps", 124, 600, false,
                   {"getFrame", "resizeFrame 400 600", "moveFrame 0 BOTTOM-600"}},
        ResizeCase{"AlreadyThatSizeNeedsNoRequest", 400, 300, true, {"getFrame", "getFrame"}}),
    CaseName());

TEST_F(WindowShell, ResizeOfAWindowNeverMappedGivesUpAfterThirtyTicks) {
    GtkWindow* window = NewWindow();
    OsResizeWindowClamped(window, 400, 500, true);
    // 3400 ms is past 30 ticks of 100 ms, so the resize has given up before the window is shown.
    PumpFor(3400);
    gtk_widget_show_all(GTK_WIDGET(window));
    ASSERT_TRUE(WaitMapped(window));
    PumpFor(300);
    // The streamed first call is evaluated only when the check fails, which is when the list is
    // not empty.
    EXPECT_TRUE(fake_shell::Calls().empty()) << fake_shell::Calls().front();
}

// The back end refuses the resize and the frame keeps its old width, so the clamp must use that
// width.
TEST_F(WindowShell, ResizeThatTheBackEndRefusesStillClampsWithTheOldSize) {
    fake_shell::Current().resizeAnswer = false;
    fake_shell::Current().applyResizes = false;
    GtkWindow* window = Mapped();
    WindowRect wa = WorkAreaFor(window);
    fake_shell::Current().frameX = wa.x + wa.w - 100;
    fake_shell::ClearCalls();
    OsResizeWindowClamped(window, 500, 300, false);
    PumpFor(400);
    // With the frame's x 100 short of the right edge and the old width 400, the move puts it at
    // wa.x + wa.w - 400; for a 1920-wide work area at 0, x goes from 1820 to 1520.
    EXPECT_EQ(fake_shell::Calls(),
              (std::vector<std::string>{"getFrame", "resizeFrame 500 300",
                                        "moveFrame " + std::to_string(wa.x + wa.w - 400) + " 0"}));
}

TEST_F(WindowShell, FramesAndPlacementComeFromTheBackEnd) {
    // The script is reset to its defaults before a frame of 50,60 and 420x597 is set.
    fake_shell::Current() = {};
    fake_shell::Current().frameX = 50, fake_shell::Current().frameY = 60;
    fake_shell::Current().frameW = 420, fake_shell::Current().frameH = 597;
    GtkWindow* window = Mapped(420, 560);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(OsGetWindowFrame(window, x, y, w, h));
    EXPECT_EQ((WindowRect{x, y, w, h}), (WindowRect{50, 60, 420, 597}));
    ASSERT_TRUE(OsGetPageFrame(window, x, y, w, h));
    GtkAllocation a{};
    gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &a);
    // The page is centred across the frame and sits at its bottom; for a 400x560 allocation that
    // gives 60,97.
    EXPECT_EQ((WindowRect{x, y, w, h}), (WindowRect{50 + (420 - a.width) / 2, 60 + 597 - a.height, a.width, a.height}));

    bool maximized = true;
    OsGetWindowPlacement(window, x, y, w, h, maximized);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    EXPECT_FALSE(maximized);  // the back end cannot tell: GTK's state
    fake_shell::Current().maximizedKnown = true;
    fake_shell::Current().maximized = true;
    OsGetWindowPlacement(window, x, y, w, h, maximized);
    EXPECT_TRUE(maximized);

    // With the frame unknown, both frame queries fail and the placement falls back to 0,0.
    fake_shell::Current().frameKnown = false;
    EXPECT_FALSE(OsGetWindowFrame(window, x, y, w, h));
    EXPECT_FALSE(OsGetPageFrame(window, x, y, w, h));
    OsGetWindowPlacement(window, x, y, w, h, maximized);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    fake_shell::ClearCalls();
    OsMoveWindowFrame(window, 7, 9);
    EXPECT_EQ(fake_shell::Calls(), std::vector<std::string>{"moveFrame 7 9"});
}

TEST_F(WindowShell, KeepAboveGoesThroughTheBackEndAfterTheMap) {
    GtkWindow* window = NewWindow();
    // The flag changes at once, but the request waits for the map; after the map, clearing it
    // sends "setAbove 0".
    OsSetAlwaysOnTop(window, true);
    EXPECT_TRUE(g_ShellAbove);
    PumpFor(100);
    EXPECT_EQ(fake_shell::Count("setAbove"), 0);
    gtk_widget_show_all(GTK_WIDGET(window));
    ASSERT_TRUE(PumpUntil([] { return fake_shell::Count("setAbove") == 1; }));
    EXPECT_EQ(fake_shell::Calls().back(), "setAbove 1");
    OsSetAlwaysOnTop(window, false);
    EXPECT_FALSE(g_ShellAbove);
    ASSERT_TRUE(PumpUntil([] { return fake_shell::Count("setAbove") == 2; }));
    EXPECT_EQ(fake_shell::Calls().back(), "setAbove 0");
}

TEST_F(WindowShell, InactiveShowAndPanelSetUpRemoveTheBorderAfterTheMap) {
    GtkWindow* window = NewWindow();
    // The inactive show maps the window itself; no show_all is needed before the border removal
    // arrives.
    OsShowWindowInactive(window);
    ASSERT_TRUE(PumpUntil([] { return fake_shell::Count("setNoBorder") == 1; }));

    fake_shell::ClearCalls();
    GtkWindow* panel = NewWindow(200, 150);
    // An x of INT_MIN with a real y still leaves the position alone; the panel is prepared once,
    // undecorated and marked a utility window.
    OsSetUpChildWindow(panel, INT_MIN, 300, 200, 150, false);
    gtk_widget_show_all(GTK_WIDGET(panel));
    ASSERT_TRUE(PumpUntil([] { return fake_shell::Count("setNoBorder") == 1; }));
    PumpFor(300);
    EXPECT_EQ(fake_shell::Count("moveFrame"), 0);  // INT_MIN leaves the position to the compositor
    EXPECT_EQ(fake_shell::Count("prepareWindow"), 1);
    EXPECT_FALSE(gtk_window_get_decorated(panel));
    EXPECT_EQ(gtk_window_get_type_hint(panel), GDK_WINDOW_TYPE_HINT_UTILITY);

    fake_shell::ClearCalls();
    GtkWindow* placed = NewWindow(200, 150);
    // A real position gives one move, which the recording back end applies to its frame.
    OsSetUpChildWindow(placed, 30, 40, 200, 150, false);
    gtk_widget_show_all(GTK_WIDGET(placed));
    ASSERT_TRUE(PumpUntil([] { return fake_shell::Count("moveFrame") == 1; }));
    EXPECT_EQ(fake_shell::Current().frameX, 30);
}

// Closes the newest listed dialog with `response` once it runs.
void AnswerDialogSoon(int response) {
    // The answer is static because the timer callback is a captureless lambda; a second call
    // before the first timeout fires overwrites it.
    static int answer;
    answer = response;
    // The timer polls every 50 ms until a dialog is listed, then answers the newest one and
    // removes itself.
    g_timeout_add(50, [](gpointer) -> gboolean {
        if (g_RunningDialogs.empty()) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(g_RunningDialogs.back()), answer);
        return G_SOURCE_REMOVE;
    }, nullptr);
}

TEST_F(WindowShell, DialogsLiftKeepAboveWhileTheyRun) {
    // Keep-above is set directly, as though an earlier call had turned it on.
    g_ShellAbove = true;
    std::vector<std::string> duringAlert;
    // The call list is copied while the dialog runs, so the test can tell the lift from the
    // restore that follows it.
    g_timeout_add(50, [](gpointer out) -> gboolean {
        if (g_RunningDialogs.empty()) return G_SOURCE_CONTINUE;
        *static_cast<std::vector<std::string>*>(out) = fake_shell::Calls();
        gtk_dialog_response(GTK_DIALOG(g_RunningDialogs.back()), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
    }, &duringAlert);
    OsShowAlert("Keep above is lifted");  // returns at once; answered from the loop
    ASSERT_TRUE(PumpUntil([&] { return !duringAlert.empty() && g_RunningDialogs.empty(); }));
    EXPECT_EQ(duringAlert, std::vector<std::string>{"setAbove 0"});
    EXPECT_EQ(fake_shell::Calls(), (std::vector<std::string>{"setAbove 0", "setAbove 1"}));
    EXPECT_TRUE(g_RunningDialogs.empty());
}

TEST_F(WindowShell, KeepAboveThatCouldNotBeLiftedIsNotRequestedAgain) {
    g_ShellAbove = true;
    // When the back end refuses to lift keep-above, no "setAbove 1" follows the dialog.
    fake_shell::Current().setAboveAnswer = false;
    AnswerDialogSoon(GTK_RESPONSE_OK);
    OsShowAlert("refused");
    ASSERT_TRUE(PumpUntil([] { return g_RunningDialogs.empty(); }));
    EXPECT_EQ(fake_shell::Calls(), std::vector<std::string>{"setAbove 0"});
}

TEST_F(WindowShell, DragWithoutAHeldButtonStartsNothing) {
    GtkWindow* window = Mapped();
    int moves = 0, snaps = 0;
    auto onMove = [&](int, int) {
        ++moves;
        return true;
    };
    auto onSnap = [&](bool) { ++snaps; };
    // The back end knows the position only, and evdev sees no held button (this machine has no input devices).
    fake_shell::Current().positionKnown = true;
    // Only the position is known here, and with no evdev device holding a button the drag must not
    // begin.
    EXPECT_FALSE(DragToEnd(window, onMove, onSnap));
    // The back end knows the button, and it is up.
    fake_shell::Current().stateKnown = true;
    fake_shell::Current().leftDown = false;
    EXPECT_FALSE(DragToEnd(window, onMove, onSnap));
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(snaps, 0);
}

TEST_F(WindowShell, DragWithoutAnyPositionReturnsAtOnce) {
    GtkWindow* window = Mapped();
    int calls = 0;
    auto started = Clock::now();
    // Both callbacks count, so any move or snap would show in calls.
    EXPECT_FALSE(DragToEnd(window, [&](int, int) { return ++calls > 0; }, [&](bool) { ++calls; }));
    EXPECT_EQ(calls, 0);
    EXPECT_LT(Clock::now() - started, ScaledLimit(std::chrono::seconds(5)));
    // One position query with no answer ends the drag; no polling loop runs.
    EXPECT_EQ(fake_shell::Count("pointerPosition"), 1);
}

TEST_F(WindowShell, CompositorDragFollowsTheBackEndUntilRelease) {
    GtkWindow* window = Mapped();
    fake_shell::Script& s = fake_shell::Current();
    s.stateKnown = true;
    s.leftDown = true;
    // Fractional positions are rounded: 10.4 and 20.6 become 10 and 21.
    s.pointerX = 10.4, s.pointerY = 20.6;
    std::vector<std::string> seen;
    // The fourth poll sees the button up; its position is still reported.
    const bool answers[] = {false, true, false, true};
    size_t step = 0;
    bool ended = DragToEnd(
        window,
        [&](int x, int y) {
            seen.push_back("move " + std::to_string(x) + " " + std::to_string(y));
            // Snap and unsnap follow changes in the move callback's answer: false, true gives
            // "snap", false gives "unsnap", true gives "snap", and the release ends with "unsnap".
            bool snapped = step < std::size(answers) && answers[step];
            // The button goes up during the third call, so the fourth poll is the one that sees
            // the release.
            if (++step == 3) fake_shell::Current().leftDown = false;
            return snapped;
        },
        [&](bool snapped) { seen.push_back(snapped ? "snap" : "unsnap"); });
    EXPECT_TRUE(ended);
    EXPECT_EQ(seen, (std::vector<std::string>{"move 10 21", "move 10 21", "snap", "move 10 21", "unsnap",
                                              "move 10 21", "snap", "unsnap"}));
}

TEST_F(WindowShell, PointerStateFromAPositionOnlyBackEndReportsTheButtonUp) {
    fake_shell::Current().positionKnown = true;
    // 99.5 and 5.2 are expected to round to 100 and 5; a back end knowing only the position
    // reports the left button up.
    fake_shell::Current().pointerX = 99.5;
    fake_shell::Current().pointerY = 5.2;
    int x = 0, y = 0;
    bool left = true;
    ASSERT_TRUE(OsPointerState(x, y, left));
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 5);
    EXPECT_FALSE(left);
    fake_shell::Current().positionKnown = false;
    x = y = -1;
    EXPECT_FALSE(OsPointerState(x, y, left));
    EXPECT_EQ(x, -1);  // untouched
}

TEST_F(WindowShell, TrackingReportsAnUnchangedPointerOnce) {
    fake_shell::Current().stateKnown = true;
    fake_shell::Current().leftDown = true;
    fake_shell::Current().pointerX = 300;
    fake_shell::Current().pointerY = 200;
    // The timer releases the held button after 150 ms, while the pointer stays at 300,200 the
    // whole time.
    g_timeout_add(150, [](gpointer) -> gboolean {
        fake_shell::Current().leftDown = false;
        return G_SOURCE_REMOVE;
    }, nullptr);
    std::vector<std::pair<int, int>> reports;
    EXPECT_TRUE(TrackToEnd([&](int x, int y) { reports.emplace_back(x, y); }));
    // Many polls see the same position, but it is reported only once.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{300, 200}}));
    fake_shell::Current().stateKnown = false;
    // Without a known button state, tracking returns false.
    EXPECT_FALSE(TrackToEnd([&](int x, int y) { reports.emplace_back(x, y); }));
}

TEST_F(WindowShell, ConfinementIsRefusedOffX11) { EXPECT_FALSE(OsConfinePointer(0, 0, 100, 100)); }

}  // namespace
