// Pop-out panels outlive a main process that ended without ending them (killed, crashed): their parent is gone, but
// they keep their windows and keep sending to the command socket. The next main process takes them over at start-up
// in two steps. It asks every other window process of this user over its peer socket which panels it shows
// ("adopt"); a panel window answers with its panels and changes nothing yet. The main process records them in its
// panel table as its own (listed in its page, collected and restored when they end, ended with it), and only then
// tells the window it took it ("adopted"), which from then on works for that main process. So a panel works for a
// main process only when that process's table holds it. An answer counts however late it comes: a window stopped or
// slow while the question was out is taken when it answers, instead of staying a pop-out that the new main page also
// shows. A window that has no panel to give and can come to hold none this process would not hear of (the main
// window, a spare not handed a panel) says so ("none") and is done with: asking it again would only wake this
// process every half minute for as long as it runs. A window not reached at the first try, that gave an empty answer
// (which is also how a flooded window's dropped reading looks, and what a window gives that may yet come to hold a
// panel: an armed tear-off, or one whose own main process still runs) or that did not take the telling is asked
// again, after a wait that doubles up to half a minute, for as long as the main process runs, so that no panel runs
// on unlisted beside it. The question runs on a thread of its own ("BWC adopt"), which waits in poll for an answer,
// the next asking or the shutdown, and goes to every window at once, so a slow window costs the others nothing; the
// main window's start-up starts it and its shutdown cuts it short and joins it before signalling the table, so no
// window can hold up the shutdown. A panel whose answer was cut off by the shutdown was never told it was taken,
// still works for no main process, and the next start takes it over; one told and not yet listed cannot exist, since
// the telling comes after the table.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/page_loading.h"
#include "shell/panel_order.h"
#include "engine/numtext.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "panels/panels.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"

namespace {

// For connecting and writing to each window, and for each window's "adopted" exchange; the answers to "adopt"
// themselves are waited for until they come or the shutdown.
constexpr int kAdoptTimeoutMs = 1000;
constexpr const char* kReplyHead = "panels|";
// The answer of a window that holds no panel and will hold none but through the asker itself. A main process that
// does not know it takes it for an answer without panels, and asks again as it would anyway.
constexpr const char* kNoPanels = "none";

// A panel process: the main process that adopted it; 0 while its parent is its main process.
std::atomic<int32_t> g_AdoptedBy{0};
// A panel process: the main process it last answered "adopt", the only one it takes "adopted" from.
std::atomic<int32_t> g_OfferedTo{0};

std::thread g_AdoptThread;  // started and joined on the GTK thread
std::atomic<bool> g_AdoptAsking{false};  // set before the thread starts, cleared as it returns
std::unique_ptr<PeerRequestAbort> g_AdoptAbort;  // made before the thread starts, fired by the shutdown

void AnnounceToPage(const std::vector<std::string>& ids) {
    if (!g_MainPageReady.load()) return;  // the page asks for its settings once it is ready, and hears of them then
    for (const std::string& id : ids) {
        CoordEval("if (window.onPanelTornOff) window.onPanelTornOff(" + JsonEscapeForBind(id) + ");");
    }
}

// The panel ids of an "adopt" reply that are panel ids at all.
std::vector<std::string> PanelsOfReply(const std::string& reply) {
    std::vector<std::string> ids;
    if (reply.rfind(kReplyHead, 0) != 0) return ids;
    for (const std::string& id : SplitString(reply.substr(std::string(kReplyHead).size()), ',')) {
        if (IsValidPanelId(id)) ids.push_back(id);
    }
    return ids;
}

void AdoptSurvivors(const PeerRequestAbort& abort) {
    ::pthread_setname_np(::pthread_self(), "BWC adopt");
    const std::string me = FormatInt(::getpid());
    // A window that gave no panels without saying it has none, or did not take the telling, is asked again (with
    // a growing wait) for as long as this process runs: an empty answer is also what a flooded window's dropped
    // reading looks like, and a panel never asked again would run on unlisted, past this process's end.
    PeerRequestEachUntilAnswered(ListPeers(), "adopt|" + me, kAdoptTimeoutMs, abort, [&](const PeerAnswer& answer) {
        if (!g_AppRunning.load() || answer.reply == kNoPanels) return true;
        const int32_t pid = answer.pid;
        const std::vector<std::string> ids = PanelsOfReply(answer.reply);
        if (ids.empty()) return false;
        // The process handle is taken before the table names the process: an entry the poll cannot follow would
        // count as ended at once.
        if (!OsAdoptProcess(pid)) return true;
        std::vector<std::string> adopted;
        bool listed = false;  // asked again after a telling that did not arrive: its panels are this process's
        {
            std::lock_guard<std::mutex> tearOffLock(g_TearOffLock);
            std::lock_guard<std::mutex> childrenLock(g_ChildrenMutex);
            for (const std::string& id : ids) {
                const auto [entry, added] = g_ActiveChildProcesses.try_emplace(id, pid);
                if (added) adopted.push_back(id);
                listed = listed || entry->second == pid;
            }
            // Every panel it shows is already another process's: parked, so that it is collected and ended.
            if (!listed) g_Unadopted.push_back(pid);
        }
        if (!listed) return true;
        if (!adopted.empty()) {
            RunOnMasterThread([adopted] {
                DesktopWatchPanelEnds();
                AnnounceToPage(adopted);
            });
        }
        // Now that this process holds it, the window is told. Whatever comes of the telling, the entry stays: a
        // window that reads it late switches to this process, which lists it and ends it with itself. One that
        // did not take it is asked again, so that it works for this process and for no other.
        const std::vector<PeerAnswer> told = PeerRequestEach({pid}, "adopted|" + me, kAdoptTimeoutMs, &abort);
        return told.size() == 1 && told[0].reply == "1";
    });
    g_AdoptAsking.store(false);
}

}  // namespace

void DesktopAdoptSurvivingPanels() {
    if (g_AdoptThread.joinable()) return;
    g_AdoptAbort = std::make_unique<PeerRequestAbort>();
    g_AdoptAsking.store(true);
    g_AdoptThread = std::thread([abort = g_AdoptAbort.get()] { AdoptSurvivors(*abort); });
}

void DesktopStopAdoption() {
    if (!g_AdoptThread.joinable()) return;
    g_AdoptAbort->Fire();
    g_AdoptThread.join();
    g_AdoptAbort.reset();
}

bool DesktopAdoptionAsking() { return g_AdoptAsking.load(); }

void DesktopAnnouncePoppedPanels() {
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        for (const auto& [id, pid] : g_ActiveChildProcesses) ids.push_back(id);
    }
    AnnounceToPage(ids);
}

int32_t DesktopPanelMainPid() {
    const int32_t adopter = g_AdoptedBy.load();
    return adopter != 0 ? adopter : static_cast<int32_t>(::getppid());
}

namespace {

unsigned g_MainEndWatch = 0;  // GTK thread of a panel process
// Whether the main process this panel works for has ended (and no other took the panel over): the page may still
// be loading when the end is told, and asks once it has loaded (DesktopPanelMainGoneNote).
std::atomic<bool> g_MainGone{false};

void PanelMainEnded() {
    g_MainEndWatch = 0;  // the watch ends with this call
    g_MainGone.store(true);
    CoordEval("if (window.onMainWindowGone) window.onMainWindowGone(" + JsonEscapeForBind(kPanelMainGoneNote) + ");");
}

}  // namespace

std::string DesktopPanelMainGoneNote() { return g_MainGone.load() ? kPanelMainGoneNote : std::string(); }

void DesktopFollowPanelMain() {
    OsUnwatchProcessEnd(g_MainEndWatch);
    const int32_t main = DesktopPanelMainPid();
    // The handle is taken before the pid is checked: once the pid is seen to be this program's, the handle names
    // that very process, and its end is seen however soon it comes.
    g_MainEndWatch = OsWatchProcessEnd(main, PanelMainEnded);
    if (g_MainEndWatch == 0 || !OsProcessIsThisApp(main)) {
        OsUnwatchProcessEnd(g_MainEndWatch);
        PanelMainEnded();
    }
}

namespace {

// The process named by an "adopt" or "adopted" request when that is the process asking, a copy of this program;
// never another one it names. 0 else.
int32_t AskerNamingItself(const std::vector<std::string>& fields) {
    int32_t asker = 0;
    if (fields.size() != 2 || !ParseInt32Whole(fields[1], asker) || asker != PeerRequesterPid() ||
        !OsProcessIsThisApp(asker)) {
        return 0;
    }
    return asker;
}

// The main process named by an "adopt" or "adopted" request when this panel window may go to it: only the process
// asking, and only while the main process it works for is that one or has ended, so that a process of the
// program can neither make a panel work for someone else nor take it from a live main process. 0 else.
int32_t AskingMainProcess(const std::vector<std::string>& fields) {
    const int32_t mainPid = CoordIsMaster() ? 0 : AskerNamingItself(fields);
    if (mainPid == 0) return 0;
    const int32_t current = DesktopPanelMainPid();
    return current == mainPid || !OsProcessIsThisApp(current) ? mainPid : 0;
}

}  // namespace

std::string AnswerAdoption(const std::vector<std::string>& fields) {
    // The main window has no panels to give, now or later.
    if (CoordIsMaster()) return AskerNamingItself(fields) != 0 ? kNoPanels : std::string();
    // Only a shown panel window is taken over. An armed tear-off is not yet shown: it ends, or shows its panel,
    // within the hold, so it gives the empty answer that has it asked again. So does a window whose own main
    // process still runs: that one may end, and the panel is then for the taking.
    const int32_t mainPid = g_Armed.load() ? 0 : AskingMainProcess(fields);
    if (mainPid == 0) return std::string();
    // The copy the GTK thread publishes whenever the list changes: answered without waiting for that thread. A
    // window with no panel is a spare not handed one. It holds none that the asker would not hear of: a spare
    // ends with the main process that started it, and one handed a panel publishes it before it may outlive that
    // process; while that process is the asker, it is the asker's own tear-off that hands it one.
    const std::string ids = PublishedChildPanels();
    if (ids.empty()) return kNoPanels;
    g_OfferedTo.store(mainPid);
    return kReplyHead + ids;
}

std::string ConfirmAdoption(const std::vector<std::string>& fields) {
    const int32_t mainPid = AskingMainProcess(fields);
    if (mainPid == 0 || g_OfferedTo.load() != mainPid) return std::string();
    g_AdoptedBy.store(mainPid);
    g_MainGone.store(false);
    // What the page shows is the ended main process's: it looks again at the one that took it over (its events
    // and profiles too, which no status change need show), so nothing it shows or names is the old one's; the
    // note that the main window has closed goes, and the end of this one is followed from now on.
    CoordEval("if (window.onMainWindowBack) window.onMainWindowBack();");
    CoordEval(kPageEventsChangedScript);
    CoordEval(kPageStatusChangedScript);
    CoordPost(DesktopFollowPanelMain);
    return "1";
}
