// A canvas that keeps the calls of one frame so that they can be drawn later, on other threads and in parts:
// each call with the blending in force, a box of the image pixels it may touch and a rough cost. The masks
// that Attach adds are kept for the list's life (Clear drops only the calls), so every canvas the frame is
// drawn on can be given the same sprite ids. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "snapfx/canvas.h"

namespace snapfx {

// A rectangle of whole image pixels, x0 <= x < x1 and y0 <= y < y1.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool Empty() const { return x1 <= x0 || y1 <= y0; }
    long long Area() const { return Empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
    PixelBox Union(const PixelBox& o) const;
    // The part inside (0, 0)-(width, height).
    PixelBox Clip(int width, int height) const;
    bool operator==(const PixelBox&) const = default;
};

class CallList : public Canvas {
  public:
    struct Mask {
        int width = 0, height = 0;
        std::vector<uint8_t> bytes;
    };
    enum class Op : uint8_t { kSprite, kLine, kStroke, kFill, kFillEllipse, kDashedCurve, kCurve, kSetAdditive };
    struct Call {
        Op op = Op::kSetAdditive;
        bool additive = false;  // the blending in force for this call (for kSetAdditive: the one it chooses)
        int32_t id = -1;        // sprite id
        Mat m;
        float v[12] = {};  // the operation's numbers in argument order
        Col colour;
        float alpha = 0;
        uint32_t first = 0, count = 0;  // points of Stroke and Fill in the list's point store
        // Every pixel the call may change lies inside: the geometry, the pen, antialiasing and mask filtering.
        // A call whose numbers are not finite gets a box that covers every image.
        PixelBox box;
        float cost = 0;  // a rough estimate of the drawing time, in microseconds
    };

    void Clear();
    const std::vector<Mask>& Masks() const { return masks_; }
    const std::vector<Call>& Calls() const { return calls_; }
    // Adds every mask to `canvas` in order, so that its sprite ids are the list's.
    void AddMasksTo(Canvas& canvas) const;
    // Draws calls [from, to) on `canvas`, first choosing the blending in force at `from`.
    void Replay(Canvas& canvas, size_t from, size_t to) const;

    int AddSprite(int width, int height, const uint8_t* bytes) override;
    void Sprite(int id, const Mat& m, float x0, float y0, float x1, float y1, Col colour, float alpha) override;
    void Line(const Mat& m, Pt a, Pt b, float width, Col colour, float alpha) override;
    void Stroke(const Mat& m, const Pt* points, int count, float width, Col colour, float alpha) override;
    void Fill(const Mat& m, const Pt* points, int count, Col colour, float alpha) override;
    void FillEllipse(const Mat& m, Pt centre, float rx, float ry, Col colour, float alpha) override;
    void DashedCurve(const Mat& m, Pt p0, Pt p1, Pt p2, Pt p3, float on, float off, float offset, float width,
                     Col colour, float alpha) override;
    void Curve(const Mat& m, Pt p0, Pt control, Pt p2, float width, Col colour, float alpha) override;
    void SetAdditive(bool on) override;

  private:
    Call& Add(Op op, const Mat& m, Col colour, float alpha);

    std::vector<Mask> masks_;
    std::vector<Call> calls_;
    std::vector<Pt> points_;
    bool additive_ = false;
};

}  // namespace snapfx
