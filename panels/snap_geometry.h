// The pure geometry of magnetic window snapping: where a dragged window is placed against the other windows of
// the program, the contact lines its glow is drawn along, whether two windows touch, which windows hang together,
// whose page anchors a group's canvas, and how long the release slide lasts. No state, no locks, no platform
// calls; any thread may call it. Rectangles reach it from peer frame replies, so every sum is taken in 64 bits
// and results are clamped to the 32-bit range: extreme coordinates give a clamped answer, never an overflow.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace snap {

// A screen rectangle in pixels; right and bottom are exclusive (width = right - left).
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const Rect&) const = default;
};

// A screen position: the new top-left corner of a moved window.
struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// The contact lines of one placement. A vertical line is {x, top, x + 1, bottom}, a horizontal one
// {left, y, right, y + 1}. When both exist the vertical one is entry 0. side is +1 when the moving window lies
// right of (vertical) or below (horizontal) the partner, -1 when left of or above it. Entries at and beyond
// count carry no meaning.
struct Guides {
    int32_t count = 0;
    Rect line[2];
    bool vertical[2] = {false, false};
    Rect partner[2];
    int32_t side[2] = {0, 0};
};

// One contact reduced to its middle point, its normal and its length, as the snap effects take it. gap is the
// distance from the moving window's edge to the line, set only by Approach.
struct Contact {
    bool valid = false;
    int32_t x = 0;
    int32_t y = 0;
    int32_t nx = 1;
    int32_t ny = 0;
    int32_t length = 0;
    int32_t gap = 0;
    bool operator==(const Contact&) const = default;
};

// Where a w x h window proposed at (x, y) is placed against partners. Distances are given at 96 dpi and scaled
// with dpi (0 or less means 96); reach, in 1/96 inch, is how far a window standing off a partner is pulled in.
// guides may be null; when given it is overwritten.
Point Position(int32_t x, int32_t y, int32_t w, int32_t h, std::span<const Rect> partners, int32_t dpi, Guides* guides,
               int32_t reach);

// The rectangles share an edge, allowing one pixel of gap or overlap; a corner alone is no contact.
bool Touching(const Rect& a, const Rect& b);

// Indices into rects of every rectangle connected to self through a chain of touching rectangles, in the order
// a depth-first walk from self discovers them. self is not among rects.
std::vector<int> Joined(const Rect& self, std::span<const Rect> rects);

// The group member whose page is the origin of the group's shared canvas: the first main window in group order,
// else the top-most then left-most member; -1 when that is self (self is the main window, the group is empty,
// or no member lies above or left of self).
int CanvasAnchor(const Rect& self, bool selfIsMain, std::span<const Rect> rects, const std::vector<bool>& isMain,
                 std::span<const int> group);

// Seconds the release slide over distance pixels lasts: 0.1 s plus up to 0.12 s, reached at 64 pixels at 96 dpi.
double SlideSeconds(int32_t distance, int32_t dpi);

// The contact of guide entry index; the default (invalid) contact when there is no such entry.
Contact ContactFor(const Guides& guides, int32_t index);

// The contact of guide entry 0 seen from a window still on its way at (x, y, w, h): its length and middle are
// the part of the partner's edge the window covers now, gap its distance to the line. A window more than one
// pixel past the line gives an invalid contact.
Contact Approach(int32_t x, int32_t y, int32_t w, int32_t h, const Guides& guides);

// Where a w x h window asked to stand at (x, y) goes so that its title band, the top `band` pixels, stays within
// reach on a monitor: wholly inside one work area vertically, and with at least min(w, 64) pixels of it inside
// that area across. Unchanged when it is so already or no area is known; else the nearest such position.
Point KeepTitleReachable(int32_t x, int32_t y, int32_t w, int32_t h, int32_t band, std::span<const Rect> areas);

}  // namespace snap
