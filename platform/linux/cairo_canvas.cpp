// The effect canvas on cairo. Every operation replaces the context's transform with its own inside a
// save/restore, so nothing leaks between operations except the blending that SetAdditive chooses on purpose.
//
// NOTE: cairo keeps an invalid-matrix error on the context for good (save and restore do not clear it), after
// which it draws nothing at all. Each operation therefore checks its final transform (a sprite's or ellipse's
// own scale included) before touching the context, and the early checks reject NaN, which slips through plain
// comparisons.
#include "platform/linux/cairo_canvas.h"

#include <cmath>
#include <cstring>

using snapfx::Col;
using snapfx::Mat;
using snapfx::Pt;

namespace {

constexpr double kTwoPi = 6.283185307179586;

cairo_matrix_t ToCairo(const Mat& m) {
    cairo_matrix_t c;
    cairo_matrix_init(&c, m.xx, m.yx, m.xy, m.yy, m.x0, m.y0);
    return c;
}

bool Usable(const cairo_matrix_t& m) {
    for (double v : {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}) {
        if (!std::isfinite(v)) return false;
    }
    cairo_matrix_t copy = m;
    return cairo_matrix_invert(&copy) == CAIRO_STATUS_SUCCESS;
}

double Clamp(float alpha) {
    if (!(alpha > 0)) return 0;  // NaN too
    return alpha > 1 ? 1.0 : alpha;
}

bool Finite(float v) {
    return std::isfinite(v);
}

// Whether every join of the polyline turns so little that a round join would add less than `slack` device
// pixels beyond a bevel: the round join's arc stands r * (1 - cos(turn / 2)) past the bevel's chord.
bool JoinsNearlyStraight(const Mat& m, const Pt* points, int count, double width, double slack) {
    double r = std::abs(width) / 2 *
               std::max(std::hypot(static_cast<double>(m.xx), static_cast<double>(m.xy)),
                        std::hypot(static_cast<double>(m.yx), static_cast<double>(m.yy)));
    // 1 - cos(turn / 2) < slack / r, written for cos(turn): cos(turn) > 2 (1 - slack / r)^2 - 1.
    double k = 1 - slack / r;
    if (!(r > slack)) return true;
    double minCos = 2 * k * k - 1;
    bool haveDir = false;
    double px = 0, py = 0, dx = 0, dy = 0;
    bool havePoint = false;
    for (int i = 0; i < count; ++i) {
        const Pt& p = points[i];
        if (std::isnan(p.x) || !std::isfinite(p.y)) {
            havePoint = haveDir = false;  // a break: a new sub-path has no join with the last
            continue;
        }
        double x = m.xx * static_cast<double>(p.x) + m.xy * static_cast<double>(p.y);
        double y = m.yx * static_cast<double>(p.x) + m.yy * static_cast<double>(p.y);
        if (havePoint) {
            double ex = x - px, ey = y - py;
            double len = std::hypot(ex, ey);
            if (len > 1e-9) {
                ex /= len, ey /= len;
                if (haveDir && ex * dx + ey * dy < minCos) return false;
                dx = ex, dy = ey;
                haveDir = true;
            }
        }
        px = x, py = y;
        havePoint = true;
    }
    return true;
}

}  // namespace

CairoCanvas::~CairoCanvas() {
    for (Mask& m : sprites_) {
        if (m.pattern) cairo_pattern_destroy(m.pattern);
        cairo_surface_destroy(m.surface);
    }
}

bool CairoCanvas::Begin(const cairo_matrix_t& m) {
    if (!cr_ || !Usable(m)) return false;
    cairo_save(cr_);
    cairo_set_matrix(cr_, &m);
    return true;
}

void CairoCanvas::Finish(double width, cairo_line_cap_t cap, cairo_line_join_t join, Col colour, float alpha) {
    cairo_set_line_width(cr_, width);
    cairo_set_line_cap(cr_, cap);
    cairo_set_line_join(cr_, join);
    Paint(colour, alpha);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void CairoCanvas::Paint(Col colour, float alpha) {
    cairo_set_source_rgba(cr_, colour.r, colour.g, colour.b, Clamp(alpha));
}

int CairoCanvas::AddSprite(int width, int height, const uint8_t* bytes) {
    Mask mask;
    mask.width = width;
    mask.height = height;
    mask.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    // A surface cairo could not make has no pixels: keep its id so later ids stay right, but never draw it.
    if (cairo_surface_status(mask.surface) == CAIRO_STATUS_SUCCESS && width > 0 && height > 0 && bytes) {
        cairo_surface_flush(mask.surface);
        unsigned char* data = cairo_image_surface_get_data(mask.surface);
        int stride = cairo_image_surface_get_stride(mask.surface);
        for (int y = 0; y < height; ++y) {
            std::memcpy(data + static_cast<size_t>(y) * static_cast<size_t>(stride),
                        bytes + static_cast<size_t>(y) * static_cast<size_t>(width), static_cast<size_t>(width));
        }
        cairo_surface_mark_dirty(mask.surface);
        mask.pattern = cairo_pattern_create_for_surface(mask.surface);
        // Bilinear rather than cairo's default (which filters each stretched mask far more expensively): the
        // masks are soft shapes that look the same either way.
        cairo_pattern_set_filter(mask.pattern, CAIRO_FILTER_BILINEAR);
    }
    sprites_.push_back(mask);
    return static_cast<int>(sprites_.size()) - 1;
}

void CairoCanvas::Sprite(int id, const Mat& m, float x0, float y0, float x1, float y1, Col colour, float alpha) {
    if (id < 0 || id >= static_cast<int>(sprites_.size()) || x1 == x0 || y1 == y0) return;
    if (!Finite(x0) || !Finite(y0) || !Finite(x1) || !Finite(y1)) return;
    const Mask& mask = sprites_[static_cast<size_t>(id)];
    if (!mask.pattern) return;
    cairo_matrix_t full = ToCairo(m);
    cairo_matrix_translate(&full, x0, y0);
    cairo_matrix_scale(&full, (static_cast<double>(x1) - x0) / mask.width,
                       (static_cast<double>(y1) - y0) / mask.height);
    if (!Begin(full)) return;
    Paint(colour, alpha);
    cairo_mask(cr_, mask.pattern);
    cairo_restore(cr_);
}

void CairoCanvas::Line(const Mat& m, Pt a, Pt b, float width, Col colour, float alpha) {
    if (!Finite(a.x + a.y + b.x + b.y + width + m.xx + m.x0 + m.y0)) return;
    if (!Begin(ToCairo(m))) return;
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
    Finish(width, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND, colour, alpha);
}

void CairoCanvas::Stroke(const Mat& m, const Pt* points, int count, float width, Col colour, float alpha) {
    if (!points || count <= 0 || !Finite(width)) return;
    if (!Begin(ToCairo(m))) return;
    bool penDown = false;
    for (int i = 0; i < count; ++i) {
        const Pt& p = points[i];
        if (std::isnan(p.x) || !Finite(p.y)) {
            penDown = false;
            continue;
        }
        if (penDown) {
            cairo_line_to(cr_, p.x, p.y);
        } else {
            cairo_move_to(cr_, p.x, p.y);
            penDown = true;
        }
    }
    bool bevel = bevelDense_ && JoinsNearlyStraight(m, points, count, width, 0.05);
    Finish(width, CAIRO_LINE_CAP_ROUND, bevel ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_ROUND, colour, alpha);
}

void CairoCanvas::Fill(const Mat& m, const Pt* points, int count, Col colour, float alpha) {
    if (!points || count <= 0) return;
    for (int i = 0; i < count; ++i) {
        if (!Finite(points[i].x + points[i].y)) return;
    }
    if (!Begin(ToCairo(m))) return;
    cairo_move_to(cr_, points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) cairo_line_to(cr_, points[i].x, points[i].y);
    cairo_close_path(cr_);
    Paint(colour, alpha);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void CairoCanvas::FillEllipse(const Mat& m, Pt centre, float rx, float ry, Col colour, float alpha) {
    if (!(rx > 0) || !(ry > 0) || !Finite(centre.x) || !Finite(centre.y)) return;
    cairo_matrix_t full = ToCairo(m);
    cairo_matrix_translate(&full, centre.x, centre.y);
    cairo_matrix_scale(&full, rx, ry);
    if (!Begin(full)) return;
    cairo_new_path(cr_);
    cairo_arc(cr_, 0, 0, 1, 0, kTwoPi);
    Paint(colour, alpha);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void CairoCanvas::DashedCurve(const Mat& m, Pt p0, Pt p1, Pt p2, Pt p3, float on, float off, float offset, float width,
                              Col colour, float alpha) {
    if (!Begin(ToCairo(m))) return;
    cairo_move_to(cr_, p0.x, p0.y);
    cairo_curve_to(cr_, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
    const double dashes[2] = {on, off};
    cairo_set_dash(cr_, dashes, 2, offset);
    Finish(width, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER, colour, alpha);
}

void CairoCanvas::Curve(const Mat& m, Pt p0, Pt control, Pt p2, float width, Col colour, float alpha) {
    if (!Finite(p0.x + p0.y + control.x + control.y + p2.x + p2.y + width)) return;
    if (!Begin(ToCairo(m))) return;
    double c1x = p0.x + 2.0 / 3.0 * (control.x - p0.x), c1y = p0.y + 2.0 / 3.0 * (control.y - p0.y);
    double c2x = p2.x + 2.0 / 3.0 * (control.x - p2.x), c2y = p2.y + 2.0 / 3.0 * (control.y - p2.y);
    cairo_move_to(cr_, p0.x, p0.y);
    cairo_curve_to(cr_, c1x, c1y, c2x, c2y, p2.x, p2.y);
    Finish(width, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND, colour, alpha);
}

void CairoCanvas::SetAdditive(bool on) {
    if (cr_) cairo_set_operator(cr_, on ? CAIRO_OPERATOR_ADD : CAIRO_OPERATOR_OVER);
}
