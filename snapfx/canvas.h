// The drawing interface of the snap effects: value types and an abstract canvas with grey-scale sprite masks,
// strokes, fills, ellipses, curves and a blending switch. The scene draws only through it, so it never names a
// graphics library; the platform layer implements it on cairo. Used on the one thread that drives the frames.
#pragma once

#include <cmath>
#include <cstdint>

namespace snapfx {

struct Pt {
    float x = 0, y = 0;
};

// Opacity is never part of a colour: every operation takes it as a separate alpha.
struct Col {
    float r = 0, g = 0, b = 0;
};

// An affine transform in cairo's order: (x, y) -> (xx*x + xy*y + x0, yx*x + yy*y + y0).
struct Mat {
    float xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

    static Mat Rotate(float angle) {
        float c = std::cos(angle), s = std::sin(angle);
        return {c, s, -s, c, 0, 0};
    }
};

// a * b: b applied first, then a.
inline Mat operator*(const Mat& a, const Mat& b) {
    return {a.xx * b.xx + a.xy * b.yx, a.yx * b.xx + a.yy * b.yx,        a.xx * b.xy + a.xy * b.yy,
            a.yx * b.xy + a.yy * b.yy, a.xx * b.x0 + a.xy * b.y0 + a.x0, a.yx * b.x0 + a.yy * b.y0 + a.y0};
}

// Coordinates, radii and widths are in the space `m` maps from; alpha is clamped to 0..1 by the canvas.
class Canvas {
  public:
    virtual ~Canvas() = default;
    // Stores a width x height coverage mask (rows without gaps) and returns its id, counting from 0.
    virtual int AddSprite(int width, int height, const uint8_t* bytes) = 0;
    // Paints the colour through the mask stretched over (x0, y0)-(x1, y1); x1 < x0 or y1 < y0 mirrors it.
    virtual void Sprite(int id, const Mat& m, float x0, float y0, float x1, float y1, Col colour, float alpha) = 0;
    virtual void Line(const Mat& m, Pt a, Pt b, float width, Col colour, float alpha) = 0;
    // A polyline; a point with a NaN x, or a non-finite y, lifts the pen.
    virtual void Stroke(const Mat& m, const Pt* points, int count, float width, Col colour, float alpha) = 0;
    virtual void Fill(const Mat& m, const Pt* points, int count, Col colour, float alpha) = 0;
    virtual void FillEllipse(const Mat& m, Pt centre, float rx, float ry, Col colour, float alpha) = 0;
    virtual void DashedCurve(const Mat& m, Pt p0, Pt p1, Pt p2, Pt p3, float on, float off, float offset, float width,
                             Col colour, float alpha) = 0;
    // The quadratic Bezier p0 -> p2 through `control`.
    virtual void Curve(const Mat& m, Pt p0, Pt control, Pt p2, float width, Col colour, float alpha) = 0;
    // true: later drawing adds to the image; false: source-over. Lasts until the next call.
    virtual void SetAdditive(bool on) = 0;
};

}  // namespace snapfx
