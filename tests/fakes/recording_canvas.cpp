/*
 * Records every drawing call as a Call stamped with its op, transform, colour, alpha and current
 * additive mode. When keepText is set, each call is also logged as a line of text. Record also
 * checks the arguments and adds to faults when a value is non-finite or the transform is singular.
 * Each draw method passes its text as a lambda, so the string is only built when it is kept or
 * needed for a fault. AddSprite hands out ids as indices into masks, which Sprite then checks.
 * SetAdditive changes the mode stamped on later calls.
 */
#include "fakes/recording_canvas.h"

#include <cmath>
#include <cstdio>

using snapfx::Col;
using snapfx::Mat;
using snapfx::Pt;

namespace {

// %.6g keeps six significant digits: 0.5f prints "0.5" and 1234567 prints "1.23457e+06".
std::string Num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(v));
    return buf;
}

std::string MatText(const Mat& m) {
    return "[" + Num(m.xx) + "," + Num(m.yx) + "," + Num(m.xy) + "," + Num(m.yy) + "," + Num(m.x0) + "," + Num(m.y0) +
           "]";
}

std::string ColText(Col c) {
    return "(" + Num(c.r) + "," + Num(c.g) + "," + Num(c.b) + ")";
}

std::string PtText(Pt p) {
    return Num(p.x) + "," + Num(p.y);
}

}  // namespace

int RecordingCanvas::Count(Op op) const {
    int n = 0;
    for (const Call& c : calls) n += c.op == op;
    return n;
}

int RecordingCanvas::CountSprite(int id) const {
    int n = 0;
    for (const Call& c : calls) n += c.op == kSprite && c.id == id;
    return n;
}

// line is a callable, not a string, so each draw method's text is only formatted when needed.
template <typename Text>
RecordingCanvas::Call& RecordingCanvas::Record(Op op, const Mat& m, Col colour, float alpha, const Text& line,
                                               std::initializer_list<float> values, const Pt* points, int count) {
    bool finite = true;
    for (float v : values) finite = finite && std::isfinite(v);
    for (float v : {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0, colour.r, colour.g, colour.b, alpha}) {
        finite = finite && std::isfinite(v);
    }
    for (int i = 0; i < count; ++i) {
        // A stroke point whose x and y are both NaN marks a break between sub-paths and is
        // skipped. A single NaN coordinate still counts as a fault.
        if (op == kStroke && std::isnan(points[i].x) && std::isnan(points[i].y)) continue;  // a break
        finite = finite && std::isfinite(points[i].x) && std::isfinite(points[i].y);
    }
    if (!finite) faults.push_back("non-finite argument: " + line());
    // A scale of 2 on both axes gives det 4. A zero x scale gives 0, which is flagged; one call
    // can log both faults.
    float det = m.xx * m.yy - m.xy * m.yx;
    if (!std::isfinite(det) || det == 0) faults.push_back("singular transform: " + line());
    if (keepText) text.push_back(line());
    Call c;
    c.op = op;
    c.colour = colour;
    c.alpha = alpha;
    c.additive = additive;
    c.m = m;
    // The returned reference points at the back of calls and is only valid until the next
    // push_back. Callers fill in their extra fields at once.
    calls.push_back(c);
    return calls.back();
}

int RecordingCanvas::AddSprite(int width, int height, const uint8_t* bytes) {
    Mask mask;
    mask.width = width;
    mask.height = height;
    // A bad sprite still gets an empty mask, so later ids stay equal to their index in masks.
    if (width <= 0 || height <= 0 || bytes == nullptr) {
        faults.push_back("bad sprite " + std::to_string(width) + "x" + std::to_string(height));
    } else {
        // One byte per pixel. The size_t casts keep width*height from overflowing int.
        mask.bytes.assign(bytes, bytes + static_cast<size_t>(width) * static_cast<size_t>(height));
    }
    masks.push_back(std::move(mask));
    return static_cast<int>(masks.size()) - 1;
}

void RecordingCanvas::Sprite(int id, const Mat& m, float x0, float y0, float x1, float y1, Col colour, float alpha) {
    auto line = [&] {
        return std::string() + "Sprite " + std::to_string(id) + " " + MatText(m) + " " + PtText({x0, y0}) + " " +
               PtText({x1, y1}) + " " + ColText(colour) + " " + Num(alpha);
    };
    // An unknown id is reported but the call is still recorded.
    if (id < 0 || id >= static_cast<int>(masks.size())) faults.push_back("unknown sprite: " + line());
    Call& c = Record(kSprite, m, colour, alpha, line, {x0, y0, x1, y1});
    c.id = id;
    c.x0 = x0, c.y0 = y0, c.x1 = x1, c.y1 = y1;
}

void RecordingCanvas::Line(const Mat& m, Pt a, Pt b, float width, Col colour, float alpha) {
    auto line = [&] {
        return std::string() + "Line " + MatText(m) + " " + PtText(a) + " " + PtText(b) + " " + Num(width) + " " +
               ColText(colour) + " " + Num(alpha);
    };
    Call& c = Record(kLine, m, colour, alpha, line, {a.x, a.y, b.x, b.y, width});
    c.x0 = a.x, c.y0 = a.y, c.x1 = b.x, c.y1 = b.y;
}

void RecordingCanvas::Stroke(const Mat& m, const Pt* points, int count, float width, Col colour, float alpha) {
    auto line = [&] {
        return std::string() + "Stroke " + MatText(m) + " " + std::to_string(count) + " " + Num(width) + " " +
               ColText(colour) + " " + Num(alpha);
    };
    auto full = [&] {
        std::string t = line();
        for (int i = 0; i < count; ++i) t += " " + PtText(points[i]);
        return t;
    };
    // Only Stroke and Fill put every point into the text. Their Call keeps the point count but not
    // the points.
    Record(kStroke, m, colour, alpha, full, {width}, points, count).count = count;
}

void RecordingCanvas::Fill(const Mat& m, const Pt* points, int count, Col colour, float alpha) {
    auto line = [&] {
        return std::string() + "Fill " + MatText(m) + " " + std::to_string(count) + " " + ColText(colour) + " " +
               Num(alpha);
    };
    auto full = [&] {
        std::string t = line();
        for (int i = 0; i < count; ++i) t += " " + PtText(points[i]);
        return t;
    };
    Record(kFill, m, colour, alpha, full, {}, points, count).count = count;
}

void RecordingCanvas::FillEllipse(const Mat& m, Pt centre, float rx, float ry, Col colour, float alpha) {
    auto line = [&] {
        return std::string() + "FillEllipse " + MatText(m) + " " + PtText(centre) + " " + Num(rx) + "," + Num(ry) +
               " " + ColText(colour) + " " + Num(alpha);
    };
    Call& c = Record(kFillEllipse, m, colour, alpha, line, {centre.x, centre.y, rx, ry});
    // An ellipse reuses x1 and y1 to hold its radii.
    c.x0 = centre.x, c.y0 = centre.y, c.x1 = rx, c.y1 = ry;
}

void RecordingCanvas::DashedCurve(const Mat& m, Pt p0, Pt p1, Pt p2, Pt p3, float on, float off, float offset,
                                  float width, Col colour, float alpha) {
    auto line = [&] {
        return std::string() + "DashedCurve " + MatText(m) + " " + PtText(p0) + " " + PtText(p1) + " " + PtText(p2) +
               " " + PtText(p3) + " " + Num(on) + "," + Num(off) + "," + Num(offset) + " " + Num(width) + " " +
               ColText(colour) + " " + Num(alpha);
    };
    // Curves keep their geometry only in the text; their Call holds just the common fields.
    Record(kDashedCurve, m, colour, alpha, line,
           {p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, on, off, offset, width});
}

void RecordingCanvas::Curve(const Mat& m, Pt p0, Pt control, Pt p2, float width, Col colour, float alpha) {
    auto line = [&] {
        return std::string() + "Curve " + MatText(m) + " " + PtText(p0) + " " + PtText(control) + " " + PtText(p2) +
               " " + Num(width) + " " + ColText(colour) + " " + Num(alpha);
    };
    Record(kCurve, m, colour, alpha, line, {p0.x, p0.y, control.x, control.y, p2.x, p2.y, width});
}

// Not routed through Record, so it gets no argument checks. It still adds its own Call so tests
// can see where the mode changed.
void RecordingCanvas::SetAdditive(bool on) {
    additive = on;
    if (keepText) text.push_back(std::string("SetAdditive ") + (on ? "1" : "0"));
    Call c;
    c.op = kSetAdditive;
    c.additive = on;
    calls.push_back(c);
}
