// Inside the window coordination of one window process (the main window or a panel window), shared only by its
// files in panels/: desktop_windows.cpp (the process's window, its callbacks, frames, peer requests and the
// ordered notice queue), snap_check.cpp (snap checks, glows, effects, the release slide) and panel_drag.cpp (the
// drag state and the dock receiver). Nothing outside panels/ includes it; the public entry points are in
// panels.h. Unless a line says otherwise, everything runs on the GTK thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "panels/panels.h"
#include "panels/snap_geometry.h"
#include "shell/profile_ops.h"  // NamedAction
#include "snapfx/scene.h"

// This window as others see it.
struct Frame {
    snap::Rect outer;
    snap::Rect page;  // the web page's area, in screen pixels
    bool visible = false;
    bool master = false;
};

// Another window of the program, as its frame reply described it.
struct Partner {
    int32_t pid = 0;
    snap::Rect outer;
    snap::Rect page;
    bool visible = false;
    bool master = false;
};

// ---- desktop_windows.cpp ----

// Fills the frame of this window; false without a window or when its frame cannot be read. For one second
// after a programmatic move it reports the position the window was sent to.
bool OwnFrame(Frame& frame);
// "<x>,<y>,<w>,<h>;<x>,<y>,<w>,<h>;<visible>;<master>".
std::string FrameReply(const Frame& frame);
// The other visible windows, asked over their peer sockets (400 ms each), the main window last. A window that is
// listed but late keeps the frame it last answered with (unknown is not gone); one never heard from is left out
// and asked again in the background (`late`, when given, gets its pid): its answer, when it comes, is handed to
// DragPartnerAnsweredLate on the GTK thread and starts a snap check. Any thread.
std::vector<Partner> QueryPartners(std::vector<int32_t>* late = nullptr);
// Reads one frame reply; false for anything but four parts with two valid rectangles within +-1000000.
bool ParseFrameReply(const std::string& reply, Partner& partner);
// The reply to one peer request; the peer server's handler. Peer server thread.
std::string HandlePeer(const std::string& request);
// Queues a peer request to window pid, sent in order by a background thread without waiting for a reply. Newer
// "glow|" and "fx|a|" notices replace older ones still queued for the same window. Any thread.
void Notify(int32_t pid, const std::string& text);
// Notices queued by Notify and notices actually sent since the start, for the benchmarks.
void NoticeCounts(long& made, long& sent);
// Queues "<command>|<payload>" for the main process's command socket behind the notices already queued, so a
// GTK-thread caller never waits on the main process. Any thread.
void SendCommandInOrder(const std::string& command, const std::string& payload);
// Posts fn to the GTK thread after delay, from the coordination thread; setting a key again replaces its timer.
// Dropped at stop. Any thread.
enum TimerKey {
    kTimerPeerApproach = 1,
    kTimerApproachRenewal = 2,
    kTimerSpare = 3,
    kTimerEventsNotice = 4,
    kTimerLateSpare = 5
};
void PostAfter(int key, std::chrono::milliseconds delay, std::function<void()> fn);
void CancelTimer(int key);
// A theme key safe for a panel's argument string: a valid key stays, anything else becomes the built-in key.
std::string SafeTheme(const std::string& key);
// Stores the frame that "frame" requests answer with at once, without asking the GTK thread.
void StoreOwnFrame(const Frame& frame);
// The stored frame; false until a real one was stored. Any thread.
bool StoredOwnFrame(Frame& frame);
// Reads the own frame and stores it: run on the window's frame events, after moves, and soon after a "frame"
// request (so a desktop that moves windows without telling them is caught up with).
void RefreshOwnFrame();
// Moves the own outer frame and remembers the target for a second (see OwnFrame); the stored frame moves along.
void MoveOwnFrame(snap::Point to);
// Asks for a snap check with fresh partner frames; the partners are asked on the coordination thread, and the
// result is applied on the GTK thread. Checks are coalesced: while one runs, at most one more waits. A local check
// (this window moved, was resized, started, or ended a drag, slide or group move) tells every window whose group
// or contact with this one changed; a check asked for by another window's "snapCheck" only brings this window up
// to date, since the window that changed told everyone concerned. Any thread.
void RequestSnapCheck(bool local);
// Snap checks applied since the start, for tests and benchmarks.
long SnapChecksApplied();

// The machine's monotonic clock in whole milliseconds (CLOCK_MONOTONIC), the same in every process.
int64_t MonotonicMs();
// Starts a thread of the coordination named `name` that runs `body`: only while the coordination runs (false,
// nothing started, otherwise); DesktopWindowsStop joins it, so its waits must be CoordSleep and CoordRunOnGtk,
// which the stop ends. Any thread.
bool StartCoordWorker(const char* name, std::function<void()> body);
// On a worker: sleeps for `d`; false, at once, when the coordination stops.
bool CoordSleep(std::chrono::nanoseconds d);
// On a worker: posts fn to the GTK thread through `dispatch` and waits until it has run or was dropped unrun;
// false when the coordination stops (or without a dispatch).
bool CoordRunOnGtk(const DesktopDispatchFn& dispatch, std::function<void()> fn);
// A ticker worker: while `running` is set, sleeps `period`, then runs `step` on the GTK thread through `dispatch`
// and waits for it, so steps never overlap.
void StartTicker(const std::atomic<bool>& running, std::chrono::milliseconds period, DesktopDispatchFn dispatch,
                 std::function<void()> step);

// The process's window and callbacks, as DesktopWindowsStart stored them.
void* CoordWindow();
bool CoordIsMaster();
// Evaluates in this window's page; false (nothing done) when no evaluate callback is set. Any thread.
bool CoordEval(const std::string& script);
bool CoordHasEval();
// Copies of the dispatch and terminate callbacks (empty when not set), for threads that outlive a call.
DesktopDispatchFn CoordDispatch();
std::function<void()> CoordTerminate();
// Posts fn to the GTK thread; false when no dispatch callback is set. Any thread.
bool CoordPost(std::function<void()> fn);

// The snap accent, the light look and whether effects and slides are wanted (DesktopSetSnapAccent).
uint32_t SnapAccent();
bool SnapAnimated();

// ---- snap_check.cpp ----

// The snap check with a given frame and partners (a drag step): tells the page its canvas frame, sets the corners
// and, when `local`, asks the windows that this window joined or left to check themselves.
void CheckSnapWith(const Frame& frame, const std::vector<Partner>& partners, bool local = true);
// Reads and stores the own frame and asks for a local snap check (see RequestSnapCheck).
void CheckSnapSoon();
// Takes the partners and targets of a drag; fromCurrent records the own origin as the drag's start.
void BeginSnapDrag(bool fromCurrent);
// The approach feedback of one drag step at (x, y, w, h) with the guides of its snapped placement; returns the
// guides to glow (none while effects show the approach).
snap::Guides DragFeedback(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<snap::Rect>& targets,
                          const snap::Guides& snapped);
void ShowGlow(const snap::Guides& guides);
void HideGlow();
// Snaps this window, and moves the carried windows (pid, outer origin at the release) along, to the nearest
// contact within 64/96 inch; true when a move was started.
bool SnapOnRelease(const std::vector<std::pair<int32_t, snap::Point>>& carried);
void FxApproach(const snap::Contact& contact);
void FxClick(const snap::Contact& contact, double seconds);
int32_t FxPlayer(const snap::Contact& contact);
std::string FxArgs(const snapfx::Guide& guide);
// The drag's partners and targets as BeginSnapDrag took them (read by the drag and group-move code).
const std::vector<Partner>& DragPartners();
const std::vector<snap::Rect>& DragTargets();
// A window whose frame came after BeginSnapDrag's query had given it up joins that drag's partners (the main
// window stays last). GTK thread.
void DragPartnerAnsweredLate(const Partner& partner);
// Sets the drag's partners and targets; those of a group move (`groupMove`: the windows it does not carry) take
// no window that answers late, which may be one it should carry.
void SetDragPartners(std::vector<Partner> partners, bool groupMove);
// A group move's start: no effect peer, the given origin.
void SetDragStart(snap::Point from);

// The flush list and the canvas group of the last snap check (sorted pids), and emptying both.
std::vector<int32_t> SnapFlushWith();
std::vector<int32_t> SnapCanvasGroup();
void ForgetSnapNeighbours();

// ---- event_rows.cpp (peer server thread) ----

// The main window's answers to its panels: "rows|<start>,<count>|<offset>" gives the piece of that page of the
// current profile's rows from `offset` on, as "<revision>|<page length>|<text>"; "<action>|<payload>" for an
// action that names what it was shown (PanelNamedActionFor: the profile and event edits, and the theme chosen)
// makes it as the main page's binding of that name does and answers "1", or "0" and the note when it was refused.
// Empty in any other window and for requests they cannot read.
std::string AnswerEventRows(const std::vector<std::string>& fields);
std::string AnswerNamedAction(const std::vector<std::string>& fields);
// The actions a panel asks of its main window and hears the answer of: NamedActionFor's, and setTheme, whose save
// can fail (a full disk) where the person chose it. Null for any other command.
NamedAction PanelNamedActionFor(const std::string& command);
// "eventsChanged" from the main window: a panel's page fetches the rows in view again.
void AnswerEventsChanged();

// ---- adoption.cpp ----

// The answer of a panel window to "adopt|<main pid>" from a main process that may take it over: "panels|" and the
// ids of the panels it shows, separated by ','; "none" from a window that has no panel to give and can come to
// hold one only through the asker (the main window, a spare); empty from an armed tear-off, from a window whose
// own main process still runs and is not the asker, or for a pid that is not the asker's own or no copy of this
// program (the asker asks again). The window still works for no one new. Peer server thread.
std::string AnswerAdoption(const std::vector<std::string>& fields);
// "adopted|<main pid>" from the main process this window last answered "adopt", which now holds it in its table:
// from now on the window works for it. "1", or empty when refused as "adopt" would be. Peer server thread.
std::string ConfirmAdoption(const std::vector<std::string>& fields);

// ---- panel_drag.cpp, tear_off.cpp, group_move.cpp ----

// A drag is running in this window (GTK thread).
extern bool g_Dragging;
// This panel process is an armed, not yet shown tear-off.
extern std::atomic<bool> g_Armed;
// The main window is being moved with its group.
extern std::atomic<bool> g_MasterMoving;

// The receiver of "dock" and "tornOff" (all request fields); true when it took or dropped the panels. GTK thread.
bool ReceivePanels(const std::vector<std::string>& fields);
// The receiver of "takePanel" (all request fields), on the peer server thread: "1" when this spare took the panel
// with its page loaded, "loading" when it took it while its page still loads (it arms once loaded), "0" when it
// refused.
std::string ReceiveTake(const std::vector<std::string>& fields);
// A panel window's page has loaded (its web view said so). GTK thread.
void NotePageLoaded();
// The main window: the answer to the peer request "claimTearOff|<pid>|<drawn 1 or 0>" of a tear-off process
// about to show. Of two processes racing for one press the first to claim shows ("1") and the other is ended ("0"
// should it claim), drawn or not: each claims only once it would show alone, so waiting for the rival could only
// make the press wait on the one that lost. A process in no race may always show. Peer server thread.
std::string DesktopClaimTearOff(const std::vector<std::string>& fields);
// The panels this window shows, as a copy the peer server thread answers "panels" from: published on the GTK
// thread whenever the list changes and before the window offers its panels in a dock. Comma-separated.
void PublishChildPanels();
std::string PublishedChildPanels();
// Registered with the user-move watch of the main window: (movedX, movedY) is how far the desktop had already moved
// it when the call came, so the group and the offsets are taken from where the move began.
void MasterMoveStarted(int movedX = 0, int movedY = 0);
// Ends a running drag without a drop.
void AbandonDrag();
// The move callback of a drag: one pointer step (places the window, hover notices).
void OnPointerMoved(int x, int y);
