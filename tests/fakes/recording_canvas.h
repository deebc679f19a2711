// A canvas that draws nothing: it logs every call and checks each one as strictly as a real canvas would
// need: every argument finite (the NaN break points of Stroke excepted), the transform finite and invertible,
// the sprite id one that AddSprite handed out. Breaches are collected in `faults`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "snapfx/canvas.h"

class RecordingCanvas : public snapfx::Canvas {
  public:
    enum Op { kSprite, kLine, kStroke, kFill, kFillEllipse, kDashedCurve, kCurve, kSetAdditive };
    struct Call {
        Op op;
        int id = -1;  // sprite id
        snapfx::Col colour;
        float alpha = 0;
        bool additive = false;  // the blending in force when the call was made
        snapfx::Mat m;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // sprite rectangle, line ends, ellipse centre and radii
        int count = 0;                         // points of Stroke and Fill
    };
    struct Mask {
        int width = 0, height = 0;
        std::vector<uint8_t> bytes;
    };

    bool keepText = false;  // also write `text`, one line per call
    std::vector<Mask> masks;
    std::vector<Call> calls;
    std::vector<std::string> text;
    std::vector<std::string> faults;
    bool additive = false;

    void Clear() {
        calls.clear();
        text.clear();
    }
    int Count(Op op) const;
    int CountSprite(int id) const;

    int AddSprite(int width, int height, const uint8_t* bytes) override;
    void Sprite(int id, const snapfx::Mat& m, float x0, float y0, float x1, float y1, snapfx::Col colour,
                float alpha) override;
    void Line(const snapfx::Mat& m, snapfx::Pt a, snapfx::Pt b, float width, snapfx::Col colour, float alpha) override;
    void Stroke(const snapfx::Mat& m, const snapfx::Pt* points, int count, float width, snapfx::Col colour,
                float alpha) override;
    void Fill(const snapfx::Mat& m, const snapfx::Pt* points, int count, snapfx::Col colour, float alpha) override;
    void FillEllipse(const snapfx::Mat& m, snapfx::Pt centre, float rx, float ry, snapfx::Col colour,
                     float alpha) override;
    void DashedCurve(const snapfx::Mat& m, snapfx::Pt p0, snapfx::Pt p1, snapfx::Pt p2, snapfx::Pt p3, float on,
                     float off, float offset, float width, snapfx::Col colour, float alpha) override;
    void Curve(const snapfx::Mat& m, snapfx::Pt p0, snapfx::Pt control, snapfx::Pt p2, float width, snapfx::Col colour,
               float alpha) override;
    void SetAdditive(bool on) override;

  private:
    template <typename Text>
    Call& Record(Op op, const snapfx::Mat& m, snapfx::Col colour, float alpha, const Text& line,
                 std::initializer_list<float> values, const snapfx::Pt* points = nullptr, int count = 0);
};
