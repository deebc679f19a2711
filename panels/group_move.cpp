// The main window's group move: the desktop moves the main window by its title bar, and while the button is held
// this process watches its own frame every 12 ms and sends each panel window of its snap group the same offset;
// the other windows are snap targets for the feedback and the release snapping. Main process only. The ticker
// thread only sleeps, posts a step and reads the flag; everything else runs on the GTK thread.

#include "engine/numtext.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_window.h"

namespace {

constexpr auto kMoveTick = std::chrono::milliseconds(12);
constexpr int kMoveToTimeoutMs = 100;
constexpr int32_t kDragReach = 8;

std::vector<std::pair<int32_t, snap::Point>> g_Carried;
snap::Point g_MoveFrom;
snap::Point g_CarryOffset;

void MasterMoveTick() {
    int px = 0, py = 0;
    bool down = false;
    const bool pointerKnown = OsPointerState(px, py, down);
    Frame own;
    if (OwnFrame(own)) {
        const snap::Point offset{own.outer.left - g_MoveFrom.x, own.outer.top - g_MoveFrom.y};
        if (!(offset == g_CarryOffset)) {
            g_CarryOffset = offset;
            for (const auto& [pid, start] : g_Carried) {
                PeerRequest(pid,
                            "moveTo|" + FormatInt(int64_t{start.x} + offset.x) + "|" +
                                FormatInt(int64_t{start.y} + offset.y),
                            nullptr, kMoveToTimeoutMs);
            }
        }
        if (!DragTargets().empty()) {
            const int32_t w = own.outer.right - own.outer.left;
            const int32_t h = own.outer.bottom - own.outer.top;
            snap::Guides guides;
            snap::Position(own.outer.left, own.outer.top, w, h, DragTargets(), 96, &guides, kDragReach);
            ShowGlow(DragFeedback(own.outer.left, own.outer.top, w, h, DragTargets(), guides));
        }
    }
    if (pointerKnown && down) return;
    g_MasterMoving = false;
    HideGlow();
    // The carried windows slide from where the move left them, not from where they started.
    std::vector<std::pair<int32_t, snap::Point>> carried;
    for (const auto& [pid, start] : g_Carried) {
        carried.push_back({pid, snap::Point{start.x + g_CarryOffset.x, start.y + g_CarryOffset.y}});
    }
    if (!DragTargets().empty()) SnapOnRelease(carried);
    CheckSnapSoon();
    for (const auto& [pid, start] : g_Carried) Notify(pid, "snapCheck");
    g_Carried.clear();
}


}  // namespace

void MasterMoveStarted(int movedX, int movedY) {
    if (g_MasterMoving.load() || !CoordIsMaster()) return;
    OsUnconfinePointer();
    Frame own;
    int px = 0, py = 0;
    bool down = false;
    if (!OwnFrame(own) || !OsPointerState(px, py, down) || !down) return;
    own.outer = snap::Rect{own.outer.left - movedX, own.outer.top - movedY, own.outer.right - movedX,
                           own.outer.bottom - movedY};
    const std::vector<Partner> partners = QueryPartners();
    std::vector<snap::Rect> rects;
    for (const Partner& p : partners) rects.push_back(p.outer);
    const std::vector<int> group = snap::Joined(own.outer, rects);
    std::vector<bool> inGroup(partners.size(), false);
    for (int i : group) inGroup[static_cast<size_t>(i)] = true;
    g_Carried.clear();
    std::vector<Partner> others;
    for (size_t i = 0; i < partners.size(); ++i) {
        if (inGroup[i]) {
            g_Carried.push_back({partners[i].pid, snap::Point{partners[i].outer.left, partners[i].outer.top}});
        } else {
            others.push_back(partners[i]);
        }
    }
    SetDragPartners(std::move(others), true);
    g_MoveFrom = snap::Point{own.outer.left, own.outer.top};
    SetDragStart(g_MoveFrom);
    g_MasterMoving = true;
    g_CarryOffset = snap::Point{0, 0};
    StartTicker(g_MasterMoving, kMoveTick, CoordDispatch(), [] {
        if (g_MasterMoving.load()) MasterMoveTick();
    });
}
