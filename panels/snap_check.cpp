// What the user sees while the program's windows meet: glow strips along a contact, the approach and snap-click
// effects (played here or, where strips sit relative to windows, by the partner that owns the contact edge), the
// slide into place at a release, and the snap check that gives each page its shared canvas frame, squares the
// corners of touching windows and asks the neighbours that gained or lost this window to check themselves.
// Everything runs on the GTK thread except the slide thread, which only reads its own copies and posts, and the
// partner queries of a requested check, which the coordination thread makes (desktop_windows.cpp).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>

#include "engine/numtext.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/os_window.h"
#include "shell/bind_helpers.h"

namespace {

constexpr int32_t kDragDpi = 96;
constexpr int32_t kReleaseReach = 64;
constexpr snap::Point kNoStart{INT32_MIN, INT32_MIN};
// An approach played by a partner is sent again this often while it stands still: the partner drops one that is
// not renewed within a second.
constexpr auto kApproachRenewal = std::chrono::milliseconds(400);

std::vector<Partner> g_DragPartners;
std::vector<snap::Rect> g_DragTargets;
// Listed windows whose frame the drag's query did not get in time; each joins the drag when it answers.
std::vector<int32_t> g_DragLate;
snap::Point g_DragFrom = kNoStart;
int32_t g_FxPeer = 0;
std::map<int32_t, std::string> g_PeerGlows;
std::string g_CanvasSent = "-";
std::vector<int32_t> g_CanvasGroup;
std::vector<int32_t> g_FlushWith;
// The approach last sent to g_FxPeer, for its renewal; empty when none plays there.
std::string g_PeerApproach;

snapfx::Guide GuideOf(const snap::Contact& c) {
    snapfx::Guide g;
    g.valid = c.valid;
    g.x = c.x, g.y = c.y, g.nx = c.nx, g.ny = c.ny, g.length = c.length, g.gap = c.gap, g.dpi = 96;
    return g;
}

bool EffectsWanted() { return SnapAnimated() && OsSnapFxAvailable(); }

void SendPeerGlows(const std::map<int32_t, std::string>& requests) {
    for (auto it = g_PeerGlows.begin(); it != g_PeerGlows.end();) {
        if (requests.count(it->first) == 0) {
            Notify(it->first, "glow|0");
            it = g_PeerGlows.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [pid, text] : requests) {
        auto found = g_PeerGlows.find(pid);
        if (found != g_PeerGlows.end() && found->second == text) continue;
        g_PeerGlows[pid] = text;
        Notify(pid, text);
    }
}

int32_t RoundHalfAway(double v) { return static_cast<int32_t>(std::lround(v)); }

// One step of a slide, on the GTK thread: the own frame and every carried window move by (sx, sy) from where
// they started.
void MoveStep(snap::Point from, const std::vector<std::pair<int32_t, snap::Point>>& carried, int32_t sx, int32_t sy) {
    MoveOwnFrame(snap::Point{from.x + sx, from.y + sy});
    for (const auto& [pid, origin] : carried) {
        Notify(pid, "moveTo|" + FormatInt(int64_t{origin.x} + sx) + "|" + FormatInt(int64_t{origin.y} + sy));
    }
}

// The slide worker: eased t^2 steps every 8 ms, the last exactly (dx, dy), then a snap check. It shares nothing
// with the GTK thread; without a dispatch callback it ends without touching the window, and the stop ends it
// between steps.
void Slide(DesktopDispatchFn dispatch, std::vector<std::pair<int32_t, snap::Point>> carried, snap::Point from,
           int32_t dx, int32_t dy, double duration) {
    if (!dispatch) return;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double t = duration > 0 ? elapsed / duration : 1.0;
        if (t >= 1) t = 1;
        const double e = t * t;
        const int32_t sx = t >= 1 ? dx : RoundHalfAway(dx * e);
        const int32_t sy = t >= 1 ? dy : RoundHalfAway(dy * e);
        dispatch([from, carried, sx, sy] { MoveStep(from, carried, sx, sy); });
        if (t >= 1) break;
        if (!CoordSleep(std::chrono::milliseconds(8))) return;
    }
    dispatch(CheckSnapSoon);
}

std::vector<int32_t> Sorted(std::vector<int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

void AddOnce(std::vector<int32_t>& list, int32_t pid) {
    if (std::find(list.begin(), list.end(), pid) == list.end()) list.push_back(pid);
}

void RenewPeerApproach() {
    if (g_FxPeer == 0 || g_PeerApproach.empty()) return;
    Notify(g_FxPeer, g_PeerApproach);
    PostAfter(kTimerApproachRenewal, kApproachRenewal, RenewPeerApproach);
}

}  // namespace

// ---------------------------------------------------------------- drags

void BeginSnapDrag(bool fromCurrent) {
    g_DragLate.clear();
    SetDragPartners(QueryPartners(&g_DragLate), false);
    g_FxPeer = 0;
    Frame own;
    g_DragFrom = fromCurrent && OwnFrame(own) ? snap::Point{own.outer.left, own.outer.top} : kNoStart;
}

const std::vector<Partner>& DragPartners() { return g_DragPartners; }
const std::vector<snap::Rect>& DragTargets() { return g_DragTargets; }

void SetDragPartners(std::vector<Partner> partners, bool groupMove) {
    // A group move's partners leave out the windows it carries: one that answers late may be one of those.
    if (groupMove) g_DragLate.clear();
    g_DragPartners = std::move(partners);
    g_DragTargets.clear();
    for (const Partner& p : g_DragPartners) g_DragTargets.push_back(p.outer);
}

void DragPartnerAnsweredLate(const Partner& partner) {
    const auto late = std::find(g_DragLate.begin(), g_DragLate.end(), partner.pid);
    if (late == g_DragLate.end()) return;
    g_DragLate.erase(late);
    std::vector<Partner> partners = g_DragPartners;
    const auto firstMaster = std::find_if(partners.begin(), partners.end(), [](const Partner& p) { return p.master; });
    partners.insert(partner.master ? partners.end() : firstMaster, partner);
    SetDragPartners(std::move(partners), false);
}

void SetDragStart(snap::Point from) {
    g_FxPeer = 0;
    g_DragFrom = from;
}

snap::Guides DragFeedback(int32_t x, int32_t y, int32_t w, int32_t h, const std::vector<snap::Rect>& targets,
                          const snap::Guides& snapped) {
    snap::Guides approach;
    if (snapped.count == 0) snap::Position(x, y, w, h, targets, kDragDpi, &approach, kReleaseReach);
    if (EffectsWanted()) {
        FxApproach(snapped.count > 0 ? snap::ContactFor(snapped, 0) : snap::Approach(x, y, w, h, approach));
        return snap::Guides{};
    }
    return snapped.count > 0 ? snapped : approach;
}

void ShowGlow(const snap::Guides& guides) {
    std::map<int32_t, std::string> requests;
    int rects[8] = {};
    bool vertical[2] = {false, false};
    int local = 0;
    const bool relative = OsGlowRelativeToWindow();
    for (int i = 0; i < guides.count && i < 2; ++i) {
        const Partner* owner = nullptr;
        if (relative && guides.side[i] == 1) {
            for (const Partner& p : g_DragPartners) {
                if (p.outer == guides.partner[i]) {
                    owner = &p;
                    break;
                }
            }
        }
        const snap::Rect& line = guides.line[i];
        if (owner) {
            std::string& request = requests[owner->pid];
            if (request.empty()) request = "glow|" + FormatUInt(SnapAccent());
            request += "|" + FormatInt(line.left) + "," + FormatInt(line.top) + "," + FormatInt(line.right) + "," +
                       FormatInt(line.bottom) + (guides.vertical[i] ? ",1" : ",0");
        } else {
            rects[4 * local] = line.left;
            rects[4 * local + 1] = line.top;
            rects[4 * local + 2] = line.right;
            rects[4 * local + 3] = line.bottom;
            vertical[local] = guides.vertical[i];
            ++local;
        }
    }
    OsShowSnapGlow(CoordWindow(), local, rects, vertical, SnapAccent());
    SendPeerGlows(requests);
}

void HideGlow() {
    OsShowSnapGlow(CoordWindow(), 0, nullptr, nullptr, SnapAccent());
    SendPeerGlows({});
    FxApproach(snap::Contact{});
}

// ---------------------------------------------------------------- effects

std::string FxArgs(const snapfx::Guide& g) {
    return FormatInt(g.x) + "|" + FormatInt(g.y) + "|" + FormatInt(g.nx) + "|" + FormatInt(g.ny) + "|" +
           FormatInt(g.length) + "|" + FormatInt(g.gap);
}

int32_t FxPlayer(const snap::Contact& c) {
    if (!c.valid || !OsGlowRelativeToWindow() || (c.nx != 1 && c.ny != 1)) return 0;
    for (const Partner& p : g_DragPartners) {
        if (int64_t{p.outer.left} - 1 <= c.x && c.x <= int64_t{p.outer.right} + 1 && int64_t{p.outer.top} - 1 <= c.y &&
            c.y <= int64_t{p.outer.bottom} + 1) {
            return p.pid;
        }
    }
    return 0;
}

void FxApproach(const snap::Contact& contact) {
    const int32_t player = FxPlayer(contact);
    if (player != g_FxPeer) {
        if (g_FxPeer != 0) {
            Notify(g_FxPeer, "fx|0");
            g_PeerApproach.clear();
            CancelTimer(kTimerApproachRenewal);
        } else {
            OsSnapFxApproach(CoordWindow(), snapfx::Guide{});
        }
        g_FxPeer = player;
    }
    if (contact.valid) {
        const snapfx::Guide guide = GuideOf(contact);
        if (player != 0) {
            g_PeerApproach = "fx|a|" + FxArgs(guide);
            Notify(player, g_PeerApproach);
            // A pointer held still makes no steps: the approach is renewed until it moves or ends.
            PostAfter(kTimerApproachRenewal, kApproachRenewal, RenewPeerApproach);
        } else {
            OsSnapFxApproach(CoordWindow(), guide);
        }
    } else if (player == 0) {
        OsSnapFxApproach(CoordWindow(), snapfx::Guide{});
    }
}

void FxClick(const snap::Contact& contact, double seconds) {
    FxApproach(snap::Contact{});
    const int32_t player = FxPlayer(contact);
    if (!contact.valid) return;
    const snapfx::Guide guide = GuideOf(contact);
    if (player != 0) {
        Notify(player, "fx|c|" + FxArgs(guide) + "|" + FormatInt(static_cast<int64_t>(seconds * 1000)));
    } else {
        OsSnapFxClick(CoordWindow(), guide, seconds);
    }
}

// ---------------------------------------------------------------- release

bool SnapOnRelease(const std::vector<std::pair<int32_t, snap::Point>>& carried) {
    Frame own;
    if (!OwnFrame(own)) return false;
    const int32_t w = own.outer.right - own.outer.left;
    const int32_t h = own.outer.bottom - own.outer.top;
    snap::Guides guides;
    const snap::Point target =
        snap::Position(own.outer.left, own.outer.top, w, h, g_DragTargets, kDragDpi, &guides, kReleaseReach);
    if (guides.count == 0) return false;
    const snap::Point from{own.outer.left, own.outer.top};
    const int32_t dx = target.x - from.x;
    const int32_t dy = target.y - from.y;
    if (dx == 0 && dy == 0) {
        if (EffectsWanted() && !(from == g_DragFrom)) FxClick(snap::ContactFor(guides, 0), 0.1);
        return false;
    }
    if (SnapAnimated()) {
        const double duration = snap::SlideSeconds(std::max(std::abs(dx), std::abs(dy)), kDragDpi);
        if (OsSnapFxAvailable()) FxClick(snap::ContactFor(guides, 0), duration);
        if (StartCoordWorker("BWC slide", [dispatch = CoordDispatch(), carried, from, dx, dy, duration] {
                Slide(dispatch, carried, from, dx, dy, duration);
            })) {
            return true;
        }
    }
    MoveStep(from, carried, dx, dy);
    CheckSnapSoon();
    return true;
}

// ---------------------------------------------------------------- the snap check

void CheckSnapWith(const Frame& own, const std::vector<Partner>& partners, bool local) {
    std::vector<int32_t> touching;
    std::vector<snap::Rect> rects;
    std::vector<bool> mainFlags;
    for (const Partner& p : partners) {
        if (snap::Touching(p.outer, own.outer)) touching.push_back(p.pid);
        rects.push_back(p.outer);
        mainFlags.push_back(p.master);
    }
    const std::vector<int> group = snap::Joined(own.outer, rects);
    const int anchor = snap::CanvasAnchor(own.outer, CoordIsMaster(), rects, mainFlags, group);
    const snap::Rect& anchorPage = anchor >= 0 ? partners[static_cast<size_t>(anchor)].page : own.page;

    std::string canvas;
    if (!group.empty() && !CoordIsMaster()) {
        canvas = FormatInt(int64_t{own.page.left} - anchorPage.left) + "," +
                 FormatInt(int64_t{own.page.top} - anchorPage.top) + "," +
                 FormatInt(int64_t{anchorPage.right} - anchorPage.left) + "," +
                 FormatInt(int64_t{anchorPage.bottom} - anchorPage.top);
    }
    std::vector<int32_t> groupPids;
    for (int i : group) groupPids.push_back(partners[static_cast<size_t>(i)].pid);
    groupPids = Sorted(std::move(groupPids));

    // Each window concerned is told once per check, and only by a local one: a check that another window's
    // notice asked for changes nothing that window had not seen, and telling the group again from every member
    // made a chain of n windows send n squared notices.
    std::vector<int32_t> tell;
    const std::string key = canvas + "|" + FormatInt(int64_t{own.page.right} - own.page.left) + "x" +
                            FormatInt(int64_t{own.page.bottom} - own.page.top);
    if (key != g_CanvasSent || groupPids != g_CanvasGroup) {
        CoordEval("if (window.setCanvasFrame) setCanvasFrame(" + JsonEscapeForBind(canvas) + ");");
        g_CanvasSent = key;
        for (int32_t pid : g_CanvasGroup) AddOnce(tell, pid);
        for (int32_t pid : groupPids) AddOnce(tell, pid);
        g_CanvasGroup = groupPids;
    }

    if (void* window = CoordWindow()) OsSetWindowCornersRounded(window, touching.empty());

    touching = Sorted(std::move(touching));
    if (touching != g_FlushWith) {
        for (int32_t pid : g_FlushWith) AddOnce(tell, pid);
        for (int32_t pid : touching) AddOnce(tell, pid);
        g_FlushWith = touching;
    }
    if (local) {
        for (int32_t pid : tell) Notify(pid, "snapCheck");
    }
}

void CheckSnapSoon() {
    RefreshOwnFrame();
    RequestSnapCheck(true);
}

std::vector<int32_t> SnapFlushWith() { return g_FlushWith; }
std::vector<int32_t> SnapCanvasGroup() { return g_CanvasGroup; }
void ForgetSnapNeighbours() {
    g_FlushWith.clear();
    g_CanvasGroup.clear();
}

bool DesktopSnappedUnderPartner() {
    if (CoordIsMaster() || g_Dragging || g_Armed.load()) return false;
    Frame own;
    if (!OwnFrame(own)) return false;
    for (const Partner& p : QueryPartners()) {
        const bool overlaps = p.outer.left < own.outer.right && p.outer.right > own.outer.left;
        if (overlaps && std::abs(int64_t{p.outer.bottom} - own.outer.top) <= 1) return true;
    }
    return false;
}

void DesktopWindowsCheckSnap() {
    if (g_Dragging || g_Armed.load() || g_MasterMoving.load()) return;
    CheckSnapSoon();
}
