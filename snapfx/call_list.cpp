// The recorded frame. Boxes follow the cairo canvas's own rules for what it refuses to draw, so a call the
// canvas skips gets no box; where the rules say nothing (a transform that is not finite, a dashed curve's
// numbers) the box covers everything rather than guess. Costs only balance the parts of a frame between
// threads.
#include "snapfx/call_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace snapfx {

namespace {

// A bound on box coordinates: clamping to it keeps conversions to int defined, and a box from
// -kFar to kFar covers any canvas.
constexpr int kFar = 1 << 30;
// Antialiasing may touch the pixel next to an edge.
constexpr double kEdge = 1.0;
// cairo's default mitre limit: a mitre join reaches at most this many half widths from its point.
constexpr double kMiterLimit = 10.0;

PixelBox Everywhere() {
    return {-kFar, -kFar, kFar, kFar};
}

// The clamp comes before the cast because converting a double outside int's range, or a NaN, is
// undefined.
int Floor(double v) {
    return static_cast<int>(std::clamp(std::floor(v), static_cast<double>(-kFar), static_cast<double>(kFar)));
}
int Ceil(double v) {
    return static_cast<int>(std::clamp(std::ceil(v), static_cast<double>(-kFar), static_cast<double>(kFar)));
}

// Device-space extent of a call's geometry.
struct Extent {
    // An extent starts inverted (x0 infinite, x1 minus infinity), so the first Add sets both ends,
    // and x1 < x0 afterwards means no point was added.
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    bool wild = false;  // a number that is not finite: the call may draw anything

    void Add(double x, double y) {
        // A point that is not finite widens nothing but marks the extent wild, which makes Box
        // cover everything.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            wild = true;
            return;
        }
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    void AddUser(const Mat& m, double x, double y) {
        // The affine map to device space: x' = xx * x + xy * y + x0 and y' = yx * x + yy * y + y0.
        Add(static_cast<double>(m.xx) * x + static_cast<double>(m.xy) * y + m.x0,
            static_cast<double>(m.yx) * x + static_cast<double>(m.yy) * y + m.y0);
    }
    // padX and padY: how far the pen reaches beyond the geometry, in device pixels.
    PixelBox Box(double padX, double padY) const {
        if (wild || !std::isfinite(padX) || !std::isfinite(padY)) return Everywhere();
        // No finite point was added: the box is the default, empty one.
        if (x1 < x0) return {};
        // The far edges are exclusive, hence the +1: x from 10.2 to 20.5 with no pad gives
        // Floor(9.2) = 9 to Ceil(21.5) + 1 = 23.
        return {Floor(x0 - padX - kEdge), Floor(y0 - padY - kEdge), Ceil(x1 + padX + kEdge) + 1,
                Ceil(y1 + padY + kEdge) + 1};
    }
};

bool MatFinite(const Mat& m) {
    return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
           std::isfinite(m.x0) && std::isfinite(m.y0);
}

// How far a round pen of `width` reaches in device x and y.
double PenX(const Mat& m, double width) {
    // Half the width times the stretch of the transform's x row: width 2 under a uniform scale of
    // 3 reaches 3 device pixels in x.
    return std::abs(width) / 2 * std::hypot(static_cast<double>(m.xx), static_cast<double>(m.xy));
}
double PenY(const Mat& m, double width) {
    return std::abs(width) / 2 * std::hypot(static_cast<double>(m.yx), static_cast<double>(m.yy));
}
// The pen's width in device pixels, taken as the larger stretch of the transform.
double PenWidth(const Mat& m, double width) {
    return std::max(PenX(m, width), PenY(m, width)) * 2;
}

double DeviceLength(const Mat& m, Pt a, Pt b) {
    double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    // The difference vector is mapped without the translation, which cancels between the two
    // points.
    return std::hypot(m.xx * dx + m.xy * dy, m.yx * dx + m.yy * dy);
}

float Capped(double cost) {
    // A NaN, infinite or huge cost becomes 1e6, so one bad call still gives a finite number to
    // balance by.
    return static_cast<float>(std::isfinite(cost) ? std::min(cost, 1e6) : 1e6);
}

// Microseconds per call, per point and per pixel covered, fitted to the cairo canvas with fast antialiasing
// over the calls of impact frames.
constexpr double kSpriteCall = 12, kSpritePixel = 0.044;
constexpr double kLineCall = 7, kStrokePoint = 2.5, kStrokePixel = 0.04, kLinePixel = 0.1;
constexpr double kFillCall = 8, kFillPoint = 0.27, kFillPixel = 0.0054;
constexpr double kEllipseCall = 10, kEllipsePixel = 0.05;
constexpr double kCurveCall = 17, kCurvePixel = 0.05;

}  // namespace

PixelBox PixelBox::Union(const PixelBox& o) const {
    // An empty box is the neutral element, so a union never grows to take in an empty call's
    // default coordinates.
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

PixelBox PixelBox::Clip(int width, int height) const {
    // Keeps the box within 0 to width by 0 to height; a box wholly outside the canvas becomes the
    // empty default.
    PixelBox b{std::max(x0, 0), std::max(y0, 0), std::min(x1, width), std::min(y1, height)};
    return b.Empty() ? PixelBox{} : b;
}

void CallList::Clear() {
    // Masks and the current additive mode survive a clear, so sprite ids handed out earlier stay
    // valid for the next frame.
    calls_.clear();
    points_.clear();
}

void CallList::AddMasksTo(Canvas& canvas) const {
    for (const Mask& mask : masks_) {
        // Hands the canvas every mask in the order their ids were given out; a mask without bytes
        // goes as a null pointer.
        canvas.AddSprite(mask.width, mask.height, mask.bytes.empty() ? nullptr : mask.bytes.data());
    }
}

CallList::Call& CallList::Add(Op op, const Mat& m, Col colour, float alpha) {
    // The returned reference is only good until the next emplace_back, so every caller fills its
    // call at once.
    Call& c = calls_.emplace_back();
    c.op = op;
    // Each call carries the mode in force when it was recorded, which lets Replay start a range at
    // any call.
    c.additive = additive_;
    c.m = m;
    c.colour = colour;
    c.alpha = alpha;
    return c;
}

int CallList::AddSprite(int width, int height, const uint8_t* bytes) {
    Mask mask;
    mask.width = width;
    mask.height = height;
    // One byte per mask pixel, width * height in all; a mask with no size or no bytes is still
    // stored, empty, so ids keep counting.
    if (width > 0 && height > 0 && bytes) {
        mask.bytes.assign(bytes, bytes + static_cast<size_t>(width) * static_cast<size_t>(height));
    }
    masks_.push_back(std::move(mask));
    return static_cast<int>(masks_.size()) - 1;
}

void CallList::Sprite(int id, const Mat& m, float x0, float y0, float x1, float y1, Col colour, float alpha) {
    Call& c = Add(Op::kSprite, m, colour, alpha);
    c.id = id;
    const float v[] = {x0, y0, x1, y1};
    std::memcpy(c.v, v, sizeof v);
    // The call is recorded even when it cannot draw anything, but it then returns without a box or
    // cost.
    if (id < 0 || id >= static_cast<int>(masks_.size()) || x1 == x0 || y1 == y0) return;
    const Mask& mask = masks_[static_cast<size_t>(id)];
    if (mask.bytes.empty()) return;
    // Corners of the mask's pixel grid, half a mask pixel out for the filter's reach.
    double sx = (static_cast<double>(x1) - x0) / mask.width, sy = (static_cast<double>(y1) - y0) / mask.height;
    Extent e;
    if (!MatFinite(m)) e.wild = true;
    for (double u : {-0.5, mask.width + 0.5}) {
        for (double w : {-0.5, mask.height + 0.5}) e.AddUser(m, x0 + u * sx, y0 + w * sy);
    }
    c.box = e.Box(0, 0);
    // The transform's determinant times the sprite's user area gives device pixels: a uniform
    // scale of 2 on a 10 by 10 sprite covers 400, costing 12 + 400 * 0.044 = 29.6.
    double area = std::abs(static_cast<double>(m.xx) * m.yy - static_cast<double>(m.xy) * m.yx) *
                  std::abs((static_cast<double>(x1) - x0) * (static_cast<double>(y1) - y0));
    c.cost = Capped(kSpriteCall + area * kSpritePixel);
}

void CallList::Line(const Mat& m, Pt a, Pt b, float width, Col colour, float alpha) {
    Call& c = Add(Op::kLine, m, colour, alpha);
    const float v[] = {a.x, a.y, b.x, b.y, width};
    std::memcpy(c.v, v, sizeof v);
    // One sum tests these numbers together: a NaN or infinity in any of them makes it non-finite
    // and the call gets no box.
    if (!std::isfinite(a.x + a.y + b.x + b.y + width + m.xx + m.x0 + m.y0)) return;
    Extent e;
    if (!MatFinite(m)) e.wild = true;
    e.AddUser(m, a.x, a.y);
    e.AddUser(m, b.x, b.y);
    c.box = e.Box(PenX(m, width), PenY(m, width));
    double w = PenWidth(m, width);
    // A line of device length 100 and pen width 2 costs 7 + (100 + 2) * 4 * 0.1 = 47.8.
    c.cost = Capped(kLineCall + (DeviceLength(m, a, b) + w) * (w + 2) * kLinePixel);
}

void CallList::Stroke(const Mat& m, const Pt* points, int count, float width, Col colour, float alpha) {
    Call& c = Add(Op::kStroke, m, colour, alpha);
    c.v[0] = width;
    // With no points no range is recorded, and Replay then passes a null pointer.
    if (!points || count <= 0) return;
    c.first = static_cast<uint32_t>(points_.size());
    c.count = static_cast<uint32_t>(count);
    // Points go into the list's shared pool, and first and count index the call's slice of it for
    // Replay.
    points_.insert(points_.end(), points, points + count);
    if (!std::isfinite(width)) return;
    Extent e;
    if (!MatFinite(m)) e.wild = true;
    double length = 0;
    const Pt* last = nullptr;
    for (int i = 0; i < count; ++i) {
        const Pt& p = points[i];
        // The canvas's break rule: a NaN x or a y that is not finite lifts the pen.
        if (std::isnan(p.x) || !std::isfinite(p.y)) {
            last = nullptr;
            continue;
        }
        e.AddUser(m, p.x, p.y);
        // Length is summed only within unbroken runs, so the jump across a lifted pen is not
        // costed.
        if (last) length += DeviceLength(m, *last, p);
        last = &p;
    }
    c.box = e.Box(PenX(m, width), PenY(m, width));
    double w = PenWidth(m, width);
    // Strokes have no fixed per-call term; the cost comes only from points and covered length.
    c.cost = Capped(kStrokePoint * count + length * (w + 2) * kStrokePixel);
}

void CallList::Fill(const Mat& m, const Pt* points, int count, Col colour, float alpha) {
    Call& c = Add(Op::kFill, m, colour, alpha);
    if (!points || count <= 0) return;
    c.first = static_cast<uint32_t>(points_.size());
    c.count = static_cast<uint32_t>(count);
    points_.insert(points_.end(), points, points + count);
    Extent e;
    if (!MatFinite(m)) e.wild = true;
    for (int i = 0; i < count; ++i) {
        // Any non-finite point ends the box work, though the points stay stored and Replay still
        // passes them to the canvas.
        if (!std::isfinite(points[i].x + points[i].y)) return;
        e.AddUser(m, points[i].x, points[i].y);
    }
    c.box = e.Box(0, 0);
    // Filled pixels are estimated by the box's area, which covers at least the shape.
    c.cost = Capped(kFillCall + kFillPoint * count + static_cast<double>(c.box.Area()) * kFillPixel);
}

void CallList::FillEllipse(const Mat& m, Pt centre, float rx, float ry, Col colour, float alpha) {
    Call& c = Add(Op::kFillEllipse, m, colour, alpha);
    const float v[] = {centre.x, centre.y, rx, ry};
    std::memcpy(c.v, v, sizeof v);
    // The negated tests also refuse NaN radii; infinite radii pass here and make the extent wild
    // below.
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(centre.x) || !std::isfinite(centre.y)) return;
    Extent e;
    if (!MatFinite(m) || !std::isfinite(rx) || !std::isfinite(ry)) e.wild = true;
    for (double u : {-1.0, 1.0}) {
        for (double w : {-1.0, 1.0}) e.AddUser(m, centre.x + u * rx, centre.y + w * ry);
    }
    c.box = e.Box(0, 0);
    c.cost = Capped(kEllipseCall + static_cast<double>(c.box.Area()) * kEllipsePixel);
}

void CallList::DashedCurve(const Mat& m, Pt p0, Pt p1, Pt p2, Pt p3, float on, float off, float offset, float width,
                           Col colour, float alpha) {
    Call& c = Add(Op::kDashedCurve, m, colour, alpha);
    const float v[] = {p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, on, off, offset, width};
    std::memcpy(c.v, v, sizeof v);
    Extent e;
    if (!MatFinite(m)) e.wild = true;
    // A cubic lies inside the hull of its four points.
    for (Pt p : {p0, p1, p2, p3}) e.AddUser(m, p.x, p.y);
    // The pad allows for a mitre join reaching ten half widths; nothing is checked for finiteness,
    // so a non-finite number makes the box cover everything.
    c.box = e.Box(kMiterLimit * PenX(m, width), kMiterLimit * PenY(m, width));
    double w = PenWidth(m, width);
    // The control polygon is at least as long as the curve it holds, so the cost leans high.
    double chord = DeviceLength(m, p0, p1) + DeviceLength(m, p1, p2) + DeviceLength(m, p2, p3);
    c.cost = Capped(kCurveCall + chord * (w + 2) * kCurvePixel);
}

void CallList::Curve(const Mat& m, Pt p0, Pt control, Pt p2, float width, Col colour, float alpha) {
    Call& c = Add(Op::kCurve, m, colour, alpha);
    const float v[] = {p0.x, p0.y, control.x, control.y, p2.x, p2.y, width};
    std::memcpy(c.v, v, sizeof v);
    if (!std::isfinite(p0.x + p0.y + control.x + control.y + p2.x + p2.y + width)) return;
    Extent e;
    if (!MatFinite(m)) e.wild = true;
    for (Pt p : {p0, control, p2}) e.AddUser(m, p.x, p.y);
    c.box = e.Box(PenX(m, width), PenY(m, width));
    double w = PenWidth(m, width);
    double chord = DeviceLength(m, p0, control) + DeviceLength(m, control, p2);
    c.cost = Capped(kCurveCall + chord * (w + 2) * kCurvePixel);
}

void CallList::SetAdditive(bool on) {
    additive_ = on;
    // A marker call records the switch so Replay changes mode at the same point in the sequence;
    // its matrix, colour and alpha are never read.
    Add(Op::kSetAdditive, Mat{}, Col{}, 0).additive = on;
}

void CallList::Replay(Canvas& canvas, size_t from, size_t to) const {
    // A range past the end is cut to the end, and an empty range draws nothing.
    to = std::min(to, calls_.size());
    if (from >= to) return;
    // The first call's recorded mode is set before drawing, since the range may begin after the
    // last mode marker.
    canvas.SetAdditive(calls_[from].additive);
    for (size_t i = from; i < to; ++i) {
        const Call& c = calls_[i];
        const float* v = c.v;
        // Calls without points get a null pointer instead of an address into the pool.
        const Pt* p = c.count ? points_.data() + c.first : nullptr;
        switch (c.op) {
            case Op::kSprite:
                canvas.Sprite(c.id, c.m, v[0], v[1], v[2], v[3], c.colour, c.alpha);
                break;
            case Op::kLine:
                canvas.Line(c.m, {v[0], v[1]}, {v[2], v[3]}, v[4], c.colour, c.alpha);
                break;
            case Op::kStroke:
                canvas.Stroke(c.m, p, static_cast<int>(c.count), v[0], c.colour, c.alpha);
                break;
            case Op::kFill:
                canvas.Fill(c.m, p, static_cast<int>(c.count), c.colour, c.alpha);
                break;
            case Op::kFillEllipse:
                canvas.FillEllipse(c.m, {v[0], v[1]}, v[2], v[3], c.colour, c.alpha);
                break;
            case Op::kDashedCurve:
                canvas.DashedCurve(c.m, {v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]}, v[8], v[9], v[10],
                                   v[11], c.colour, c.alpha);
                break;
            case Op::kCurve:
                canvas.Curve(c.m, {v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}, v[6], c.colour, c.alpha);
                break;
            case Op::kSetAdditive:
                canvas.SetAdditive(c.additive);
                break;
        }
    }
}

}  // namespace snapfx
