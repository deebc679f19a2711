// Magnetic placement, contact lines, touching, groups, canvas anchor and slide time of the program's windows.
// Pure functions over a handful of rectangles, called at pointer-motion rate on the GTK thread; they allocate
// nothing but the result and work stack of Joined.
#include "panels/snap_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace snap {
namespace {

using i64 = int64_t;

// Coordinates widened so that no sum or difference of 32-bit inputs can overflow.
struct Box {
    i64 left;
    i64 top;
    i64 right;
    i64 bottom;
};

Box Widen(const Rect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

int32_t Clamp32(i64 v) {
    return static_cast<int32_t>(
        std::clamp<i64>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

Rect Narrow(i64 left, i64 top, i64 right, i64 bottom) {
    return {Clamp32(left), Clamp32(top), Clamp32(right), Clamp32(bottom)};
}

i64 Abs(i64 v) {
    return v < 0 ? -v : v;
}

// A distance given in 1/96 inch, in pixels at dpi, to the nearest pixel with a half going up.
i64 Scaled(i64 dpi, i64 value) {
    if (dpi <= 0) dpi = 96;
    return (dpi * value + 48) / 96;
}

// One axis of a rectangle, named by its low and high edges, so that the two axes share one piece of code.
struct Axis {
    i64 Box::*lo;
    i64 Box::*hi;
};
constexpr Axis kX{&Box::left, &Box::right};
constexpr Axis kY{&Box::top, &Box::bottom};

// Strict overlap along one axis: a shared edge is no overlap.
bool Overlap(const Box& r, Axis a, i64 lo, i64 hi) {
    return r.*a.lo < hi && lo < r.*a.hi;
}

bool OverlapsAny(std::span<const Rect> partners, const Box& b) {
    for (const Rect& p : partners) {
        const Box r = Widen(p);
        if (Overlap(r, kX, b.left, b.right) && Overlap(r, kY, b.top, b.bottom)) return true;
    }
    return false;
}

// The window's rectangle, given its span along one axis and across the other.
Box Place(Axis along, i64 alongPos, i64 alongSize, Axis across, i64 acrossPos, i64 acrossSize) {
    Box b{};
    b.*along.lo = alongPos;
    b.*along.hi = alongPos + alongSize;
    b.*across.lo = acrossPos;
    b.*across.hi = acrossPos + acrossSize;
    return b;
}

// The best move along one axis so far. Distances start at the 32-bit maximum so that a tie between partners
// keeps the earlier one, and between the two moves of one partner the first tested.
struct Best {
    i64 distance = std::numeric_limits<int32_t>::max();
    i64 move = 0;
    int partner = -1;

    // pullsOut: the move takes the window back out of the partner, allowed only within the snap distance;
    // otherwise the window stands off the partner and may be pulled in from as far as the reach.
    void Offer(i64 move_, bool pullsOut, i64 snapDist, i64 reach, int index) {
        const i64 d = Abs(move_);
        if (d <= (pullsOut ? snapDist : reach) && d < distance) {
            distance = d;
            move = move_;
            partner = index;
        }
    }
};

// The window has been moved along one axis onto partner `kept`; settles the other axis (across), returning the
// partner it now meets on that axis or -1. First the window is aligned to kept's near or far edge, judged at the
// proposed position, unless that would push it into a partner it does not overlap already. Then the move and the
// alignment may have brought an edge next to another partner: the first one within the snap distance wins.
int SettleAcross(std::span<const Rect> partners, const Box& kept, bool overlapping, Axis along, i64 alongPos,
                 i64 alongSize, Axis across, i64 proposed, i64 size, i64& at, i64 alignDist, i64 snapDist) {
    std::optional<i64> aligned;
    if (Abs(kept.*across.lo - proposed) <= alignDist) {
        aligned = kept.*across.lo;
    } else if (Abs(kept.*across.hi - (proposed + size)) <= alignDist) {
        aligned = kept.*across.hi - size;
    }
    if (aligned && (overlapping || !OverlapsAny(partners, Place(along, alongPos, alongSize, across, *aligned, size))))
        at = *aligned;
    for (size_t i = 0; i < partners.size(); ++i) {
        const Box r = Widen(partners[i]);
        if (!Overlap(r, along, alongPos, alongPos + alongSize)) continue;
        if (Abs(r.*across.hi - at) <= snapDist) {
            at = r.*across.hi;
        } else if (Abs(r.*across.lo - (at + size)) <= snapDist) {
            at = r.*across.lo - size;
        } else {
            continue;
        }
        return static_cast<int>(i);
    }
    return -1;
}

// Appends the one-pixel contact line on partner p's edge that the window (at `at` on the normal axis, spanning
// [from, from + size) on the other) lies on; a contact at a corner only has no line.
void AddLine(Guides& g, const Rect& partner, Axis normal, i64 at, Axis span, i64 from, i64 size) {
    const Box p = Widen(partner);
    const bool high = p.*normal.hi == at;  // the window lies right of or below the partner
    const i64 edge = high ? at : p.*normal.lo;
    const i64 lo = std::max(p.*span.lo, from), hi = std::min(p.*span.hi, from + size);
    if (lo >= hi) return;
    const Box line = Place(normal, edge, 1, span, lo, hi - lo);
    const int n = g.count++;
    g.line[n] = Narrow(line.left, line.top, line.right, line.bottom);
    g.vertical[n] = normal.lo == kX.lo;
    g.partner[n] = partner;
    g.side[n] = high ? 1 : -1;
}

}  // namespace

Point Position(int32_t x32, int32_t y32, int32_t w32, int32_t h32, std::span<const Rect> partners, int32_t dpi,
               Guides* guides, int32_t reach32) {
    if (guides) guides->count = 0;
    if (partners.empty()) return {x32, y32};

    const i64 x = x32, y = y32, w = w32, h = h32;
    const i64 snapDist = Scaled(dpi, 8);
    const i64 alignDist = Scaled(dpi, 28);
    const i64 reach = Scaled(dpi, reach32);

    Best bx, by;
    for (size_t i = 0; i < partners.size(); ++i) {
        const Box r = Widen(partners[i]);
        const int index = static_cast<int>(i);
        if (y < r.bottom + snapDist && r.top - snapDist < y + h) {
            const i64 d1 = r.right - x;
            const i64 d2 = r.left - (x + w);
            bx.Offer(d1, d1 > 0, snapDist, reach, index);
            bx.Offer(d2, d2 <= 0, snapDist, reach, index);
        }
        if (x < r.right + snapDist && r.left - snapDist < x + w) {
            const i64 e1 = r.bottom - y;
            const i64 e2 = r.top - (y + h);
            by.Offer(e1, e1 > 0, snapDist, reach, index);
            by.Offer(e2, e2 <= 0, snapDist, reach, index);
        }
    }

    int px = bx.partner, py = by.partner;
    bool bothAxes = false;
    if (px >= 0 && py >= 0) {
        // Both moves are made within the snap distance, and within the reach when the window, moved both ways,
        // lies along an edge of each partner. Else only the nearer is made and the other axis is aligned: a panel
        // dropped under another in a column beside the main window was pulled onto the main window's edge and kept
        // its gap under the other.
        const i64 larger = std::max(bx.distance, by.distance);
        const Box moved = Place(kX, x + bx.move, w, kY, y + by.move, h);
        const bool alongBoth = Overlap(Widen(partners[static_cast<size_t>(px)]), kY, moved.top, moved.bottom) &&
                               Overlap(Widen(partners[static_cast<size_t>(py)]), kX, moved.left, moved.right);
        if (larger <= snapDist || (larger <= reach && alongBoth)) {
            bothAxes = true;
        } else if (bx.distance <= by.distance) {
            py = -1;
        } else {
            px = -1;
        }
    } else if (px < 0 && py < 0) {
        return {x32, y32};
    }

    i64 nx = x + (px >= 0 ? bx.move : 0);
    i64 ny = y + (py >= 0 ? by.move : 0);

    if (!bothAxes) {
        const bool overlapping = OverlapsAny(partners, Place(kX, nx, w, kY, ny, h));
        if (px >= 0) {
            py = SettleAcross(partners, Widen(partners[px]), overlapping, kX, nx, w, kY, y, h, ny, alignDist, snapDist);
        } else {
            px = SettleAcross(partners, Widen(partners[py]), overlapping, kY, ny, h, kX, x, w, nx, alignDist, snapDist);
        }
    }

    if (guides) {
        if (px >= 0) AddLine(*guides, partners[px], kX, nx, kY, ny, h);
        if (py >= 0) AddLine(*guides, partners[py], kY, ny, kX, nx, w);
    }
    return {Clamp32(nx), Clamp32(ny)};
}

bool Touching(const Rect& a32, const Rect& b32) {
    const Box a = Widen(a32), b = Widen(b32);
    auto near = [](i64 u, i64 v) { return Abs(u - v) <= 1; };
    if (Overlap(a, kY, b.top, b.bottom) && (near(a.left, b.right) || near(a.right, b.left))) return true;
    return Overlap(a, kX, b.left, b.right) && (near(a.top, b.bottom) || near(a.bottom, b.top));
}

std::vector<int> Joined(const Rect& self, std::span<const Rect> rects) {
    std::vector<int> found;
    std::vector<bool> visited(rects.size(), false);
    std::vector<Rect> stack{self};
    while (!stack.empty()) {
        const Rect c = stack.back();
        stack.pop_back();
        for (size_t i = 0; i < rects.size(); ++i) {
            if (visited[i] || !Touching(c, rects[i])) continue;
            visited[i] = true;
            found.push_back(static_cast<int>(i));
            stack.push_back(rects[i]);
        }
    }
    return found;
}

int CanvasAnchor(const Rect& self, bool selfIsMain, std::span<const Rect> rects, const std::vector<bool>& isMain,
                 std::span<const int> group) {
    if (selfIsMain || group.empty()) return -1;
    // A member that names no rectangle cannot hold the canvas; skipping it keeps callers from indexing past rects.
    auto named = [&](int i) { return i >= 0 && static_cast<size_t>(i) < rects.size(); };
    for (int i : group) {
        if (named(i) && static_cast<size_t>(i) < isMain.size() && isMain[i]) return i;
    }
    int best = -1;
    int32_t bestTop = self.top, bestLeft = self.left;
    for (int i : group) {
        if (!named(i)) continue;
        const Rect& r = rects[i];
        if (r.top < bestTop || (r.top == bestTop && r.left < bestLeft)) {
            best = i;
            bestTop = r.top;
            bestLeft = r.left;
        }
    }
    return best;
}

double SlideSeconds(int32_t distance, int32_t dpi) {
    const double scale = dpi > 0 ? dpi : 96;
    const double u = std::fabs(static_cast<double>(distance)) * 96.0 / scale / 64.0;
    return u < 1.0 ? 0.1 + 0.12 * u : 0.22;
}

Contact ContactFor(const Guides& guides, int32_t index) {
    if (index < 0 || index >= guides.count || index >= 2) return {};
    const Box line = Widen(guides.line[index]);
    const int32_t side = guides.side[index];
    Contact c;
    c.valid = true;
    if (guides.vertical[index]) {
        c.x = Clamp32(line.left);
        c.y = Clamp32((line.top + line.bottom) / 2);
        c.nx = side;
        c.ny = 0;
        c.length = Clamp32(line.bottom - line.top);
    } else {
        c.x = Clamp32((line.left + line.right) / 2);
        c.y = Clamp32(line.top);
        c.nx = 0;
        c.ny = side;
        c.length = Clamp32(line.right - line.left);
    }
    return c;
}

Contact Approach(int32_t x32, int32_t y32, int32_t w32, int32_t h32, const Guides& guides) {
    if (guides.count < 1) return {};
    Contact c = ContactFor(guides, 0);
    const i64 x = x32, y = y32, w = w32, h = h32;
    const Box p = Widen(guides.partner[0]);
    const Box line = Widen(guides.line[0]);
    const bool positive = guides.side[0] > 0;
    i64 gap;
    if (guides.vertical[0]) {
        const i64 from = std::max(p.top, y), to = std::min(p.bottom, y + h);
        if (from < to) {
            c.length = Clamp32(to - from);
            c.y = Clamp32((from + to) / 2);
        }
        gap = positive ? x - line.left : line.left - (x + w);
    } else {
        const i64 from = std::max(p.left, x), to = std::min(p.right, x + w);
        if (from < to) {
            c.length = Clamp32(to - from);
            c.x = Clamp32((from + to) / 2);
        }
        gap = positive ? y - line.top : line.top - (y + h);
    }
    if (gap < -1) {
        // The window has gone past the line: no approach to show.
        c.valid = false;
        gap = 0;
    } else if (gap == -1) {
        gap = 0;
    }
    c.gap = Clamp32(gap);
    return c;
}

Point KeepTitleReachable(int32_t x32, int32_t y32, int32_t w32, int32_t h32, int32_t band32,
                         std::span<const Rect> areas) {
    constexpr i64 kGrip = 64;
    const i64 x = x32, y = y32, w = std::max<i64>(w32, 1), h = std::max<i64>(h32, 1);
    const i64 band = std::clamp<i64>(band32, 1, h);
    const i64 grip = std::min(w, kGrip);
    bool found = false;
    i64 bestX = x, bestY = y;
    double bestDistance = 0;
    for (const Rect& r : areas) {
        const Box a = Widen(r);
        if (a.right - a.left < grip || a.bottom - a.top < band) continue;
        // The nearest corner whose band lies in this area: the top within [top, bottom - band], and the band
        // overlapping the area by the grip across.
        const i64 cx = std::clamp(x, a.left - (w - grip), a.right - grip);
        const i64 cy = std::clamp(y, a.top, a.bottom - band);
        // In double: the squares of 33-bit differences do not fit 64 bits.
        const double dx = static_cast<double>(cx - x), dy = static_cast<double>(cy - y);
        const double distance = dx * dx + dy * dy;
        if (!found || distance < bestDistance) {
            found = true;
            bestX = cx;
            bestY = cy;
            bestDistance = distance;
        }
    }
    return Point{Clamp32(bestX), Clamp32(bestY)};
}

}  // namespace snap
