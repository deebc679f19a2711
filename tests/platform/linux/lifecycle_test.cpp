// Lifecycle hooks, signals, the session-lock watch and the GTK-side small services, each scenario in a fresh
// process (signal sources, bus connections and hooks are per process). Runs under Xvfb with openbox, a private
// session bus with the fake screen savers and a private system bus with the fake logind.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/state.h"
#include "fakes/fake_platform_peers.h"
#include "harness/fake_desktop.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "platform/linux/linux_lifecycle.h"
#include "platform/linux/os_platform.h"
#include "support/case_name.h"
#include "support/time_scale.h"

namespace {

// Runs the default main context for `ms` milliseconds.
void Pump(int ms) {
    // The deadline is kept in microseconds because g_get_monotonic_time counts in them, so 300 ms
    // becomes 300000; the loop always runs the full time, even when nothing is pending.
    gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < until) {
        // Dispatches every source that is ready without blocking, then sleeps 2 ms so the wait
        // does not spin a core.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
}

// Runs the main context until `done` holds (true) or the time-out passes (false).
template <typename F>
bool PumpUntil(F done, int ms = 20000) {
    // The limit goes through ScaledMs before it becomes microseconds, and defaults to 20000 ms.
    gint64 until = g_get_monotonic_time() + gint64(ScaledMs(ms)) * 1000;
    // `done` is checked before each iteration, so a condition that already holds returns true
    // without running the loop at all.
    while (!done()) {
        if (g_get_monotonic_time() > until) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Joins the fakes' recorded calls with single spaces and skips entries starting with "prepare:",
// so {"prepare:a", "save", "destroy"} gives "save destroy".
std::string Log() {
    std::string s;
    for (const std::string& c : fake_peers::Calls()) {
        if (c.rfind("prepare:", 0) == 0) continue;
        // Only the first entry goes in without a leading space.
        s += (s.empty() ? "" : " ") + c;
    }
    return s;
}

// Writes a KEY:value line that the parent picks out with LinesStartingWith; the flush makes sure
// the line is already written if a signal later ends the process.
void Report(const char* key, const std::string& value) {
    std::printf("%s:%s\n", key, value.c_str());
    std::fflush(stdout);
}

// A 240 x 180 toplevel, shown and pumped until mapped; PumpUntil's result is ignored, so a window
// that never maps still returns after the time-out.
GtkWidget* ShownWindow() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 180);
    gtk_widget_show_all(window);
    PumpUntil([&] { return gtk_widget_get_mapped(window); });
    Pump(300);  // the window manager's first configure events settle
    return window;
}

// Counts calls of the save callback; scenarios reset it after setup, so saves caused by the
// window's first placement are not counted.
int g_Saves = 0;

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Termination signals: end open dialogs, save, close the window; the main loop ends once.

BWC_FRESH_TEST(LifecycleChild, Terminate) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* window = ShownWindow();
    // Quitting on destroy means gtk_main below returns only once the window is gone; the unary
    // plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    OsInstallLifecycleHooks(window, [] { ++g_Saves; }, [] {}, [] {});
    Pump(100);
    // Saves from the window's first configure events, during the 100 ms pump, are dropped from the
    // count.
    g_Saves = 0;
    // Static so the captureless idle and timeout callbacks can read them; 15 is SIGTERM when
    // BWC_SIGNAL is unset.
    static int sig = std::atoi(EnvOr("BWC_SIGNAL", "15").c_str());
    static std::string dialog = EnvOr("BWC_DIALOG");
    static int response = 0;
    // The idle source runs only once gtk_main is running, so the signal arrives while the main
    // loop, or a dialog's nested loop, is active.
    g_idle_add(
        [](gpointer w) -> gboolean {
            if (dialog.empty()) {
                ::raise(sig);
                return G_SOURCE_REMOVE;
            }
            // With a dialog, the signal is raised 200 ms later, while the blocking run call below
            // is inside its nested loop; the comma expression raises and then removes the source.
            g_timeout_add(200, [](gpointer) -> gboolean { return ::raise(sig), G_SOURCE_REMOVE; }, nullptr);
            if (dialog == "message") {
                GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(w), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                      GTK_BUTTONS_OK, "%s", "hello");
                // The dialog is in g_RunningDialogs only while its run lasts; the parent expects
                // the run to end with GTK_RESPONSE_DELETE_EVENT once the signal is handled.
                g_RunningDialogs.push_back(d);
                response = gtk_dialog_run(GTK_DIALOG(d));
                g_RunningDialogs.pop_back();
                gtk_widget_destroy(d);
            } else {
                // A native chooser; the parent sets GTK_USE_PORTAL=0 for this child.
                GtkFileChooserNative* d = gtk_file_chooser_native_new("Open", GTK_WINDOW(w),
                                                                      GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
                g_RunningDialogs.push_back(d);
                response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(d));
                g_RunningDialogs.pop_back();
                g_object_unref(d);
            }
            return G_SOURCE_REMOVE;
        },
        window);
    // Returns only when the destroy handler quits the loop.
    gtk_main();
    Report("SAVES", std::to_string(g_Saves));
    // Reports 1 only if g_DestroyedMainWindow names this very window.
    Report("DESTROYED", g_DestroyedMainWindow == window ? "1" : "0");
    if (!dialog.empty()) Report("RESPONSE", std::to_string(response));
    // A second signal after the window is gone: the placement is saved again, no window is touched.
    ::raise(sig);
    // Gives the second signal time to be handled; the parent expects the count to reach 3.
    Pump(200);
    Report("SAVES_AFTER", std::to_string(g_Saves));
}

// One signal run: which signal, which dialog (empty for none) and the dialog's expected response.
struct TerminateCase {
    const char* name;
    int signal;
    const char* dialog;
    int response;  // how the dialog's run ended: answered as closed (delete-event), a chooser too
};

class TerminateTest : public ::testing::TestWithParam<TerminateCase> {};

TEST_P(TerminateTest, EndsDialogsSavesAndClosesTheWindowOnce) {
    const TerminateCase& c = GetParam();
    std::string out;
    ASSERT_EQ(RunFresh("LifecycleChild.Terminate",
                       {{"BWC_SIGNAL", std::to_string(c.signal)}, {"BWC_DIALOG", c.dialog}, {"GTK_USE_PORTAL", "0"}},
                       {}, {}, &out),
              0)
        << out;
    // The handler saves, then the close request saves again on its way to destroying the window.
    EXPECT_EQ(LinesStartingWith(out, "SAVES:"), std::vector<std::string>{"2"}) << out;
    EXPECT_EQ(LinesStartingWith(out, "DESTROYED:"), std::vector<std::string>{"1"});
    EXPECT_EQ(LinesStartingWith(out, "SAVES_AFTER:"), std::vector<std::string>{"3"});
    // An empty dialog string makes *c.dialog the terminating zero, so no RESPONSE line is checked.
    if (*c.dialog) {
        EXPECT_EQ(LinesStartingWith(out, "RESPONSE:"), std::vector<std::string>{std::to_string(c.response)});
    }
}

// Three plain signals and SIGTERM arriving during each of the two dialog kinds.
INSTANTIATE_TEST_SUITE_P(Cases, TerminateTest,
                         ::testing::Values(TerminateCase{"sigterm", SIGTERM, "", 0},
                                           TerminateCase{"sigint", SIGINT, "", 0},
                                           TerminateCase{"sighup", SIGHUP, "", 0},
                                           TerminateCase{"sigterm_during_message", SIGTERM, "message",
                                                         GTK_RESPONSE_DELETE_EVENT},
                                           TerminateCase{"sigterm_during_file_chooser", SIGTERM, "chooser",
                                                         GTK_RESPONSE_DELETE_EVENT}),
                         CaseName());

// ---------------------------------------------------------------------------------------------------------
// Placement saves: one, 400 ms after the last move; and one on close, before the window goes.

BWC_FRESH_TEST(LifecycleChild, Debounce) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* window = ShownWindow();
    // Static so the captureless save callback can record when it ran.
    static gint64 lastSave = 0;
    OsInstallLifecycleHooks(
        window,
        [] {
            ++g_Saves;
            lastSave = g_get_monotonic_time();
            // Logged so the order of save and destroy on close shows up in Log().
            fake_peers::Log("save");
        },
        [] {}, [] {});
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { fake_peers::Log("destroy"); }),
                     nullptr);
    // 600 ms is longer than the 400 ms wait, so any save caused by the first placement happens
    // before the count is reset.
    Pump(600);
    g_Saves = 0;
    gint64 lastMove = 0;
    // Six moves 100 ms apart, from (50, 60) to (150, 110); each gap is shorter than 400 ms, so no
    // save may come between them.
    for (int i = 0; i < 6; ++i) {
        gtk_window_move(GTK_WINDOW(window), 50 + 20 * i, 60 + 10 * i);
        lastMove = g_get_monotonic_time();
        Pump(100);
    }
    EXPECT_EQ(g_Saves, 0) << "no save while the window keeps moving";
    // 1200 ms after the last move is well past the 400 ms wait, so exactly one save is expected by
    // now.
    Pump(1200);
    EXPECT_EQ(g_Saves, 1);
    // 350 ms rather than 400 leaves room for the pump's slack when timing the last move.
    EXPECT_GE(lastSave - lastMove, 350 * 1000) << "the save waits for the moves to stop";
    // Clears the fakes' log so only the close sequence is compared below.
    fake_peers::Reset();
    gtk_window_close(GTK_WINDOW(window));
    Pump(200);
    EXPECT_EQ(Log(), "save destroy");
}

TEST(Lifecycle, SavesThePlacementOnceAfterMovesStopAndAgainOnClose) {
    std::string out;
    EXPECT_EQ(RunFresh("LifecycleChild.Debounce", {}, {}, {}, &out), 0) << out;
}

// ---------------------------------------------------------------------------------------------------------
// The editor's close guard and the panels' themes signal

BWC_FRESH_TEST(LifecycleChild, CloseGuard) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* window = ShownWindow();
    // Static so the captureless guard lambda can read and change them.
    static bool allow = false;
    static int asked = 0;
    bool destroyed = false;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) { *static_cast<bool*>(d) = true; }),
                     &destroyed);
    // The guard counts each question and then answers with `allow`, which is false for the first
    // close.
    OsInstallCloseGuard(window, [] { return ++asked, allow; });
    gtk_window_close(GTK_WINDOW(window));
    Pump(200);
    EXPECT_FALSE(destroyed) << "refused: the window stays";
    allow = true;
    gtk_window_close(GTK_WINDOW(window));
    Pump(200);
    EXPECT_TRUE(destroyed);
    // One question per close request: the refused one and the allowed one.
    EXPECT_EQ(asked, 2);
}

TEST(Lifecycle, CloseGuardDecidesWhetherTheWindowCloses) {
    std::string out;
    EXPECT_EQ(RunFresh("LifecycleChild.CloseGuard", {}, {}, {}, &out), 0) << out;
}

BWC_FRESH_TEST(LifecycleChild, Themes) {
    static int first = 0, second = 0;
    OsOnThemesChangedSignal([] { ++first; });
    OsOnThemesChangedSignal([] { ++second; });
    ::raise(SIGUSR1);
    // One SIGUSR1 must bring `second` to 2; the extra 100 ms pump gives any late run of the first
    // callback time to show up.
    EXPECT_TRUE(PumpUntil([] { return second == 2; }));
    Pump(100);
    // The second callback replaced the first; each of the two signal sources runs it.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 2);
    ::raise(SIGUSR1);
    // Another signal adds two more runs, so the count reaches 4.
    EXPECT_TRUE(PumpUntil([] { return second == 4; }));
}

TEST(Lifecycle, ThemesSignalRunsTheLatestCallbackOncePerInstall) {
    std::string out;
    EXPECT_EQ(RunFresh("LifecycleChild.Themes", {}, {}, {}, &out), 0) << out;
}

// ---------------------------------------------------------------------------------------------------------
// Session-lock watch against the fake logind and screen savers

namespace {

// No window; only the locked callback logs, as "locked", and the "usable:N" entries in the
// expected logs come from elsewhere.
void Install() {
    OsInstallLifecycleHooks(nullptr, [] {}, [] {}, [] { fake_peers::Log("locked"); });
}

// Makes the fakes act, then lets every signal that reached this process be handled. The control call returns
// after the fake emitted, and the bus delivers in order, so the signal is here by then.
void Act(bool ok) {
    // An ASSERT inside a helper returns only from Act: the failure is recorded, but the scenario
    // goes on to the next step.
    ASSERT_TRUE(ok) << "control call to a fake service failed";
    Pump(150);
}

// Argument tuples for the fakes' control calls: a signal name, an interface with a flag, and the
// same with a destination bus name.
GVariant* Str(const char* s) { return g_variant_new("(s)", s); }
GVariant* Saver(const char* iface, bool active) { return g_variant_new("(sb)", iface, active); }
GVariant* Spoof(const char* iface, bool active, const std::string& to) {
    return g_variant_new("(sbs)", iface, active, to.c_str());
}

}  // namespace

BWC_FRESH_TEST(SessionChild, Scenario) {
    const std::string s = EnvOr("BWC_SCENARIO");
    const char* fdo = "org.freedesktop.ScreenSaver";
    const char* gnome = "org.gnome.ScreenSaver";
    // In the no_system_bus case the system bus address points nowhere, so the fake logind cannot
    // be reached.
    if (s != "no_system_bus") {
        ASSERT_TRUE(FakeLogind("Reset"));
    }
    // Two Locks give a single "usable:0 locked"; usable:1 appears only after the session is
    // changed and Unlock is emitted.
    if (s == "logind_lock_unlock") {
        Install();
        Act(FakeLogind("Emit", Str("Lock")));
        Act(FakeLogind("Emit", Str("Lock")));  // already locked: nothing more
        Act(FakeLogind("SetSession", g_variant_new("(bb)", TRUE, FALSE)));
        Act(FakeLogind("Emit", Str("Unlock")));
    } else if (s == "logind_session_goes_inactive") {
        Install();
        Act(FakeLogind("SetSession", g_variant_new("(bb)", FALSE, FALSE)));
        Act(FakeLogind("Emit", Str("PropertiesChanged")));
        Act(FakeLogind("SetSession", g_variant_new("(bb)", TRUE, FALSE)));
        Act(FakeLogind("Emit", Str("PropertiesChanged")));
    } else if (s == "locked_at_start") {
        Act(FakeLogind("SetSession", g_variant_new("(bb)", TRUE, TRUE)));
        Install();
    } else if (s == "screensaver") {
        Install();
        Act(FakeScreensaver("EmitActive", Saver(fdo, true)));
        Act(FakeScreensaver("EmitActive", Saver(gnome, false)));  // the last service to speak wins
    } else if (s == "spoofed_screensaver_broadcast") {
        Install();
        Act(FakeScreensaver("EmitSpoofed", Spoof(fdo, true, "")));
        Act(FakeScreensaver("EmitSpoofed", Spoof(gnome, true, "")));
        Act(FakeScreensaver("EmitActive", Saver(fdo, true)));
        Act(FakeScreensaver("EmitSpoofed", Spoof(fdo, false, "")));  // cannot switch input back on either
    } else if (s == "spoofed_screensaver_sent_to_us") {
        Install();
        // A spoof addressed directly to this process's unique name is ignored just like a
        // broadcast.
        Act(FakeScreensaver("EmitSpoofed", Spoof(fdo, true, UniqueBusName(G_BUS_TYPE_SESSION))));
        Act(FakeScreensaver("EmitActive", Saver(fdo, true)));
    } else if (s == "spoofed_logind_lock") {
        Install();
        // Spoofed Lock signals, one broadcast and one sent to this process, are ignored; only the
        // real Emit yields "locked".
        Act(FakeLogind("EmitSpoofed", g_variant_new("(ss)", "Lock", "")));
        Act(FakeLogind("EmitSpoofed", g_variant_new("(ss)", "Lock", UniqueBusName(G_BUS_TYPE_SYSTEM).c_str())));
        Act(FakeLogind("Emit", Str("Lock")));
    } else if (s == "no_session_for_pid_watches_display_session") {
        // The PID lookup is made to fail before Install; the Lock must still be seen, as the
        // scenario's name says, through the display session.
        Act(FakeLogind("SetPidLookup", g_variant_new("(b)", FALSE)));
        Install();
        Act(FakeLogind("Emit", Str("Lock")));
    } else if (s == "no_session_at_all") {
        // With no PID session and a display session of "/", the expected log still holds exactly
        // one lock across the two emits.
        Act(FakeLogind("SetPidLookup", g_variant_new("(b)", FALSE)));
        Act(FakeLogind("SetDisplay", g_variant_new("(o)", "/")));
        Install();
        Act(FakeLogind("Emit", Str("Lock")));
        Act(FakeScreensaver("EmitActive", Saver(fdo, true)));
    } else if (s == "no_system_bus") {
        Install();
        Act(FakeScreensaver("EmitActive", Saver(fdo, true)));
        Act(FakeScreensaver("EmitActive", Saver(fdo, false)));
    } else {
        FAIL() << "unknown scenario " << s;
    }
    // One LOG line per scenario; the parent compares it with the whole expected string.
    Report("LOG", Log());
}

// A scenario name, passed to the child as BWC_SCENARIO, with its expected log.
struct SessionCase {
    const char* name;
    const char* log;  // what the input layer and the locked callback saw, in order
};

class SessionWatchTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionWatchTest, ReportsEachEdgeOnceAndOnlyFromTheServices) {
    const SessionCase& c = GetParam();
    EnvList env{{"BWC_SCENARIO", c.name}};
    // Points the system bus at a path that does not exist, so only this case runs without one.
    if (std::string(c.name) == "no_system_bus") env.push_back({"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"});
    std::string out;
    ASSERT_EQ(RunFresh("SessionChild.Scenario", env, {}, {}, &out), 0) << out;
    EXPECT_EQ(LinesStartingWith(out, "LOG:"), std::vector<std::string>{c.log}) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionWatchTest,
    ::testing::Values(SessionCase{"logind_lock_unlock", "usable:0 locked usable:1"},
                      SessionCase{"logind_session_goes_inactive", "usable:0 locked usable:1"},
                      SessionCase{"locked_at_start", "usable:0 locked"},
                      SessionCase{"screensaver", "usable:0 locked usable:1"},
                      SessionCase{"spoofed_screensaver_broadcast", "usable:0 locked"},
                      SessionCase{"spoofed_screensaver_sent_to_us", "usable:0 locked"},
                      SessionCase{"spoofed_logind_lock", "usable:0 locked"},
                      SessionCase{"no_session_for_pid_watches_display_session", "usable:0 locked"},
                      SessionCase{"no_session_at_all", "usable:0 locked"},
                      SessionCase{"no_system_bus", "usable:0 locked usable:1"}),
    CaseName());

// ---------------------------------------------------------------------------------------------------------
// Small GTK-side services

BWC_FRESH_TEST(ServicesChild, DoubleClick) {
    // Preset to 9.0 so the checks prove the value is written over, not left in place.
    g_DoubleClickSeconds = 9.0;
    if (EnvOr("BWC_WITH_GTK") == "1") {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // GTK gives milliseconds, so 250 must read as 0.25 seconds.
        g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 250, nullptr);
        EXPECT_DOUBLE_EQ(OsDoubleClickInterval(), 0.25);
        EXPECT_DOUBLE_EQ(g_DoubleClickSeconds.load(), 0.25);
        // The desktop changes it later: the recorder's copy follows without another call.
        g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 600, nullptr);
        // 600 ms must read as 0.6, and it is checked before OsDoubleClickInterval is called again.
        EXPECT_DOUBLE_EQ(g_DoubleClickSeconds.load(), 0.6);
        EXPECT_DOUBLE_EQ(OsDoubleClickInterval(), 0.6);
    } else {
        // Without GTK both the interval and the recorder's copy must be 0.4 seconds.
        EXPECT_DOUBLE_EQ(OsDoubleClickInterval(), 0.4);
        EXPECT_DOUBLE_EQ(g_DoubleClickSeconds.load(), 0.4);
    }
}

TEST(SmallServices, DoubleClickTimeComesFromGtkAndReachesTheRecorder) {
    std::string out;
    EXPECT_EQ(RunFresh("ServicesChild.DoubleClick", {{"BWC_WITH_GTK", "1"}}, {}, {}, &out), 0) << out;
    // Without a display there are no GTK settings at all.
    EXPECT_EQ(RunFresh("ServicesChild.DoubleClick", {}, {"DISPLAY"}, {}, &out), 0) << out;
}

BWC_FRESH_TEST(ServicesChild, Names) {
    // The name passed here must become GLib's application name, and the program name must match
    // OsProgramName.
    OsInstallMainMenu("Brindlewoxcast Pro");
    EXPECT_STREQ(g_get_application_name(), "Brindlewoxcast Pro");
    EXPECT_EQ(std::string(g_get_prgname()), OsProgramName());
}

TEST(SmallServices, ApplicationAndProgramNames) {
    std::string out;
    EXPECT_EQ(RunFresh("ServicesChild.Names", {}, {}, {}, &out), 0) << out;
    // The window class and the application id end in the same edition word.
    std::string program = OsProgramName();
    // "brindlewoxcast-" is 15 characters long, so substr(15) is the edition word after it.
    ASSERT_EQ(program.rfind("brindlewoxcast-", 0), 0u);
    std::string edition = program.substr(15);
    EXPECT_FALSE(edition.empty());
    std::string id = OsBundleIdentifier();
    // Takes the last edition.size() + 1 characters of the id, which must be a dot followed by the
    // edition.
    EXPECT_EQ(id.substr(id.size() - edition.size() - 1), "." + edition);
}

// ---------------------------------------------------------------------------------------------------------
// A copy started while one of our windows is mapped on X11 gets a fresh startup id with the server time.

BWC_FRESH_TEST(SpawnChild, Echo) {
    const char* id = std::getenv("DESKTOP_STARTUP_ID");
    std::ofstream(EnvOr("BWC_ECHO_FILE")) << (id ? id : "<none>");
}

BWC_FRESH_TEST(SpawnChild, WithMappedWindow) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::string echo = EnvOr("BWC_ECHO_FILE");
    ::setenv("GTEST_FILTER", "SpawnChild.Echo", 1);
    ::setenv("DESKTOP_STARTUP_ID", "inherited_TIME1", 1);
    // No mapped window yet: no id at all, not even the inherited one.
    int pid = OsSpawnChild("panel-ui");
    ASSERT_GT(pid, 0);
    // Waits for the child to exit so its file is complete before it is read.
    ASSERT_TRUE(PumpUntil([&] { return OsChildHasExited(pid); }));
    Report("BEFORE", ReadFile(echo));
    GtkWidget* hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_realize(hidden);  // has a GDK window but is not mapped: skipped
    ShownWindow();
    // With a mapped window now present, the parent expects an id of "bwc-panel-<this pid>_TIME"
    // followed by digits.
    pid = OsSpawnTimelineEditor(static_cast<int>(::getpid()));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(PumpUntil([&] { return OsChildHasExited(pid); }));
    Report("AFTER", ReadFile(echo));
    Report("SELF", std::to_string(::getpid()));
}

TEST(SpawnChild, FreshStartupIdCarriesTheServerTimeOnX11) {
    TempRoot root;
    std::string out;
    // The child writes its echo file inside a temporary root, so runs do not share it.
    ASSERT_EQ(RunFresh("SpawnChild.WithMappedWindow", {{"BWC_ECHO_FILE", root.path + "/id"}}, {}, {}, &out), 0) << out;
    EXPECT_EQ(LinesStartingWith(out, "BEFORE:"), std::vector<std::string>{"<none>"});
    auto after = LinesStartingWith(out, "AFTER:");
    auto self = LinesStartingWith(out, "SELF:");
    ASSERT_EQ(after.size(), 1u) << out;
    ASSERT_EQ(self.size(), 1u);
    std::string prefix = "bwc-panel-" + self[0] + "_TIME";
    ASSERT_EQ(after[0].rfind(prefix, 0), 0u) << after[0];
    // Whatever follows the prefix must be a non-empty run of digits only.
    std::string time = after[0].substr(prefix.size());
    EXPECT_FALSE(time.empty());
    EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos) << time;
}
