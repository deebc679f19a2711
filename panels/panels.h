// What the program's windows use of the panel windows: the table of pop-out panel processes, the command table
// that the command socket feeds, the window coordination, tear-off and drag entry points, and the bodies of the
// getTrackerStatus and popOutPanel bindings. Until the panel host exists, a pop-out answers that panels are
// unavailable.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "panels/snap_geometry.h"
#include "shell/page_bridge.h"  // PublishedFunction

// Panel id -> process id of each running pop-out panel, in panel-id order. Guarded by g_ChildrenMutex, which is
// taken after profileMutex when both are held.
extern std::map<std::string, int> g_ActiveChildProcesses;
extern std::mutex g_ChildrenMutex;

// The main window's tear-off state, all guarded by g_TearOffLock, which is taken after profileMutex and before
// g_ChildrenMutex. While it is held only the process-exit test and signalling of the platform layer are called.
extern std::mutex g_TearOffLock;
// The hidden panel process pre-started for a press on a main-window panel header, and its panel; 0 and empty
// when none.
extern int32_t g_ArmedPid;
extern std::string g_ArmedPanelId;
// Panel processes this window started that no table entry names, kept so that their ends are collected.
extern std::vector<int32_t> g_Unadopted;
// Panels handed back to the main window that the page has not been told about yet.
extern std::vector<std::string> g_ReturnedPanels;
// The spare: a hidden panel process with no panel, started while nothing runs once a tear-off may come, and
// handed the panel of the next tear-off ("takePanel"); 0 when none. No table entry names it, the page never
// hears of it, and it ends with this process (SIGTERM at shutdown; the kernel's parent-death signal otherwise).
extern int32_t g_SparePid;
// How long a spare is kept after the last sign that a tear-off may come (a hover on a main-page panel header, or
// a tear-off). Arranging panels is done in one sitting of a few minutes, each sign renewing the time; past five
// minutes without one the user has moved on, and a web view's memory (about 100 MiB) kept all day weighs more
// than the second of CPU a new spare costs at the next hover.
constexpr int64_t kSpareUnusedMs = 5 * 60 * 1000;
// How long a spare that took a press while its page still loads may go without showing before the press starts a
// process of its own to race it. It is about the time a process started at the press takes to draw its panel on a
// busy machine (the bench's cold tear-offs with one busy thread per core: 2.6-3.0 s; about 1.1 s quiet), where a
// spare still loading showed within 2.1 s: the spare started before the press, so its page is further on than
// that of any process the press could start, and one that has not shown by then is not merely slow but hung or
// starved; racing it sooner would only take half of the CPU from a spare about to show.
constexpr int64_t kSpareLateMs = 2700;

// Under g_TearOffLock: the returned panels, moved out (the list is left empty).
std::vector<std::string> DesktopTakeReturnedPanels();
// Under g_TearOffLock: drops (and so collects) every process of g_Unadopted that has ended, keeping the order.
void DesktopReapUnadoptedChildren();
// Follows the end of every process g_ActiveChildProcesses names, so that the main page hears of a panel process
// that ended on its own (its status poll then collects it and shows the panel again); watches of processes the
// table no longer names are dropped. Call after the table changed, and once it is emptied at shutdown. GTK thread.
void DesktopWatchPanelEnds();

// The whole --child role for the panel argument; the process exit code.
int RunChildMode(const std::string& arg);

// Panel processes: the panels this window shows, in display order (one at start). GTK thread.
extern std::vector<std::string> g_ChildPanels;
std::vector<std::string>& DesktopChildPanels();

// Set by the main process at start-up (before its main window is shown) and empty for ever elsewhere: what the
// "tearOffShown" row and the rows of a panel group's moves ("panelMoved", "tearOffMoved", "returnPanel") run on
// the GTK thread. A row whose hook is empty does nothing.
extern PublishedFunction<void(const std::string& panelId)> g_OnTearOffShown;
extern PublishedFunction<void(const std::string& command, const std::string& payload)> g_OnPanelGroupIpc;

using DesktopEvalFn = std::function<void(const std::string&)>;
using DesktopDispatchFn = std::function<void(std::function<void()>)>;
// Window coordination of this process (the main window or a panel window): stores the window and its callbacks
// (eval and dispatch may be called from any thread and post to the GTK thread; terminate ends a panel's loop),
// watches the window's frame, and starts the coordination thread and the peer server. Once per process, GTK
// thread.
void DesktopWindowsStart(void* window, bool isMain, DesktopEvalFn eval, DesktopDispatchFn dispatch,
                         std::function<void()> terminate);
// Stops the peer server and the coordination thread (joined), forgets eval and dispatch and waits up to 1 s for
// queued notices to go out.
void DesktopWindowsStop();
// Re-checks how this window hangs together with the others (after a move or resize); nothing during a drag.
void DesktopWindowsCheckSnap();
// "<accent>;<page colour>;<animated>": the colour and look of glows and effects, and whether they are wanted.
void DesktopSetSnapAccent(const std::string& text);
// The main window's hooks for "tearOffShown" and for "panelMoved", "tearOffMoved" and "returnPanel".
void DesktopAdoptShownTearOff(const std::string& panelId);
void DesktopOnPanelGroupIpc(const std::string& command, const std::string& payload);
void DesktopPrepareTearOff(const std::string& text);
// The pointer is on a panel header of the main page: a tear-off may come, so a spare is made ready now (when
// none is and no tool runs) and kept for kSpareUnusedMs from now. GTK thread.
void DesktopExpectTearOff();
// The status poll's last step, also run by a timer of its own: collects a spare that ended; while a tear-off is
// expected, starts one when none is ready, none was lost in the last moments, the window of the latest press has
// shown (or its processes ended) and no tool runs; once none was expected for kSpareUnusedMs, ends the spare.
// A spare that took the latest press while loading and has not claimed its window kSpareLateMs after the press is
// raced from here by a process of the press's own. GTK thread.
void DesktopKeepSpareReady();
// For tests that cannot wait minutes: the clock of the spare's times in milliseconds, in place of the machine's
// monotonic clock (an empty function brings that back). GTK thread.
void DesktopSetSpareClock(std::function<int64_t()> clock);
// For tests whose spare is to answer the hand-over however loaded the machine: how long the press waits for that
// answer, in milliseconds (0 brings back the program's own bound). Set before the press.
void DesktopSetSpareHandLimit(int ms);
void DesktopDisarmTearOff();
// Starts the tear-off a panel process asked for ("spawnTearOff"). GTK thread.
void DesktopSpawnTearOff(const std::string& payload);
// Panel processes, GTK thread: whether another window sits directly above this one; the snapping drag of a
// panel header, started to run from the main loop (false: not taken, the binding drags plainly); leaving the snap group before the window closes;
// handing one of several shown panels back to the main window ("1" or "0"); and the hidden start of a tear-off.
bool DesktopSnappedUnderPartner();
// `text` is the page's press on a header: its client point "x|y", from a window of several panels followed by
// "|panel|height in the panel|panel title" (held still, that panel is torn off); empty when the page knows none.
bool DesktopBeginPanelDrag(const std::string& text);
// The screen point of the press that `text` starts with, its page standing at `page` (screen pixels): false, and
// `at` untouched, when the text names no press or one off the page, as any page may send.
bool DesktopPressOnScreen(const std::string& text, const snap::Rect& page, snap::Point& at);
void DesktopLeaveSnapGroup();
std::string DesktopReturnPanel(const std::string& panelId);
void DesktopArmTearOff(const std::string& arming, int sourcePid);
// A spare panel process, GTK thread, before DesktopWindowsStart (and cleared before the window goes): what it does
// with the peer request "takePanel|<panel argument>" by which the main window hands it a tear-off (true: taken,
// answered "1"). The taker runs on the peer server thread, so it must only check the argument and post the rest.
// Every window without a taker refuses the request.
void DesktopSetPanelTaker(std::function<bool(const std::string& argument)> take);

// The main window, while on: every change of the events or of the current profile (g_EventsChangedHook) tells
// each panel window ("eventsChanged") and the main page to fetch the rows they show again. Off at its stop.
void DesktopAnnounceEventChanges(bool on);
// A panel window's bindings for the event rows and the actions that name what they were shown, GTK thread.
// getMacroEventsPage: "<start>,<count>" gives the page document of the main process's current list
// (MacroEventsPage), asked for in pieces over the peer connection; when the main process cannot be reached,
// {"unreachable":<note>}, so that the page keeps what it shows and says why. An action of NamedActionFor
// (`command`): the main process makes it at once and says whether what it named was still current; the page gets
// the note as a JSON string when it was refused or the main process could not be reached, else "".
std::string PanelEventRows(const std::string& args);
std::string PanelNamedAction(const char* command, const std::string& args);
// What a panel window says when its main process `main` could not be reached: it ended (kPanelMainGoneNote), or
// it did not answer in time.
inline constexpr const char* kPanelMainGoneNote =
    "The main window has closed, so the tools are stopped and nothing can be changed here. This window keeps "
    "showing what it showed; start Brindlewoxcast again and it takes this window over.";
std::string PanelMainUnreachableNote(int32_t main);
// Panel processes, GTK thread: follows the end of the main process this panel works for (DesktopPanelMainPid)
// and tells the page at once, by window.onMainWindowGone(note); called when the panel is shown, and again when a
// new main process takes it over, which the page hears by window.onMainWindowBack() (it then shows that
// process's state). A main process already gone is told at the call.
void DesktopFollowPanelMain();
// The note of window.onMainWindowGone while the main process this panel works for has ended, else "": for a page
// that was still loading when the end was told. Any thread.
std::string DesktopPanelMainGoneNote();

// The main process takes over the panel windows that a main process before it left running: at start-up (once
// its peer server runs) it asks every other window process for its panels on a thread of its own, all at once and
// within a second, records them in the panel table and tells the page; the shutdown cuts the question short and
// joins that thread before it signals the table.
void DesktopAdoptSurvivingPanels();
void DesktopStopAdoption();
// True from DesktopAdoptSurvivingPanels until every window asked has answered for good (or the stop): while a
// window is left to ask again, the adoption thread still wakes now and then.
bool DesktopAdoptionAsking();
// Tells the main page of every panel in the table (onPanelTornOff), when the page is ready: called when the page
// asks for its settings, so a page that loads after panels were adopted marks them too. GTK thread.
void DesktopAnnouncePoppedPanels();
// Panel processes: the main process this panel works for: its parent, or the main process that took it over
// after its parent ended. Any thread.
int32_t DesktopPanelMainPid();

// The command server's handler (give it to OsStartIpcServer): "timelineAck" and "timelineClose" (an editor's answer
// to the main window's close, which that close may be waiting for on the GTK thread) are handled here on the server
// thread, "spawnTearOff" is posted to the GTK thread without waiting, every other command goes to HandleIpcCommand.
void ServeIpcCommand(const std::string& command, const std::string& payload);
// The command table: one command of the command socket; runs on the server thread, no reply. Commands that are
// not in the table, and payloads a row cannot use, are ignored.
void HandleIpcCommand(const std::string& command, const std::string& payload);
// The main window's answer to a panel's "exportProfileTo|<profile id>,<path>" over its peer connection (any thread):
// the profile the panel showed is written to the path, "1"; else "0" and the note for the panel's window (the
// profile is gone, or the file could not be written). Empty in any other window.
std::string AnswerExportRequest(const std::string& payload);

// The status poll of the main page: the tracker status document, with the shared files refreshed.
std::string BindGetTrackerStatus();
// Pops a panel out into a window of its own; argument: title, panel id and further fields, separated by '|'.
std::string BindPopOutPanel(const std::string& argument);
