// Process entry of all three roles: the main process (engines, input, main window), a pop-out panel process
// (--child) and the timeline editor process (--timeline). The main process runs its start-up in a fixed order,
// the GTK main loop, and then the orderly shutdown, once.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "app/main_bindings.h"
#include "app/opened_files.h"
#include "app/permission_bindings.h"
#include "engine/engines.h"
#include "engine/hotkeys.h"
#include "engine/numtext.h"
#include "engine/player.h"
#include "engine/session_file.h"
#include "engine/signal_processor.h"
#include "engine/state.h"
#include "macros/desktop_bindings.h"
#include "macros/macro_import_check.h"
#include "panels/panels.h"
#include "platform/linux/gnome_helper.h"
#include "platform/linux/linux_input.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_window.h"
#include "shell/app_globals.h"
#include "shell/app_settings.h"
#include "shell/page_bridge.h"
#include "shell/page_loading.h"
#include "shell/shared_files.h"
#include "shell/window_bindings.h"
#include "themes/themes.h"
#include "timeline/automation_state.h"
#include "timeline/timeline_files.h"
#include "update/update.h"
#include "webview/webview.h"

namespace {

// The keys a desktop acts on when pressed alone, from the bindings data the safety scan reads: the hotkey chooser
// names them. Joined here, above both the engine and the scan's data.
std::vector<int32_t> KeysDesktopsBindAlone() {
    std::vector<int32_t> vks;
    for (const DesktopBinding& row : DesktopBindings()) {
        std::vector<BindingKeys> keys;
        if (!ReadBindingKeys(row.keys, keys)) continue;
        for (const BindingKeys& k : keys) {
            if (k.vk != 0 && !k.ctrl && !k.alt && !k.shift && !k.win && !k.superTap) vks.push_back(k.vk);
        }
    }
    return vks;
}

constexpr const char* kMainWindowTitle = "Brindlewoxcast (Pro Version 1.0.2)";
constexpr const char* kProductName = "Brindlewoxcast Pro";
// The smallest window the main page can be used in: narrower, its top bar (the widest thing it cannot wrap) is
// cut off with no way to scroll to it; lower, the panels' scrolling area shrinks to nothing under the top bar.
// A placement saved smaller (a window squeezed by hand, a desktop that reported nonsense) comes back this big.
constexpr int kMainPageMinWidth = 380;
constexpr int kMainPageMinHeight = 300;

std::atomic<bool> g_ShutDownStarted{false};

// How long a message at the start or the end, once on the screen, waits for its OK before the process ends
// anyway: the person who started the program or closed its window is there to read it; an end asked for by a
// signal (a logout, which waits for the process) is kept short.
constexpr int kMessageSeconds = 300;
constexpr int kSignalledEndMessageSeconds = 15;

// A signal that arrives before its handler is installed does nothing, as an ignored one would; but unlike an
// ignored disposition, a caught one is not inherited across exec. WebKit's web and network processes, started
// from this one, would otherwise find SIGUSR1 ignored where their collector installs its handler, and each print
// "Overriding existing handler for signal 10" at every start.
void IgnoreUntilHandled(int signal) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// JavaScriptCore reads JSC_SIGNAL_FOR_GC, but its option parser takes every JSC_ variable for an option and
// prints "ERROR: invalid option" for this one, in this process and in each WebKit process that inherits it.
// Where the library offers its own call for the signal, that is used and the environment is left alone: WebKit's
// own processes keep SIGUSR1 for their collectors (they start with it at its default, see
// IgnoreUntilHandled), and this program never signals them. The variable is the fallback.
void MoveCollectorSignal() {
    if (std::getenv("JSC_SIGNAL_FOR_GC")) return;
    using ConfigureSignal = void (*)(int);
    if (auto configure = reinterpret_cast<ConfigureSignal>(::dlsym(RTLD_DEFAULT, "JSConfigureSignalForGC"))) {
        configure(SIGPWR);
        return;
    }
    setenv("JSC_SIGNAL_FOR_GC", FormatInt(SIGPWR).c_str(), 0);
}

[[noreturn]] void EndWithoutDisplay();

// What the end says when its last save could not write the person's changes (`cause`, in words).
std::string UnsavedWorkMessage(const std::string& cause) {
    return "Brindlewoxcast is ending without your latest changes: they could not be saved in " + OsDataDir() + " (" +
           cause + "). What was saved before is kept there.";
}

// Reads the main window's placement into the application settings and saves them.
void SaveGeometryImpl() {
    if (!g_MasterWindow) return;
    int x = 0, y = 0, w = 0, h = 0;
    bool maximized = false;
    OsGetWindowPlacement(g_MasterWindow, x, y, w, h, maximized);
    if (w <= 0 || h <= 0) return;
    g_SavedWindowX = x;
    g_SavedWindowY = y;
    g_SavedWindowWidth = w;
    g_SavedWindowHeight = h;
    g_SavedMaximized = maximized;
    g_HasSavedWindowPos = true;
    SaveAppSettings();
}

void ChooseFirstPage(webview::Webview& window) {
    const int webkit = OsWebKitMajorVersion();
    if (webkit != 0 && webkit <= 610) {
        LoadBootPage(window, "update");
        return;
    }
    if (OsAccessibilityTrusted()) {
        RememberAccessibilityGranted();
        if (OsStartInputTap()) {
            const std::string gnome = LinuxGnomeHelperState();
            if (gnome == "n/a" || gnome == "active") {
                LoadMainUi(window);
                return;
            }
        }
    }
    if (OsAccessibilityTrusted()) {
        RememberAccessibilityGranted();
        if (OsStartInputTap()) {
            LoadBootPage(window, "permissions");
            return;
        }
    }
    LoadBootPage(window, AccessibilityWasGrantedBefore() ? "reset" : "permissions");
}

int RunMainProcess() {
    OsPrepareFileOpenHandling();
    std::string startFailure;
    switch (OsAcquireSingleInstanceLock(&startFailure)) {
        case OsInstanceLock::Held:
            break;
        case OsInstanceLock::HeldByOther:
            // A second start hands over to the running copy of this program and ends; a lock held by anything
            // else is never a reason to run a second main instance on the same files. It keeps the default
            // action of the termination signals: it never runs a main loop that could act on a caught one, so
            // Ctrl+C on a start still looking for the running copy ends it at once, and it holds nothing.
            return OsActivateOtherInstance() ? 0 : 1;
        case OsInstanceLock::Failed:
            // Started from the desktop's menu, standard error is nowhere to be seen: the reason is shown too.
            OsShowErrorDialog(startFailure, kMessageSeconds);
            return 1;
    }
    // As soon as the lock is ours and before anything that can take time (the files, the window, asking the
    // windows of a crashed predecessor for their panels): a termination signal during start-up ends the program
    // in order, once its main loop runs, instead of killing it half-started.
    OsInstallTerminationHandling();
    // What writes cut short by a kill left behind: the files only this process writes at once; the editor's when
    // no editor runs; theme installations only when no window of ours is left that could be installing one.
    // Listing the windows also removes the peer sockets of processes that are gone.
    RemoveSharedFileLeftovers();
    RemoveTimelineWriteLeftovers();
    if (ListPeers().empty()) RemoveThemeInstallLeftovers();
    // What the first page shows and asks for comes first: the profiles and settings, the themes, the key names,
    // and the input devices on which the choice of that page rests. The page is asked for as soon as the window
    // exists; WebKit starts its web process then, and that start runs beside the rest of the start-up.
    g_SessionStateFilePath = OsDataDir() + "/session.dat";
    if (!LoadSessionState()) {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.push_back(MacroProfile{kDefaultProfileName, "", {}});
    }
    EnsureDefaultProfileExists();
    LoadAppSettings();
    g_CurrentTheme.Set(LoadThemeFromFile());
    ScanCustomThemes();
    OsWatchDirectory(GetThemesDirPath(), ThemesFolderWatchCallback);
    OsKeysWatchLayout();
    OsDoubleClickInterval();  // publishes the desktop's double-click time to the recorder
    (void)OsInputInit();

    // Created hidden and shown once sized: a window shown at its default size reports that size to the placement
    // save that follows until the window manager's answer to the resize arrives.
    webview::Options options;
    options.visible = false;
    std::unique_ptr<webview::Webview> window = webview::Webview::create(options);
    if (!window) {
        std::fprintf(stderr, "Brindlewoxcast: the main window could not be created (is a display available?)\n");
        ShutDown();
        return 1;
    }
    g_MasterWindow = window->window();
    OsOnDisplayLost(EndWithoutDisplay);
    SetMasterBridge(*window);
    window->set_title(kMainWindowTitle);
    BindTitleBarColors(*window, g_MasterWindow);
    window->set_size(420, 560);
    // The least size the page is usable at, for as long as the window lives: the window manager, a person's drag
    // and the page's own resizeWindow all keep to it, not only the placement restored at start.
    window->set_size(kMainPageMinWidth, kMainPageMinHeight, webview::Hint::min);
    AddUserScript(*window);
    // Set before anything can arrive: the command server drops a panel's report that finds no hook.
    g_OnTearOffShown.Set(DesktopAdoptShownTearOff);
    g_OnPanelGroupIpc.Set(DesktopOnPanelGroupIpc);
    RegisterMainWindowBindings(*window);
    // Starting the input capture here, before the signal processor runs, loses no hotkey: a press only sets its
    // request and the wake, which the thread finds when it starts below.
    ChooseFirstPage(*window);
    // Shown while WebKit starts the page's web process; the page paints when it is ready.
    gtk_widget_show(GTK_WIDGET(g_MasterWindow));

    // None of this is reached by the page before the main loop runs: a binding's request waits in its flag for
    // the threads, and the command socket opens before any panel process of this run exists.
    OsApplyLaunchAtLogin(g_LaunchOnStartup);
    SetDesktopBoundKeys(KeysDesktopsBindAlone());
    OsBeginLatencyCriticalActivity();
    g_Threads.emplace_back(AutoClickerThread);
    g_Threads.emplace_back(KeySpammerThread);
    g_Threads.emplace_back(SignalProcessorThread);
    g_Threads.emplace_back(SessionAutosaveThread);
    g_Threads.emplace_back(PlaybackThread);
    g_Threads.emplace_back(TimelineAutomationWatcherThread);
    OsStartIpcServer(ServeIpcCommand);
    // The panel-window machinery starts once the page is on its way. The hooks above, the bindings and the
    // peers reach the machinery only from the main loop, which has not run yet.
    DesktopWindowsStart(g_MasterWindow, true, g_MasterEvalFn.Get(), g_MasterDispatchFn.Get(), {});
    DesktopAdoptSurvivingPanels();
    if (g_HasSavedWindowPos) {
        // A size of 0 or less is no size, and the restore leaves the window as it is.
        auto atLeast = [](int32_t saved, int least) { return saved > 0 ? std::max<int>(saved, least) : saved; };
        OsRestoreWindowPlacement(
            g_MasterWindow, g_SavedWindowX, g_SavedWindowY, atLeast(g_SavedWindowWidth, kMainPageMinWidth),
            atLeast(g_SavedWindowHeight, kMainPageMinHeight), g_SavedMaximized && !g_StartMinimized);
    }
    SaveGeometry();
    if (g_AlwaysOnTop) OsSetAlwaysOnTop(g_MasterWindow, true);
    if (g_StartMinimized) {
        OsMiniaturize(g_MasterWindow);
    } else {
        OsBringToFront(g_MasterWindow);
    }
    OsInstallLifecycleHooks(
        g_MasterWindow,
        [] {
            SaveGeometry();
            DesktopWindowsCheckSnap();
        },
        ShutDown, OsInputTapOnSessionLocked);
    // A close asked for by the person waits for an open timeline editor's unsaved edits to be settled.
    OsInstallCloseGuard(g_MasterWindow, [] {
        return TimelineLetsMainWindowClose([] {
            if (g_MasterWindow) OsCloseUnguarded(g_MasterWindow);
        });
    });
    OsInstallFileOpenHandlers(g_MasterWindow, HandleOpenedFiles, ReportLostHandOver);
    StartUpdateCheckThread();

    window->run();

    OsMarkInstanceEnding();
    CancelUpdateUi();
    SaveGeometry();
    g_MasterWindow = nullptr;
    ShutDown();
    ResetMasterBridge();
    window.reset();
    // The exit save was the last try: what it could not write is lost, and the person hears so before the end,
    // with every tool stopped and every key released by now.
    const std::string unsaved = UnsavedWorkCause();
    if (unsaved.empty()) return 0;
    const std::string message = UnsavedWorkMessage(unsaved);
    std::fprintf(stderr, "Brindlewoxcast: %s\n", message.c_str());
    OsMarkInstanceEnding(true);
    OsShowErrorDialog(message + " If you make room there before you close this message, they are saved then.",
                      OsEndRequestedBySignal() ? kSignalledEndMessageSeconds : kMessageSeconds);
    OsMarkInstanceEnding();
    // Room may have been made while the message waited (a file deleted, the disk emptied): one more try, with
    // every tool still stopped.
    SaveSessionStateAtExit();
    if (AppSettingsSaveError() != 0) SaveAppSettings();
    if (!UnsavedWorkCause().empty()) return 1;
    std::fprintf(stderr, "Brindlewoxcast: your latest changes were saved after all.\n");
    return 0;
}

}  // namespace

void SaveGeometry() { SaveGeometryImpl(); }

namespace {

// The orderly end's steps. Without the display (its connection was lost) the steps that would reach it are left
// out: the update's dialog, the window's placement (the one its last move reported is kept) and the panel
// windows' machinery; the panel processes lose the same display and end by themselves. Every step may run again
// after an end the display's loss cut short.
void EndInOrder(bool withDisplay) {
    if (withDisplay) {
        CancelUpdateUi();
        SaveGeometry();
    }
    // Input and the command socket stop first, so no hotkey or panel command can change the profiles while the
    // session is being saved; the save then waits for the profile lock and finishes a running recording.
    OsStopInputTap();
    OsStopIpcServer();
    StopMacroImportChecks();  // a file still being checked is dropped, not imported after the session is saved
    SaveSessionStateAtExit();
    StopMacroEventsFileWriter();  // the last edit reaches macroevents.txt before the process ends
    g_AppRunning = false;
    WakeTimelineAckWaiters();  // a player waiting for an editor that never answers must not hold up the exit
    WakeSessionAutosave();
    triggerAutoClickStop = true;
    triggerKeySpamStop = true;
    ProcessSignals();
    if (withDisplay) {
        DesktopStopAdoption();  // every panel taken over is in the table before the table is signalled
        DesktopWindowsStop();
        {
            std::lock_guard<std::mutex> lock(g_ChildrenMutex);
            for (const auto& [panel, pid] : g_ActiveChildProcesses) OsSignalChild(pid, SIGTERM);
            g_ActiveChildProcesses.clear();
        }
        DesktopWatchPanelEnds();  // the table is empty: every watch and its handle goes
        {
            // An armed tear-off and parked panel processes are this process's too: none may outlive it, hidden.
            std::lock_guard<std::mutex> lock(g_TearOffLock);
            OsSignalChild(g_ArmedPid, SIGTERM);
            OsSignalChild(g_SparePid, SIGTERM);
            for (int32_t pid : g_Unadopted) OsSignalChild(pid, SIGTERM);
        }
    }
    WakeSignalProcessor();
    WakeAutoClickThread();
    WakeKeySpamThread();
    WakePlaybackThread();
    for (std::thread& t : g_Threads) {
        if (t.joinable()) t.join();
    }
    g_Threads.clear();
}

// The display connection was lost (the X server or the compositor ended, as a log-out ends them): called on the
// GTK thread from inside the toolkit's call that met the loss, also in the middle of an end already under way,
// and never returns. The work is saved as an orderly end saves it, and the status says whether all of it was.
// NOTE: no GTK call may run from here on; each would meet the dead connection again. So no dialog either: the
// words go to standard error, where a session's end keeps them (its journal).
[[noreturn]] void EndWithoutDisplay() {
    g_MasterWindow = nullptr;
    g_ShutDownStarted = true;
    OsMarkInstanceEnding();
    EndInOrder(false);
    const std::string unsaved = UnsavedWorkCause();
    if (!unsaved.empty()) std::fprintf(stderr, "Brindlewoxcast: %s\n", UnsavedWorkMessage(unsaved).c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(unsaved.empty() ? 0 : 1);
}

}  // namespace

void ShutDown() {
    if (g_ShutDownStarted.exchange(true)) return;
    EndInOrder(true);
}

int main(int argc, char** argv) {
    // A peer that hangs up must not kill a window's process, and a wake-up or themes notice that arrives before
    // its handler is installed must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    IgnoreUntilHandled(SIGUSR1);
    std::signal(SIGUSR2, SIG_IGN);
    // A copy started by this program begins with SIGUSR1 blocked (see SpawnSelf); now that it is ignored, a
    // notice that arrived meanwhile is dropped, and later ones reach the handler a panel installs.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    // NOTE: JavaScriptCore suspends threads for its collector with SIGUSR1 unless told otherwise, and its handler
    // crashes the process on a SIGUSR1 that it did not send itself, such as the themes notice. It is moved to
    // SIGPWR (as other collectors do) before any WebKit code runs; a value the user set is kept.
    MoveCollectorSignal();
    // WebKit's system memory monitor wakes every 1 to 5 s in every window's process to read /proc one byte per
    // call, and passes what it finds to each web process; for a tool that waits all day with pages this small it
    // costs more than it saves (each web process still keeps to its own memory limit). Set before any thread
    // starts, since setenv is not safe beside them; a value the user set is kept.
    setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
    // An update's relaunch waiter tells the new version where the previous one is kept; that word is for this
    // process only (unset here, for the same reason), and it is acted on before the single-instance lock, as a
    // second start may reach that lock first.
    TakeUpdateKeptFolder();

    const bool child = argc > 1 && std::string(argv[1]) == "--child";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (StartsWith(arg, "--selftest-update=")) {
            std::string report;
            const bool ok = SelfTestUpdate(arg.substr(18), report);
            std::fputs(report.c_str(), stdout);
            std::fputs(ok ? "SELFTEST-UPDATE: ALL PASS\n" : "SELFTEST-UPDATE: FAILURES ABOVE\n", stdout);
            return ok ? 0 : 1;
        }
        if (StartsWith(arg, "--update-manifest=")) g_UpdateManifestOverride = arg.substr(18);
    }
    // Named before GTK starts (it takes the window class from the name then) and in every role, so panel and
    // editor windows carry the same class as the main window: desktop rules and grouping find them all.
    OsInstallMainMenu(kProductName);
    OsPrepareWindowDecorations(child);

    int code = 0;
    if (argc > 1 && std::string(argv[1]) == "--timeline") {
        int32_t opener = 0;
        if (argc > 2 && !ParseInt32Prefix(argv[2], opener)) opener = 0;
        code = RunTimelineEditorWindow(opener);
    } else if (child) {
        code = RunChildMode(argc > 2 ? argv[2] : "");
    } else {
        code = RunMainProcess();
    }
    OsEndDesktopSession();
    // Detached update and folder-watch threads may still run: leave without static destructors, so nothing
    // they touch is destroyed under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
