// The panel process's side of moving windows: the arming of a pre-started tear-off (hidden until the press has
// been held still for 450 ms), the drag that follows the pointer with magnetic snapping, hover and drop outcomes
// (back to the main window, docked into another panel window, or placed), the receiving side of a dock, leaving
// the snap group and returning a panel. GTK thread, except the arm ticker and the dock timer, which only sleep,
// post and read the atomic flag.
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "engine/numtext.h"
#include "engine/text_helpers.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_window.h"
#include "shell/bind_helpers.h"
#include "shell/panel_order.h"

bool g_Dragging = false;
std::atomic<bool> g_Armed{false};
std::atomic<bool> g_MasterMoving{false};
// Defined here, beside the drag and dock code that edits it, rather than with the --child role above this library.
std::vector<std::string> g_ChildPanels;

std::vector<std::string>& DesktopChildPanels() { return g_ChildPanels; }

namespace {

constexpr size_t kMostDockedPanels = 8;
constexpr int32_t kDragReach = 8;
constexpr int kDockTimeoutMs = 2000;
constexpr int kTornOffTimeoutMs = 2000;
// The main window answers a claim on its peer server thread, under one short lock.
constexpr int kClaimTimeoutMs = 1000;
// Short enough that the hold's end is seen within a few milliseconds; a tick is one pointer query.
constexpr auto kArmTick = std::chrono::milliseconds(8);
constexpr auto kDockedEnd = std::chrono::milliseconds(1500);
// How long a window whose page has not painted yet may stay hidden past the hold before it shows as it is, and
// past its arming: a window is handed its panel when armed, and on a busy machine the page takes a few hundred
// milliseconds to lay it out and paint it.
constexpr int64_t kDrawGraceMs = 200;
constexpr int64_t kArmedDrawGraceMs = 500;

// The published copy of g_ChildPanels (PublishChildPanels).
std::mutex g_PanelsLock;
std::string g_PublishedPanels;

// Drag state.
bool g_HoveringMaster = false;
int32_t g_HoverPid = 0;
int32_t g_GrabX = 150, g_GrabY = 20;
int32_t g_PointerX = 0, g_PointerY = 0;

// Arming state (the ticker reads only g_Armed).
bool g_ArmMoved = false;
int64_t g_ArmPressMs = 0;
int64_t g_ArmedMs = 0;  // monotonic ms the arming began
int32_t g_ArmPressX = 0, g_ArmPressY = 0;
int32_t g_TearOffFrom = 0;

bool Shows(const std::string& id) {
    return std::find(g_ChildPanels.begin(), g_ChildPanels.end(), id) != g_ChildPanels.end();
}

std::string OwnPid() { return FormatInt(::getpid()); }

bool Contains(const snap::Rect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

void Terminate() {
    if (auto terminate = CoordTerminate()) terminate();
}

// ---- the dock receiver

bool ReceiveDock(const std::vector<std::string>& f) {
    if (f.size() != 3 || CoordIsMaster() || g_Dragging || g_Armed.load() || !CoordHasEval()) return false;
    int32_t dropHeight = 0;
    if (!ParseInt32Whole(f[1], dropHeight)) return false;
    const std::vector<std::string> ids = SplitString(f[2], ',');
    if (ids.empty() || ids.size() > kMostDockedPanels || f[2].back() == ',') return false;
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        // A panel named twice, or one this window shows already, would show twice.
        if (!IsValidPanelId(*it) || Shows(*it) || std::find(ids.begin(), it, *it) != it) return false;
    }
    std::string list;
    for (const std::string& id : ids) {
        g_ChildPanels.push_back(id);
        PublishChildPanels();
        // Sent behind this thread's back: the dock request waits for this answer, and a slow main process must
        // not make it answer after the requester gave up.
        SendCommandInOrder("panelMoved", id + "|" + OwnPid());
        if (!list.empty()) list += ",";
        list += JsonEscapeForBind(id);
    }
    CoordEval("if (window.dockPanelsHere) dockPanelsHere([" + list + "], " + FormatInt(dropHeight) + ");");
    return true;
}

// Set by a spare panel process only; called on the peer server thread, so it is set and cleared under the lock
// and called under it (it only reads the argument and posts the rest).
std::mutex g_PanelTakerLock;
std::function<bool(const std::string&)> g_PanelTaker;
// This window's page has loaded; read by the peer server thread when a spare is handed a panel.
std::atomic<bool> g_PageLoaded{false};

bool ReceiveTornOff(const std::vector<std::string>& f) {
    if (f.size() != 2 || !Shows(f[1]) || CoordIsMaster() || g_ChildPanels.size() < 2 || !CoordHasEval()) return false;
    std::erase(g_ChildPanels, f[1]);
    PublishChildPanels();
    AbandonDrag();
    CoordEval("if (window.removePanelFromWindow) removePanelFromWindow(" + JsonEscapeForBind(f[1]) + ");");
    return true;
}

// ---- the drag

void PlaceAtPointer() {
    Frame own;
    if (!OwnFrame(own)) return;
    const int32_t x = g_PointerX - g_GrabX;
    const int32_t y = g_PointerY - g_GrabY;
    const int32_t w = own.outer.right - own.outer.left;
    const int32_t h = own.outer.bottom - own.outer.top;
    const std::vector<Partner>& partners = DragPartners();
    snap::Point at{x, y};
    // Over another window (a drop or dock target) the window follows the pointer exactly.
    const bool overTarget = std::any_of(partners.begin(), partners.end(),
                                        [](const Partner& p) { return Contains(p.outer, g_PointerX, g_PointerY); });
    if (overTarget) {
        MoveOwnFrame(at);
        HideGlow();
    } else {
        snap::Guides guides;
        at = snap::Position(x, y, w, h, DragTargets(), 96, &guides, kDragReach);
        MoveOwnFrame(at);
        ShowGlow(DragFeedback(x, y, w, h, DragTargets(), guides));
    }
    Frame moved = own;
    const int32_t dx = at.x - own.outer.left, dy = at.y - own.outer.top;
    moved.outer = {own.outer.left + dx, own.outer.top + dy, own.outer.right + dx, own.outer.bottom + dy};
    moved.page = {own.page.left + dx, own.page.top + dy, own.page.right + dx, own.page.bottom + dy};
    moved.visible = true;
    StoreOwnFrame(moved);
    CheckSnapWith(moved, partners);
}


// After a dock the window is hidden at once and ends 1.5 s later, when the receiver's "panelMoved" commands
// have re-pointed the main window's table, so its end restores nothing.
void DockIntoPopOut() {
    DesktopDispatchFn dispatch = CoordDispatch();
    std::function<void()> terminate = CoordTerminate();
    StartCoordWorker("BWC docked end", [dispatch, terminate] {
        if (CoordSleep(kDockedEnd) && dispatch && terminate) dispatch(terminate);
    });
}

bool TryDock(int32_t pid) {
    if (g_ChildPanels.empty()) return false;
    PublishChildPanels();  // the receiver asks this window whether it holds what it offers
    std::string ids;
    for (const std::string& id : g_ChildPanels) ids += (ids.empty() ? "" : ",") + id;
    for (const Partner& p : DragPartners()) {
        if (p.pid != pid) continue;
        const std::string request = "dock|" + FormatInt(int64_t{g_PointerY} - p.page.top) + "|" + ids;
        std::string reply;
        if (PeerRequest(pid, request, &reply, kDockTimeoutMs) && reply == "1") return true;
    }
    return false;
}

// The release: back to the main window, docked into another panel window, or placed (snapped when near).
void EndOfDrag() {
    int x = 0, y = 0;
    bool down = false;
    if (OsPointerState(x, y, down)) {
        g_PointerX = x;
        g_PointerY = y;
    }
    if (!g_Dragging) return;
    g_Dragging = false;
    HideGlow();
    if (g_HoveringMaster) {
        g_HoveringMaster = false;
        SendCommandInOrder("panelHover", "0");
        g_HoverPid = 0;
        DesktopLeaveSnapGroup();
        Terminate();
        return;
    }
    if (g_HoverPid != 0) {
        const int32_t target = std::exchange(g_HoverPid, 0);
        if (TryDock(target)) {
            // The target drew its drop outline from "dockHover|1": every drop outcome takes it away.
            Notify(target, "dockHover|0");
            DesktopLeaveSnapGroup();
            DockIntoPopOut();
            return;
        }
        Notify(target, "dockHover|0");
    }
    if (!SnapOnRelease({})) CheckSnapSoon();
}

// Starts following the pointer and returns at once: the drag runs from the main loop and EndOfDrag takes the
// release. False when the pointer cannot be followed.
bool FollowPointer() {
    g_Dragging = true;
    if (!OsStartPointerTrack(CoordWindow(), OnPointerMoved, EndOfDrag)) {
        AbandonDrag();
        return false;
    }
    return true;
}

// ---- arming

// Whether this tear-off may show: a press that met a spare still loading its page is raced by a process started
// for it, and the main window lets the first of the two to claim show ("1") and refuses the one that lost ("0").
// Only a refusal holds the window back: a main window that is gone, or too old to know the request, lets it show
// as ever.
bool ClaimShow(bool drawn) {
    std::string reply;
    return !PeerRequest(DesktopPanelMainPid(), "claimTearOff|" + OwnPid() + "|" + (drawn ? "1" : "0"), &reply,
                        kClaimTimeoutMs) ||
           reply != "0";
}

// One arm tick; the shown tick starts the drag and ends the arming, and with it the ticker.
void ArmTick() {
    if (!g_Armed.load()) return;
    int x = 0, y = 0;
    bool down = false;
    if (!OsPointerState(x, y, down) || !down) {
        g_Armed.exchange(false);
        Terminate();
        return;
    }
    if (std::abs(int64_t{x} - g_ArmPressX) > 4 || std::abs(int64_t{y} - g_ArmPressY) > 4) g_ArmMoved = true;
    if (g_ArmMoved) return;
    const int64_t now = MonotonicMs();
    if (now - g_ArmPressMs <= 449) return;
    // A window shown before its page has painted would follow the pointer as an empty rectangle: a copy still
    // drawing off-screen is given a little longer. A spare handed its panel while its page was loading is armed
    // after the hold, and its panel is drawn only from then.
    const int64_t drawnBy = std::max(g_ArmPressMs + 450 + kDrawGraceMs, g_ArmedMs + kArmedDrawGraceMs);
    const bool drawn = OsHiddenContentDrawn(CoordWindow());
    if (now <= drawnBy && !drawn) return;
    const bool mayShow = ClaimShow(drawn);
    if (!mayShow) {
        // Another process took this press's window: this one ends unseen.
        g_Armed.exchange(false);
        Terminate();
        return;
    }
    g_Armed.exchange(false);
    g_PointerX = x;
    g_PointerY = y;
    BeginSnapDrag(false);
    if (void* window = CoordWindow()) OsShowWindowInactive(window);
    PlaceAtPointer();
    const std::string panel = g_ChildPanels.empty() ? std::string() : g_ChildPanels.front();
    if (g_TearOffFrom == 0) {
        SendCommandInOrder("tearOffShown", panel);
    } else {
        SendCommandInOrder("tearOffMoved", panel + "|" + OwnPid());
        PeerRequest(g_TearOffFrom, "tornOff|" + panel, nullptr, kTornOffTimeoutMs);
    }
    FollowPointer();
}


// Reads one arming field into out; false when it is not a number of that type.
bool ArmField(const std::string& text, int32_t& out) { return ParseInt32Prefix(text, out); }

}  // namespace

// ---------------------------------------------------------------- receiving

void OnPointerMoved(int x, int y) {
    if (!g_Dragging) return;
    g_PointerX = x;
    g_PointerY = y;
    PlaceAtPointer();
    const Partner* under = nullptr;
    for (const Partner& p : DragPartners()) {
        if (Contains(p.outer, x, y)) {
            under = &p;
            break;
        }
    }
    int32_t hover = 0;
    if (under && under->master) {
        if (!g_HoveringMaster) {
            g_HoveringMaster = true;
            SendCommandInOrder("panelHover", "1");
        }
    } else {
        if (g_HoveringMaster) {
            g_HoveringMaster = false;
            SendCommandInOrder("panelHover", "0");
        }
        if (under) hover = under->pid;
    }
    if (hover != g_HoverPid) {
        if (g_HoverPid != 0) Notify(g_HoverPid, "dockHover|0");
        if (hover != 0) Notify(hover, "dockHover|1");
        g_HoverPid = hover;
    }
}

void PublishChildPanels() {
    std::string list;
    for (const std::string& id : g_ChildPanels) list += (list.empty() ? "" : ",") + id;
    std::lock_guard<std::mutex> lock(g_PanelsLock);
    g_PublishedPanels = std::move(list);
}

std::string PublishedChildPanels() {
    std::lock_guard<std::mutex> lock(g_PanelsLock);
    return g_PublishedPanels;
}

bool ReceivePanels(const std::vector<std::string>& fields) {
    if (fields.empty()) return false;
    if (fields[0] == "dock") return ReceiveDock(fields);
    if (fields[0] == "tornOff") return ReceiveTornOff(fields);
    return false;
}

// ---------------------------------------------------------------- dragging

bool DesktopPressOnScreen(const std::string& text, const snap::Rect& page, snap::Point& at) {
    const std::vector<std::string> f = SplitString(text, '|');
    int32_t x = 0, y = 0;
    if (f.size() < 2 || !ParseInt32Whole(f[0], x) || !ParseInt32Whole(f[1], y)) return false;
    const int64_t w = int64_t{page.right} - page.left, h = int64_t{page.bottom} - page.top;
    // A press on the page's last column or row may round to its width or height: that one is taken as the edge.
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x > w || y > h) return false;
    at = {static_cast<int32_t>(page.left + std::min<int64_t>(x, w - 1)),
          static_cast<int32_t>(page.top + std::min<int64_t>(y, h - 1))};
    return true;
}

bool DesktopBeginPanelDrag(const std::string& text) {
    // A press while the drag runs is that drag's: the window already follows the pointer.
    if (g_Dragging) return true;
    const std::vector<std::string> f = SplitString(text, '|');
    if (f.size() == 5 && g_ChildPanels.size() >= 2 && Shows(f[2])) {
        SendCommandInOrder("spawnTearOff", f[4] + "|" + f[2] + "|" + f[3] + "|" + f[0] + "|" + OwnPid());
    }
    int x = 0, y = 0;
    bool down = false;
    Frame own;
    if (!OsPointerState(x, y, down) || !OwnFrame(own)) return false;
    if (!down) return true;
    // The window is held at the point the button went down on, not where the pointer is now: a busy desktop
    // hands this call over after the first moves, and a grab taken here would leave the window that far behind
    // the pointer for the whole drag. A page that names no press, or one off its page, is held where the pointer is.
    snap::Point press{x, y};
    DesktopPressOnScreen(text, own.page, press);
    g_PointerX = x;
    g_PointerY = y;
    g_GrabX = press.x - own.outer.left;
    g_GrabY = press.y - own.outer.top;
    BeginSnapDrag(true);
    return FollowPointer();
}

void AbandonDrag() {
    if (!g_Dragging) return;
    g_Dragging = false;
    HideGlow();
    if (g_HoveringMaster) {
        g_HoveringMaster = false;
        SendCommandInOrder("panelHover", "0");
    }
    if (g_HoverPid != 0) {
        Notify(g_HoverPid, "dockHover|0");
        g_HoverPid = 0;
    }
}

void DesktopLeaveSnapGroup() {
    if (void* window = CoordWindow()) OsHideWindow(window);
    for (int32_t pid : SnapFlushWith()) Notify(pid, "snapCheck");
    for (int32_t pid : SnapCanvasGroup()) Notify(pid, "snapCheck");
    ForgetSnapNeighbours();
}

std::string DesktopReturnPanel(const std::string& panelId) {
    if (!Shows(panelId) || g_ChildPanels.size() < 2) return "0";
    std::erase(g_ChildPanels, panelId);
    PublishChildPanels();
    SendCommandInOrder("returnPanel", panelId + "|" + OwnPid());
    return "1";
}

// ---------------------------------------------------------------- arming

void DesktopSetPanelTaker(std::function<bool(const std::string& argument)> take) {
    std::lock_guard<std::mutex> lock(g_PanelTakerLock);
    g_PanelTaker = std::move(take);
}

void NotePageLoaded() { g_PageLoaded.store(true); }


std::string ReceiveTake(const std::vector<std::string>& f) {
    if (f.size() < 2) return "0";
    std::string argument = f[1];
    for (size_t i = 2; i < f.size(); ++i) argument += "|" + f[i];
    // Read before the taking: a page that loads in between arms at once all the same.
    const bool loaded = g_PageLoaded.load();
    std::lock_guard<std::mutex> lock(g_PanelTakerLock);
    if (!g_PanelTaker || !g_PanelTaker(argument)) return "0";
    return loaded ? "1" : "loading";
}

void DesktopArmTearOff(const std::string& arming, int sourcePid) {
    const std::vector<std::string> f = SplitString(arming, ':');
    bool parsed = f.size() == 6 && f[0] == "arm";
    int32_t v = 0;
    if (parsed && (parsed = ArmField(f[1], v))) g_GrabX = std::clamp(v, 0, 450);
    if (parsed && (parsed = ArmField(f[2], v))) g_GrabY = std::clamp(v, 0, 80);
    if (parsed) parsed = ParseInt64Prefix(f[3], g_ArmPressMs);
    if (parsed && (parsed = ArmField(f[4], v))) g_ArmPressX = v;
    if (parsed && (parsed = ArmField(f[5], v))) g_ArmPressY = v;
    if (!parsed) {
        // Hidden and unarmed, the process would wait for a signal that never comes once the main process is
        // gone: it ends as soon as its loop runs.
        CoordPost(Terminate);
        return;
    }
    g_TearOffFrom = sourcePid;
    g_ArmedMs = MonotonicMs();
    g_ArmMoved = false;
    g_Armed.exchange(true);
    StartTicker(g_Armed, kArmTick, CoordDispatch(), ArmTick);
}
