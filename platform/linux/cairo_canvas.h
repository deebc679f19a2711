// The effect canvas on cairo: sprite masks as A8 surfaces owned by the canvas, and every drawing operation
// inside the context's save/restore with the operation's own transform. Its owner (a drawing thread of the
// effect frames) owns the drawing context and stores it here; one thread at a time.
#pragma once

#include <cairo.h>

#include <vector>

#include "snapfx/canvas.h"

class CairoCanvas : public snapfx::Canvas {
  public:
    CairoCanvas() = default;
    ~CairoCanvas() override;  // destroys the sprite surfaces, never the context
    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    // The context to draw on (not owned); may be replaced, for instance after cairo put the old one in error.
    void SetContext(cairo_t* cr) { cr_ = cr; }
    cairo_t* Context() const { return cr_; }
    int SpriteCount() const { return static_cast<int>(sprites_.size()); }
    // Polylines whose every join turns so little that a round join and a bevel differ by less than a twentieth
    // of a pixel are stroked with bevel joins: the same picture, and cairo strokes bevels faster.
    void SetBevelDenseJoins(bool on) { bevelDense_ = on; }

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
    struct Mask {
        cairo_surface_t* surface = nullptr;
        cairo_pattern_t* pattern = nullptr;  // null when cairo could not make the surface
        int width = 0, height = 0;
    };
    // Saves the context and sets the transform; false (nothing touched) when it is not finite or not
    // invertible, or there is no context.
    bool Begin(const cairo_matrix_t& m);
    void Paint(snapfx::Col colour, float alpha);
    // Strokes the path built since Begin with these settings, then restores the context.
    void Finish(double width, cairo_line_cap_t cap, cairo_line_join_t join, snapfx::Col colour, float alpha);

    cairo_t* cr_ = nullptr;
    std::vector<Mask> sprites_;
    bool bevelDense_ = false;
};
