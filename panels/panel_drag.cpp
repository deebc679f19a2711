// The drag state of a window process and the receiving side of a dock: the panels this window shows, the flags
// the peer requests look at (dragging, armed, the main window moving its group), the receiver of "dock" and
// "tornOff", and leaving the snap group before the window goes. GTK thread, except the atomics.
//
// NOTE: the pointer-following drag, the tear-off arming and the group move of the main window are not built
// yet: a drag never starts here (g_Dragging stays false), a press on the main window's title bar moves only that
// window, and the main window's hooks for shown and moved tear-offs keep the process table as it is.
#include <unistd.h>

#include <algorithm>

#include "app/bind_helpers.h"
#include "app/panel_order.h"
#include "engine/numtext.h"
#include "engine/text_helpers.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_window.h"

bool g_Dragging = false;
std::atomic<bool> g_Armed{false};
std::atomic<bool> g_MasterMoving{false};

namespace {

constexpr size_t kMostDockedPanels = 8;

bool g_HoveringMaster = false;
int32_t g_HoverPid = 0;

bool Shows(const std::string& id) { return std::find(g_ChildPanels.begin(), g_ChildPanels.end(), id) != g_ChildPanels.end(); }

std::string OwnPid() { return FormatInt(::getpid()); }

bool ReceiveDock(const std::vector<std::string>& f) {
    if (f.size() != 3 || CoordIsMaster() || g_Dragging || g_Armed.load() || !CoordHasEval()) return false;
    int32_t dropHeight = 0;
    if (!ParseInt32Whole(f[1], dropHeight)) return false;
    const std::vector<std::string> ids = SplitString(f[2], ',');
    if (ids.empty() || ids.size() > kMostDockedPanels || f[2].back() == ',') return false;
    for (size_t i = 0; i < ids.size(); ++i) {
        // A panel named twice would show twice; one this window shows already too.
        if (!IsValidPanelId(ids[i]) || Shows(ids[i]) || std::find(ids.begin(), ids.begin() + static_cast<long>(i), ids[i]) != ids.begin() + static_cast<long>(i)) {
            return false;
        }
    }
    std::string list;
    for (const std::string& id : ids) {
        g_ChildPanels.push_back(id);
        // Sent behind this thread's back: the dock request waits for this answer, and a slow main process must
        // not make it answer after the requester gave up.
        SendCommandInOrder("panelMoved", id + "|" + OwnPid());
        if (!list.empty()) list += ",";
        list += JsonEscapeForBind(id);
    }
    CoordEval("if (window.dockPanelsHere) dockPanelsHere([" + list + "], " + FormatInt(dropHeight) + ");");
    return true;
}

bool ReceiveTornOff(const std::vector<std::string>& f) {
    if (f.size() != 2 || !Shows(f[1]) || CoordIsMaster() || g_ChildPanels.size() < 2 || !CoordHasEval()) return false;
    std::erase(g_ChildPanels, f[1]);
    AbandonDrag();
    CoordEval("if (window.removePanelFromWindow) removePanelFromWindow(" + JsonEscapeForBind(f[1]) + ");");
    return true;
}

}  // namespace

bool ReceivePanels(const std::vector<std::string>& fields) {
    if (fields.empty()) return false;
    if (fields[0] == "dock") return ReceiveDock(fields);
    if (fields[0] == "tornOff") return ReceiveTornOff(fields);
    return false;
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

void MasterMoveStarted() {}

void DesktopAdoptShownTearOff(const std::string&) {}

void DesktopOnPanelGroupIpc(const std::string&, const std::string&) {}
