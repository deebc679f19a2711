// The main window's side of a tear-off: a press on a panel header arms a hidden panel process, a release or a move
// disarms it, and the shown process is adopted into the panel table. Also the hooks by which panel windows report
// panels they took over by docking or tear-off, or handed back. GTK thread; the tear-off lock is taken before
// g_ChildrenMutex and no script is evaluated while either is held.
// The armed process is the spare when there is one: a hidden panel process, handed the panel at the press (one
// whose page is still loading takes it all the same and arms once the page has loaded). A process started only at
// the press needs a second or more (a web view and its page) and would show late and then blank; it remains the
// fallback. The spare costs a web view's memory and wake-ups all day, so it is started only once the user shows a
// tear-off may come (the pointer on a main-page panel header, or a tear-off), kept ready while tear-offs go on,
// and ended when none was wanted for kSpareUnusedMs. The next spare starts once the window a press was handed to
// has shown (its page painted) or ended: started at the hand-over, it loaded its web view beside the page the
// person waits for, and a press that met a spare still loading was slower than one that found none.
// A spare that answers the hand-over, loaded or still loading, takes the press alone: it started before the press, so
// its page is further on than that of any process the press could start, and a process started beside it only took half
// of the CPU it was loading with (presses 0.5-1 s apart then waited seconds). A spare that does not answer in time may
// have taken the panel all the same, so it is raced: a process of the press's own is started too, the first of the two
// ready to show shows (it claims the window from this one), and the other is ended unseen. Each racer claims when it
// would show alone (its panel drawn, or its own wait for drawing over), and the first claim wins at once: holding one
// back for a rival that might draw sooner made the press wait seconds on a rival that never did, so a race is never
// slower than the faster of the two alone. One not listening yet cannot have taken the panel, and is ended, since
// loading beside the press's own process it only slowed that one down.
// A spare that took the press while loading and then never shows (hung, or starved on a busy machine) would leave
// the person holding the button with no window: once it has not claimed kSpareLateMs after the press, it is
// raced the same way by a process the press starts then.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <utility>
#include <vector>

#include "engine/numtext.h"
#include "engine/os_calls.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_window.h"
#include "shell/bind_helpers.h"
#include "shell/panel_order.h"
#include "shell/shared_files.h"
#include "themes/themes.h"

namespace {

constexpr size_t kTitleBytes = 60;
// The next spare waits this long after one was lost; while a press's window has yet to show, whether it still
// runs is looked at again this often (its showing starts the spare at once).
constexpr int64_t kSpareAgainMs = 1500;
// A spare that does not answer the hand-over within this is raced by a process the press starts of its own.
constexpr int kSpareHandMs = 300;
std::atomic<int> g_SpareHandMs{kSpareHandMs};
// How many ended racers are remembered, so that a claim one of them made as it lost is refused.
constexpr size_t kLosersKept = 8;
// Spares that end by themselves before being handed a panel: after this many, none are started again.
constexpr int kMostSpareLosses = 3;

// Under g_TearOffLock, like g_SparePid.
int64_t g_SpareNotBefore = 0;    // monotonic ms
int64_t g_SpareWantedUntil = 0;  // monotonic ms; 0 while no tear-off was expected
int64_t g_SpareStepDue = 0;      // monotonic ms the spare's timer was last set for
int g_SpareLosses = 0;
// The two processes racing for the latest press, the spare first; 0 when none races.
int32_t g_RivalSpare = 0, g_RivalFresh = 0;
// Racers that lost and were ended, the latest last.
std::vector<int32_t> g_RaceLosers;
// The processes the latest press was handed to, until one has shown its window or they ended: no spare starts
// meanwhile.
std::vector<int32_t> g_AwaitingShow;
// The spare that took the latest press while loading and has yet to claim its window, the press's argument, and
// the moment (spare clock) it is raced if it still has not; 0 when none waits so.
int32_t g_LateSparePid = 0;
std::string g_LateSpareArg;
int64_t g_LateSpareDue = 0;

// The clock of the spare's and the race's times; empty: MonotonicMs. Set by tests only, before the work it times.
std::function<int64_t()> g_SpareClock;
int64_t SpareNow() { return g_SpareClock ? g_SpareClock() : MonotonicMs(); }

// A tear-off may come: a spare is wanted until kSpareUnusedMs from now. Under g_TearOffLock.
void WantSpare(int64_t now) { g_SpareWantedUntil = std::max(g_SpareWantedUntil, now + kSpareUnusedMs); }

// The spare's next step is due at `at` (monotonic ms): the GTK thread runs it then, so the spare is made ready
// and ended on time however seldom the page polls. The window coordination keeps one timer for it. Under
// g_TearOffLock; the coordination's own lock is taken inside it, never the other way round.
void KeepSpareStepAt(int64_t at, int64_t now) {
    // Every poll and hover comes here: a timer already set for the same moment is not set again, so they do not
    // wake the coordination thread for nothing.
    if (at == g_SpareStepDue && at > now) return;
    g_SpareStepDue = at;
    PostAfter(kTimerSpare, std::chrono::milliseconds(std::max<int64_t>(0, at - now)), [] { DesktopKeepSpareReady(); });
}

// The spare's argument: no panel, no place, the current theme, hidden and waiting.
std::string SpareArgument() { return "Panel||||" + SafeTheme(g_CurrentTheme.Get()) + "|spare"; }

// Whether a window process has its peer socket: it listens from its start to its end, so one without it was
// handed nothing, whatever a request to it did.
bool Listens(int32_t pid) {
    struct stat st {};
    return ::lstat(IpcPeerSocketPath(OsDataDir(), ::getuid(), pid).c_str(), &st) == 0;
}

// Under g_TearOffLock: `fresh`, a process of the press's own, races `spare` for the press (see DesktopClaimTearOff),
// parked in g_Unadopted until it wins.
void Race(int32_t spare, int32_t fresh) {
    g_RivalSpare = spare;
    g_RivalFresh = fresh;
    g_Unadopted.push_back(fresh);
    g_AwaitingShow.push_back(fresh);
}

// The late spare's check runs `ms` from now, on the GTK thread. Under g_TearOffLock.
void CheckLateSpareIn(int64_t ms) {
    PostAfter(kTimerLateSpare, std::chrono::milliseconds(ms), [] { DesktopKeepSpareReady(); });
}

// The armed process for a tear-off: the spare when it takes the panel (its page loaded or still loading), else a
// process started now. A spare that did not answer in time is returned too, raced by a process started now
// (parked in g_Unadopted until it wins); one still loading is raced so only once it is late (RaceLateSpare).
int StartArmed(const std::string& arg) {
    int32_t spare = 0;
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        spare = std::exchange(g_SparePid, 0);
        g_RivalSpare = g_RivalFresh = 0;
        g_LateSparePid = 0;
        g_AwaitingShow.clear();
    }
    if (spare > 0) {
        std::string reply;
        const bool answered = PeerRequest(spare, "takePanel|" + arg, &reply, g_SpareHandMs.load());
        if (answered && (reply == "1" || reply == "loading")) {
            const int64_t now = SpareNow();
            std::lock_guard<std::mutex> lock(g_TearOffLock);
            g_AwaitingShow.assign(1, spare);
            if (reply == "loading") {
                g_LateSparePid = spare;
                g_LateSpareArg = arg;
                g_LateSpareDue = now + kSpareLateMs;
                CheckLateSpareIn(kSpareLateMs);
            }
            return spare;
        }
        if (!answered && Listens(spare)) {
            const int fresh = OsSpawnChild(arg);
            std::lock_guard<std::mutex> lock(g_TearOffLock);
            g_AwaitingShow.assign(1, spare);
            if (fresh > 0) Race(spare, fresh);
            return spare;
        }
        // Refused (it is not trusted with a panel again), or not listening yet.
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        OsSignalChild(spare, SIGTERM);
        g_Unadopted.push_back(spare);
    }
    const int pid = OsSpawnChild(arg);
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    if (pid > 0) g_AwaitingShow.assign(1, pid);
    return pid;
}

// Under g_TearOffLock: the latest press's window has shown, or will not: the next spare may start.
void PressSettled() {
    g_AwaitingShow.clear();
    g_LateSparePid = 0;
}

// Starts a process of the press's own to race the spare that took the press while loading, once it has gone
// kSpareLateMs without claiming its window: until then its timer is kept. One that ended is not raced: it may have
// ended at the release (an armed process ends itself then), and a process started after that is one nobody asked
// for. GTK thread, not under g_TearOffLock.
void RaceLateSpare(int64_t now) {
    int32_t spare = 0;
    std::string arg;
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        if (g_LateSparePid == 0) return;
        if (OsChildHasExited(g_LateSparePid)) {
            g_LateSparePid = 0;
            return;
        }
        if (now < g_LateSpareDue) {
            CheckLateSpareIn(g_LateSpareDue - now);
            return;
        }
        spare = g_LateSparePid;
        arg = g_LateSpareArg;
    }
    // Kept as the late spare while the racer starts, so a claim it makes meanwhile is seen (the claim clears it).
    const int fresh = OsSpawnChild(arg);
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    const bool stillLate = g_LateSparePid == spare;
    g_LateSparePid = 0;
    if (fresh <= 0) return;
    if (!stillLate) {
        // The spare claimed its window while the racer started: it shows alone, the racer is ended unseen.
        OsSignalChild(fresh, SIGTERM);
        g_Unadopted.push_back(fresh);
        return;
    }
    Race(spare, fresh);
}

// The title for a panel's argument string: no '"', no '|', no control bytes, at most 60 bytes, cut where a
// UTF-8 character begins so the window title stays valid text.
std::string CleanTitle(const std::string& title) {
    std::string out;
    for (char c : title) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '|' || b < 32) continue;
        out += c;
    }
    if (out.size() > kTitleBytes) {
        size_t cut = kTitleBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

// Starts the hidden, armed panel process; its pid, or 0 or less when the start failed.
int SpawnArmed(const std::string& title, const std::string& panelId, int32_t grabX, int32_t grabY, int32_t sourcePid) {
    int x = 0, y = 0;
    OsCursorPosition(x, y);
    SharePanelSettings(true);
    const int64_t pressMs = MonotonicMs();
    std::string arg = CleanTitle(title) + "|" + panelId + "|" + FormatInt(x) + "|" + FormatInt(y) + "|" +
                      SafeTheme(g_CurrentTheme.Get()) + "|arm:" + FormatInt(grabX) + ":" + FormatInt(grabY) + ":" +
                      FormatInt(pressMs) + ":" + FormatInt(x) + ":" + FormatInt(y);
    if (sourcePid >= 1) arg += "|from:" + FormatInt(sourcePid);
    {
        // Whoever tears one panel off tends to tear off the next: a spare is kept ready for it from now on.
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        WantSpare(SpareNow());
    }
    const int pid = StartArmed(arg);
    DesktopKeepSpareReady();
    return pid;
}

}  // namespace

void DesktopExpectTearOff() {
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        WantSpare(SpareNow());
    }
    DesktopKeepSpareReady();
}

void DesktopSetSpareClock(std::function<int64_t()> clock) { g_SpareClock = std::move(clock); }

void DesktopSetSpareHandLimit(int ms) { g_SpareHandMs.store(ms > 0 ? ms : kSpareHandMs); }

std::string DesktopClaimTearOff(const std::vector<std::string>& f) {
    int32_t pid = 0;
    if (f.size() != 3 || !ParseInt32Prefix(f[1], pid) || pid <= 0) return "1";
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    if (std::find(g_RaceLosers.begin(), g_RaceLosers.end(), pid) != g_RaceLosers.end()) return "0";
    if (pid == g_LateSparePid) g_LateSparePid = 0;  // shown in time: it is not raced
    if (pid != g_RivalSpare && pid != g_RivalFresh) return "1";
    const int32_t loser = pid == g_RivalSpare ? g_RivalFresh : g_RivalSpare;
    g_RivalSpare = g_RivalFresh = 0;
    OsSignalChild(loser, SIGTERM);
    g_RaceLosers.push_back(loser);
    if (g_RaceLosers.size() > kLosersKept) g_RaceLosers.erase(g_RaceLosers.begin());
    std::erase(g_AwaitingShow, loser);
    if (g_ArmedPid == loser) {
        // A press on the main page: the winner is the armed process now, the loser parked until it is collected.
        g_ArmedPid = pid;
        std::erase(g_Unadopted, pid);
        g_Unadopted.push_back(loser);
    }
    return "1";
}

void DesktopKeepSpareReady() {
    const int64_t now = SpareNow();
    RaceLateSpare(now);
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        if (g_SparePid != 0 && OsChildHasExited(g_SparePid)) {
            g_SparePid = 0;
            ++g_SpareLosses;
            g_SpareNotBefore = now + kSpareAgainMs;
        }
        if (now >= g_SpareWantedUntil) {
            // Unused for long: the user is done tearing panels off. Parked, so a poll collects it.
            if (g_SparePid != 0) {
                OsSignalChild(g_SparePid, SIGTERM);
                g_Unadopted.push_back(std::exchange(g_SparePid, 0));
            }
            return;
        }
        if (g_SparePid != 0) {
            KeepSpareStepAt(g_SpareWantedUntil, now);  // to end it once unused
            return;
        }
        if (g_SpareLosses >= kMostSpareLosses) return;
        // The page a press waits for loads alone. Its window showing (or the processes ending, which the next
        // poll or this timer finds) lets the next spare start.
        std::erase_if(g_AwaitingShow, [](int32_t pid) { return OsChildHasExited(pid); });
        if (!g_AwaitingShow.empty()) {
            KeepSpareStepAt(now + kSpareAgainMs, now);
            return;
        }
        if (now < g_SpareNotBefore) {
            KeepSpareStepAt(g_SpareNotBefore, now);
            return;
        }
    }
    // Only while nothing runs: starting a web view takes a second of CPU that a recording or playback may need.
    // The page polls while a tool runs, and a poll after it retries.
    if (!OsIpcAvailable() || isRecording.load() || isPlaying.load() || isAutoClicking.load() ||
        isKeySpamming.load() || isPickingLocation.load()) {
        return;
    }
    const int pid = OsSpawnChild(SpareArgument());
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    if (pid > 0) {
        g_SparePid = pid;
        KeepSpareStepAt(g_SpareWantedUntil, now);
    } else {
        ++g_SpareLosses;
        g_SpareNotBefore = now + kSpareAgainMs;
        KeepSpareStepAt(g_SpareNotBefore, now);
    }
}

void DesktopPrepareTearOff(const std::string& text) {
    DesktopDisarmTearOff();
    if (!OsIpcAvailable()) return;
    const std::vector<std::string> f = SplitString(text, '|');
    if (f.size() < 4 || !IsValidPanelId(f[1])) return;
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        if (g_ActiveChildProcesses.count(f[1])) return;
    }
    int32_t grabX = 0, grabY = 0;
    if (!ParseInt32Prefix(f[2], grabX) || !ParseInt32Prefix(f[3], grabY)) return;
    const int pid = SpawnArmed(f[0], f[1], std::clamp<int32_t>(grabX, 0, 450), std::clamp<int32_t>(grabY, 0, 80), 0);
    if (pid < 1) return;
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    g_ArmedPid = pid;
    g_ArmedPanelId = f[1];
}

void DesktopDisarmTearOff() {
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    if (g_ArmedPid == 0) return;
    // The process racing the armed one (parked already) is ended with it.
    for (int32_t rival : {g_RivalSpare, g_RivalFresh}) {
        if (rival != 0 && rival != g_ArmedPid) OsSignalChild(rival, SIGTERM);
    }
    g_RivalSpare = g_RivalFresh = 0;
    if (!OsChildHasExited(g_ArmedPid)) {
        OsSignalChild(g_ArmedPid, SIGTERM);
        g_Unadopted.push_back(g_ArmedPid);
    }
    g_ArmedPid = 0;
    g_ArmedPanelId.clear();
    PressSettled();
}

void DesktopSpawnTearOff(const std::string& payload) {
    const std::vector<std::string> f = SplitString(payload, '|');
    if (f.size() != 5 || !IsValidPanelId(f[1])) return;
    int32_t grabY = 0, sender = 0;
    if (!ParseInt32Prefix(f[2], grabY) || !ParseInt32Prefix(f[4], sender)) return;
    if (!OsProcessIsThisApp(sender)) return;
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        auto it = g_ActiveChildProcesses.find(f[1]);
        if (it == g_ActiveChildProcesses.end() || it->second != sender) return;
    }
    // Grab x is the middle of the 450-pixel panel window; the x the sender passes is not used.
    const int pid = SpawnArmed(f[0], f[1], 225, std::clamp<int32_t>(grabY, 0, 80), sender);
    if (pid < 1) return;
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    g_Unadopted.push_back(pid);
}

void DesktopAdoptShownTearOff(const std::string& panelId) {
    OsUnconfinePointer();
    bool adopted = false;
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        if (g_ArmedPid != 0 && g_ArmedPanelId == panelId) {
            std::lock_guard<std::mutex> children(g_ChildrenMutex);
            g_ActiveChildProcesses[panelId] = g_ArmedPid;
            g_ArmedPid = 0;
            g_ArmedPanelId.clear();
            PressSettled();
            adopted = true;
        }
    }
    if (!adopted) return;
    DesktopKeepSpareReady();
    DesktopWatchPanelEnds();
    CoordEval("if (window.onPanelTornOff) window.onPanelTornOff(" + JsonEscapeForBind(panelId) + ");");
}

namespace {

void ApplyPanelGroupIpc(const std::string& command, const std::string& payload) {
    const std::vector<std::string> f = SplitString(payload, '|');
    if (f.size() != 2) return;
    int32_t pid = 0;
    if (!ParseInt32Prefix(f[1], pid)) return;
    const std::string& id = f[0];
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    std::lock_guard<std::mutex> children(g_ChildrenMutex);
    auto entry = g_ActiveChildProcesses.find(id);
    if (entry == g_ActiveChildProcesses.end()) return;
    const int previous = entry->second;
    if (command == "returnPanel") {
        if (previous != pid) return;
        g_ActiveChildProcesses.erase(entry);
        g_ReturnedPanels.push_back(id);
        return;
    }
    if (command == "panelMoved") {
        const bool known = std::any_of(g_ActiveChildProcesses.begin(), g_ActiveChildProcesses.end(),
                                       [pid](const auto& e) { return e.second == pid; });
        if (!known) return;
        entry->second = pid;
    } else if (command == "tearOffMoved") {
        auto parked = std::find(g_Unadopted.begin(), g_Unadopted.end(), pid);
        if (parked == g_Unadopted.end()) return;
        g_Unadopted.erase(parked);
        entry->second = pid;
        if (std::find(g_AwaitingShow.begin(), g_AwaitingShow.end(), pid) != g_AwaitingShow.end()) PressSettled();
    } else {
        return;
    }
    // The process that gave the panel away may name no panel now: a docked window ends 1.5 s later, and the
    // poll must still collect it, so it is parked where the poll looks.
    const bool stillNamed = std::any_of(g_ActiveChildProcesses.begin(), g_ActiveChildProcesses.end(),
                                        [previous](const auto& e) { return e.second == previous; });
    if (previous != pid && !stillNamed &&
        std::find(g_Unadopted.begin(), g_Unadopted.end(), previous) == g_Unadopted.end()) {
        g_Unadopted.push_back(previous);
    }
}

}  // namespace

void DesktopOnPanelGroupIpc(const std::string& command, const std::string& payload) {
    ApplyPanelGroupIpc(command, payload);
    DesktopWatchPanelEnds();  // the table may name another process now, or one fewer
    if (command == "tearOffMoved") DesktopKeepSpareReady();
}
