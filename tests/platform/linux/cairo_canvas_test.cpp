// The cairo effect canvas on image surfaces: operations that must draw nothing leave every byte and the
// context's status as they were (and the context still draws afterwards), stroke breaks, the mirrored sprite,
// alpha clamping, additive against normal blending, sprite rows copied at the surface's stride, bevel joins
// only where they draw the same picture, and the call list's box of every kind of call around what cairo draws.
#include "platform/linux/cairo_canvas.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "snapfx/call_list.h"
#include "support/case_name.h"

namespace {

using snapfx::Col;
using snapfx::Mat;
using snapfx::Pt;

// A coordinate of NaN makes a point a break in a stroke and makes other operations draw nothing,
// as the tables below require.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const Col kRed{1, 0, 0};
// Every test relies on a default-built Mat leaving points where they are, for example a fill at
// (32, 32) inking pixel (32, 32).
const Mat kIdentity{};

// A fresh 64 x 64 ARGB32 surface, its context and a canvas drawing into it. The two sprites are
// added in this order, so solid gets id 0 and half gets id 1; later tests rely on both ids.
struct Board {
    // surface is declared before cr, so it is created first, and cairo_create in the next
    // initializer receives a live surface.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(surface);
    CairoCanvas canvas;
    int solid = -1;  // a 4 x 4 opaque mask
    int half = -1;   // 8 x 8, left half opaque
    Board() {
        // The context is set before the sprites are added.
        canvas.SetContext(cr);
        std::vector<uint8_t> ones(16, 255);
        solid = canvas.AddSprite(4, 4, ones.data());
        // Row-major with width 8: byte y * 8 + x holds column x of row y. For y = 2 and x = 3 that
        // is byte 19.
        std::vector<uint8_t> halfBytes(64, 0);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 4; ++x) halfBytes[static_cast<size_t>(y * 8 + x)] = 255;
        }
        half = canvas.AddSprite(8, 8, halfBytes.data());
    }
    // Releases the context before the surface it draws into.
    ~Board() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // The flush makes pending drawing land in memory before it is read. The copy spans stride * 64
    // bytes, so any row padding is compared too.
    std::vector<uint8_t> Bytes() {
        cairo_surface_flush(surface);
        const uint8_t* d = cairo_image_surface_get_data(surface);
        return {d, d + static_cast<size_t>(cairo_image_surface_get_stride(surface)) * 64};
    }
    // Reads one native 32-bit ARGB32 word. Cairo keeps alpha in the top byte and colour
    // premultiplied, so opaque red reads 0xFFFF0000.
    uint32_t Pixel(int x, int y) {
        cairo_surface_flush(surface);
        const uint8_t* d = cairo_image_surface_get_data(surface);
        return reinterpret_cast<const uint32_t*>(d +
                                                 static_cast<size_t>(y * cairo_image_surface_get_stride(surface)))[x];
    }
    int Alpha(int x, int y) { return static_cast<int>(Pixel(x, y) >> 24); }
    // Counts the pixels with any coverage at all, including the faint edges of antialiasing.
    int Inked() {
        int n = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) n += Alpha(x, y) > 0;
        }
        return n;
    }
};

struct NothingCase {
    const char* name;
    // Takes the Board so a case can reach its sprite ids as well as its canvas.
    std::function<void(Board&)> draw;
};

class CanvasDrawsNothing : public ::testing::TestWithParam<NothingCase> {};

// The snapshot is taken after Board has added its sprites, so only the drawing call itself is
// tested.
TEST_P(CanvasDrawsNothing, LeavesBytesAndStatusUntouched) {
    Board b;
    std::vector<uint8_t> before = b.Bytes();
    GetParam().draw(b);
    EXPECT_EQ(cairo_status(b.cr), CAIRO_STATUS_SUCCESS) << cairo_status_to_string(cairo_status(b.cr));
    EXPECT_TRUE(b.Bytes() == before);
    // The context still draws: nothing it skipped left it in an error state.
    b.canvas.FillEllipse(kIdentity, {32, 32}, 10, 10, kRed, 1);
    // An opaque disc of radius 10 must fully cover its centre pixel.
    EXPECT_EQ(b.Alpha(32, 32), 255);
}

// All four linear terms are zero, so every point maps to (10, 10). The matrix has no inverse.
const Mat kSingular{0, 0, 0, 0, 10, 10};
// The fifth field is the x translation, so every point this matrix maps has a NaN x.
const Mat kNaNOrigin{1, 0, 0, 1, kNaN, 0};

INSTANTIATE_TEST_SUITE_P(
    Table, CanvasDrawsNothing,
    ::testing::Values(
        NothingCase{"SpriteNeverMade", [](Board& b) { b.canvas.Sprite(-1, kIdentity, 0, 0, 30, 30, kRed, 1); }},
        NothingCase{"SpritePastTheList", [](Board& b) { b.canvas.Sprite(2, kIdentity, 0, 0, 30, 30, kRed, 1); }},
        NothingCase{"SpriteZeroWidth", [](Board& b) { b.canvas.Sprite(b.solid, kIdentity, 5, 0, 5, 30, kRed, 1); }},
        NothingCase{"SpriteZeroHeight", [](Board& b) { b.canvas.Sprite(b.solid, kIdentity, 0, 5, 30, 5, kRed, 1); }},
        NothingCase{"SpriteNaNCorner", [](Board& b) { b.canvas.Sprite(b.solid, kIdentity, kNaN, 0, 30, 30, kRed, 1); }},
        NothingCase{"SpriteSingularTransform",
                    [](Board& b) { b.canvas.Sprite(b.solid, kSingular, 0, 0, 30, 30, kRed, 1); }},
        NothingCase{"SpriteInfiniteTransform",
                    [](Board& b) {
                        // An infinite scale on x makes every mapped x infinite or NaN.
                        b.canvas.Sprite(b.solid, {kInf, 0, 0, 1, 0, 0}, 0, 0, 30, 30, kRed, 1);
                    }},
        NothingCase{"LineNaNOrigin",
                    [](Board& b) {
                        b.canvas.Line(kNaNOrigin, {0, 0}, {30, 30}, 4, kRed, 1);
                    }},
        NothingCase{"LineInfiniteEnd",
                    [](Board& b) {
                        b.canvas.Line(kIdentity, {0, 0}, {kInf, 30}, 4, kRed, 1);
                    }},
        NothingCase{"LineSingular",
                    [](Board& b) {
                        b.canvas.Line(kSingular, {0, 0}, {30, 30}, 4, kRed, 1);
                    }},
        NothingCase{"StrokeOnePoint",
                    [](Board& b) {
                        // A single point has no segment to draw, even with a pen 6 wide.
                        Pt p[1] = {{20, 20}};
                        b.canvas.Stroke(kIdentity, p, 1, 6, kRed, 1);
                    }},
        NothingCase{"StrokeOnlyBreaks",
                    [](Board& b) {
                        // Every point has a NaN or infinite coordinate, so each one is a break and
                        // no run has two points.
                        Pt p[3] = {{kNaN, kNaN}, {kNaN, 3}, {4, kInf}};
                        b.canvas.Stroke(kIdentity, p, 3, 6, kRed, 1);
                    }},
        NothingCase{"StrokeSingular",
                    [](Board& b) {
                        Pt p[2] = {{0, 0}, {30, 30}};
                        b.canvas.Stroke(kSingular, p, 2, 6, kRed, 1);
                    }},
        NothingCase{"FillEmpty", [](Board& b) { b.canvas.Fill(kIdentity, nullptr, 0, kRed, 1); }},
        NothingCase{"FillInfiniteVertex",
                    [](Board& b) {
                        // One infinite vertex is enough to make the whole fill draw nothing, not
                        // only the edges that touch it.
                        Pt p[3] = {{0, 0}, {40, kInf}, {0, 40}};
                        b.canvas.Fill(kIdentity, p, 3, kRed, 1);
                    }},
        NothingCase{"EllipseZeroRadius",
                    [](Board& b) {
                        // A radius of zero, a negative radius or a NaN radius on either axis draws
                        // nothing. The next two cases check the other two.
                        b.canvas.FillEllipse(kIdentity, {30, 30}, 0, 10, kRed, 1);
                    }},
        NothingCase{"EllipseNegativeRadius",
                    [](Board& b) {
                        b.canvas.FillEllipse(kIdentity, {30, 30}, 10, -1, kRed, 1);
                    }},
        NothingCase{"EllipseNaNRadius",
                    [](Board& b) {
                        b.canvas.FillEllipse(kIdentity, {30, 30}, kNaN, 10, kRed, 1);
                    }},
        NothingCase{"EllipseSingular",
                    [](Board& b) {
                        b.canvas.FillEllipse(kSingular, {0, 0}, 5, 5, kRed, 1);
                    }},
        NothingCase{"DashedCurveSingular",
                    [](Board& b) {
                        b.canvas.DashedCurve(kSingular, {0, 0}, {10, 0}, {20, 0}, {30, 0}, 3, 5, 0, 2, kRed, 1);
                    }},
        NothingCase{"CurveNaN",
                    [](Board& b) {
                        b.canvas.Curve(kIdentity, {0, 0}, {kNaN, 5}, {30, 0}, 2, kRed, 1);
                    }},
        NothingCase{"AlphaBelowZero",
                    [](Board& b) {
                        // Unlike alpha above one, which AlphaAboveOnePaintsOpaque clamps to
                        // opaque, negative and NaN alpha draw nothing.
                        b.canvas.FillEllipse(kIdentity, {30, 30}, 10, 10, kRed, -0.2f);
                    }},
        NothingCase{"AlphaNaN",
                    [](Board& b) {
                        b.canvas.FillEllipse(kIdentity, {30, 30}, 10, 10, kRed, kNaN);
                    }}),
    CaseName());

// With no context, AddSprite still hands out id 0, and the calls after it must return without
// touching any surface.
TEST(CairoCanvas, WithoutAContextNothingHappens) {
    CairoCanvas canvas;
    uint8_t one = 255;
    EXPECT_EQ(canvas.AddSprite(1, 1, &one), 0);
    canvas.Sprite(0, kIdentity, 0, 0, 4, 4, kRed, 1);
    canvas.SetAdditive(true);
    canvas.FillEllipse(kIdentity, {1, 1}, 1, 1, kRed, 1);
}

TEST(CairoCanvas, StrokeBreaksIntoSeparateRuns) {
    Board b;
    // The NaN point splits the points into two runs: (4, 10) to (20, 10) and (40, 10) to (60, 10).
    // The stroke is 3 wide, so row 10 is covered along each run.
    Pt p[5] = {{4, 10}, {20, 10}, {kNaN, kNaN}, {40, 10}, {60, 10}};
    b.canvas.Stroke(kIdentity, p, 5, 3, kRed, 1);
    EXPECT_GT(b.Alpha(12, 10), 200);
    EXPECT_GT(b.Alpha(50, 10), 200);
    // x = 30 lies midway in the gap between the two runs, so it must stay blank.
    EXPECT_EQ(b.Alpha(30, 10), 0) << "no line between B and C";
}

TEST(CairoCanvas, SpriteWithSwappedXIsMirrored) {
    Board b;
    // The 8-pixel sprite is stretched over 32 pixels, so its opaque left half covers x 0 to 15. x
    // = 4 is inked and x = 28 is clear.
    b.canvas.Sprite(b.half, kIdentity, 0, 0, 32, 32, kRed, 1);
    EXPECT_EQ(b.Alpha(4, 16), 255);
    EXPECT_EQ(b.Alpha(28, 16), 0);
    Board m;
    // With x running from 32 back to 0, the opaque half lands on the right side.
    m.canvas.Sprite(m.half, kIdentity, 32, 0, 0, 32, kRed, 1);
    EXPECT_EQ(m.Alpha(4, 16), 0);
    EXPECT_EQ(m.Alpha(28, 16), 255);
}

TEST(CairoCanvas, AlphaAboveOnePaintsOpaque) {
    Board b;
    b.canvas.FillEllipse(kIdentity, {30, 30}, 10, 10, kRed, 1.7f);
    // 1.7 is clamped to 1, so the premultiplied pixel is exactly opaque red.
    EXPECT_EQ(b.Pixel(30, 30), 0xFFFF0000u);
}

TEST(CairoCanvas, AdditiveBrightensWhereNormalBlends) {
    Board normal, additive;
    for (Board* b : {&normal, &additive}) {
        b->canvas.SetAdditive(b == &additive);
        // Two draws at alpha 0.5. Over blending gives 0.5 + 0.5 * (1 - 0.5) = 0.75, about 191.
        // Adding gives 0.5 + 0.5 = 1, which is 255.
        for (int i = 0; i < 2; ++i) b->canvas.Sprite(b->solid, kIdentity, 10, 10, 30, 30, kRed, 0.5f);
        // A further operation keeps the blending chosen before it.
        b->canvas.Line(kIdentity, {0, 60}, {10, 60}, 1, kRed, 1);
    }
    EXPECT_NEAR(normal.Alpha(20, 20), 191, 2);
    EXPECT_NEAR(additive.Alpha(20, 20), 255, 1);
    // Switching back restores normal blending, shown on a fresh area at 40..60 that again reaches
    // about 191.
    additive.canvas.SetAdditive(false);
    additive.canvas.Sprite(additive.solid, kIdentity, 40, 40, 60, 60, kRed, 0.5f);
    additive.canvas.Sprite(additive.solid, kIdentity, 40, 40, 60, 60, kRed, 0.5f);
    EXPECT_NEAR(additive.Alpha(50, 50), 191, 2);
}

TEST(CairoCanvas, SpriteRowsFollowTheSurfaceStride) {
    Board b;
    // Width 5: cairo pads A8 rows to 8 bytes, so a copy that ignored the stride would shear the rows.
    std::vector<uint8_t> rows(15);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) rows[static_cast<size_t>(y * 5 + x)] = y == 1 ? 255 : 0;
    }
    int id = b.canvas.AddSprite(5, 3, rows.data());
    // Board already holds ids 0 and 1, so the next sprite gets id 2.
    EXPECT_EQ(id, 2);
    b.canvas.Sprite(id, kIdentity, 0, 0, 5, 3, kRed, 1);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(b.Alpha(x, 0), 0) << x;
        // Only the middle row was opaque. Any shear would leak ink into row 0 or row 2, or thin
        // out row 1.
        EXPECT_EQ(b.Alpha(x, 1), 255) << x;
        EXPECT_EQ(b.Alpha(x, 2), 0) << x;
    }
}

TEST(CairoCanvas, CurveWithControlOnTheChordIsARoundCappedSegment) {
    Board b;
    // The control point lies on the chord, so the curve is the straight run from x 20 to x 40
    // along y 30. The pen is 8 wide, so the half width is 4.
    b.canvas.Curve(kIdentity, {20, 30}, {30, 30}, {40, 30}, 8, kRed, 1);
    EXPECT_EQ(b.Alpha(30, 30), 255);
    // The round cap reaches 4 pixels before the start, to x = 16, so x = 17 is well covered.
    EXPECT_GT(b.Alpha(17, 30), 100) << "round cap beyond the start";
    // (30, 38) lies 8 below the centre line, twice the half width.
    EXPECT_EQ(b.Alpha(30, 38), 0);
    // (16, 26) is sqrt(32), about 5.7, from the start (20, 30). A round cap of radius 4 misses it,
    // while a square cap would cover that corner.
    EXPECT_EQ(b.Alpha(16, 26), 0) << "a cap is round, not square";
}

TEST(CairoCanvas, DashedCurveLeavesGaps) {
    Board b;
    // The curve is a straight run along y = 20 from x 0 to x 60, so about half of the row should
    // be inked, somewhere between 20 and 40 pixels.
    b.canvas.DashedCurve(kIdentity, {0, 20}, {20, 20}, {40, 20}, {60, 20}, 4, 4, 0, 2, kRed, 1);
    int inked = 0;
    for (int x = 0; x < 60; ++x) inked += b.Alpha(x, 20) > 128;
    EXPECT_GT(inked, 20);
    EXPECT_LT(inked, 40);
}

// ---------------------------------------------------------------- bevel joins

// A 64-gon of radius 24: every join turns by 5.6 degrees.
std::vector<Pt> Ring(int n, float r) {
    // n + 1 points, so the last point repeats the first and the polyline closes. 6.2831853 is 2
    // pi.
    std::vector<Pt> p;
    for (int i = 0; i <= n; ++i) {
        float a = static_cast<float>(i) * 6.2831853f / static_cast<float>(n);
        // The ring is centred on the board's middle, (32, 32).
        p.push_back({32 + r * std::cos(a), 32 + r * std::sin(a)});
    }
    return p;
}

struct JoinCase {
    const char* name;
    std::vector<Pt> points;
    float width;
    Mat m;
};

class BevelJoins : public ::testing::TestWithParam<JoinCase> {};

// With bevel joins allowed on dense polylines the picture is the one round joins draw: a dense polyline's bevels
// differ from round joins by less than a pixel's antialiasing step, and a polyline that turns sharply keeps
// its round joins.
TEST_P(BevelJoins, DrawTheSamePicture) {
    // round uses the default joins. bevel only turns on SetBevelDenseJoins, so any difference in
    // the bytes comes from that setting alone.
    const JoinCase& c = GetParam();
    Board round, bevel;
    bevel.canvas.SetBevelDenseJoins(true);
    round.canvas.Stroke(c.m, c.points.data(), static_cast<int>(c.points.size()), c.width, kRed, 1);
    bevel.canvas.Stroke(c.m, c.points.data(), static_cast<int>(c.points.size()), c.width, kRed, 1);
    std::vector<uint8_t> a = round.Bytes(), b = bevel.Bytes();
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    // A limit of 2 in any byte, colour or alpha, tolerates antialiasing differences and nothing
    // larger.
    EXPECT_LE(worst, 2);
    // This keeps a case that draws nothing from passing by comparing two blank surfaces.
    EXPECT_GT(round.Inked(), 100);
}

// Ring(160, ...) turns by 2.25 degrees per join. In DenseRingScaledUp the matrix doubles sizes and
// shifts by -32, so the centre (32, 32) stays put, radius 10 becomes 20 and the 6 pen draws 12
// wide.
INSTANTIATE_TEST_SUITE_P(Table, BevelJoins,
                         ::testing::Values(JoinCase{"DenseRing", Ring(64, 24), 8, kIdentity},
                                           JoinCase{"DenseRingWidePen", Ring(160, 20), 24, kIdentity},
                                           JoinCase{"DenseRingScaledUp", Ring(160, 10), 6, {2, 0, 0, 2, -32, -32}},
                                           // Joins of 90 degrees: a bevel would cut the corners off.
                                           JoinCase{"Zigzag", {{8, 8}, {24, 40}, {40, 8}, {56, 40}}, 10, kIdentity},
                                           JoinCase{"SquareCorner", {{10, 10}, {50, 10}, {50, 50}}, 14, kIdentity},
                                           JoinCase{"RingWithABreak",
                                                    [] {
                                                        std::vector<Pt> p = Ring(64, 24);
                                                        // The NaN point inserted at index 20 splits the ring
                                                        // into two runs, so the joins on each side of the
                                                        // break become ends.
                                                        p.insert(p.begin() + 20, Pt{kNaN, kNaN});
                                                        return p;
                                                    }(),
                                                    8, kIdentity}),
                         CaseName());

// ---------------------------------------------------------------- the call list's boxes

struct BoxCase {
    // Labels the case.
    const char* name;
    // Receives the id the list gave the solid sprite.
    std::function<void(snapfx::CallList&, int solid)> draw;
    int slack;  // how far the box may reach beyond what cairo inked, in pixels
};

class CallBoxes : public ::testing::TestWithParam<BoxCase> {};

// Every pixel a call inks lies inside its box, and the box is not much larger than the ink.
TEST_P(CallBoxes, HoldWhatCairoDraws) {
    // The list adds the same two sprites in the same order as Board. The second one's bytes are
    // all zero and only take up id 1, so the ids the list records match those the canvas holds.
    const BoxCase& c = GetParam();
    Board b;
    snapfx::CallList list;
    std::vector<uint8_t> ones(16, 255);
    int solid = list.AddSprite(4, 4, ones.data());
    ASSERT_EQ(solid, b.solid);
    std::vector<uint8_t> halfBytes(64, 0);
    list.AddSprite(8, 8, halfBytes.data());
    c.draw(list, solid);
    ASSERT_EQ(list.Calls().size(), 1u);
    // Replays only call 0 onto the board's canvas.
    list.Replay(b.canvas, 0, 1);
    const snapfx::PixelBox box = list.Calls()[0].box;
    // x1 stays -1 if no pixel is inked; the check after the loop relies on that.
    int x0 = 64, y0 = 64, x1 = -1, y1 = -1;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (b.Pixel(x, y) == 0) continue;
            // The box is half-open: x0 and y0 are inside, while x1 and y1 are one past the last
            // pixel.
            EXPECT_TRUE(x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1) << "ink at " << x << "," << y;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    ASSERT_GE(x1, 0) << "nothing drawn";
    EXPECT_GE(x0 - box.x0, 0);
    EXPECT_LE(x0 - box.x0, c.slack);
    EXPECT_LE(y0 - box.y0, c.slack);
    // box.x1 - 1 is the last column inside the box. The gap from there to the last inked column
    // must be no more than slack.
    EXPECT_LE(box.x1 - 1 - x1, c.slack);
    EXPECT_LE(box.y1 - 1 - y1, c.slack);
}

// Mat::Rotate(0.6f) with its translation replaced, so the local origin maps to the board's centre
// (32, 32).
const Mat kTurned = [] {
    Mat r = Mat::Rotate(0.6f);
    r.x0 = 32, r.y0 = 32;
    return r;
}();
// Unequal scales plus shear terms, moved to (30, 30). Under this matrix a box that only followed
// the axes would go wrong.
const Mat kSquashed{1.5f, 0.4f, -0.3f, 0.5f, 30, 30};

INSTANTIATE_TEST_SUITE_P(
    Table, CallBoxes,
    ::testing::Values(
        BoxCase{"SpriteTurned", [](snapfx::CallList& l, int id) { l.Sprite(id, kTurned, -12, -5, 14, 6, kRed, 1); }, 3},
        BoxCase{"SpriteStretchedAndMirrored",
                [](snapfx::CallList& l, int id) { l.Sprite(id, kIdentity, 50, 8, 6, 20, kRed, 1); }, 8},
        BoxCase{"LineTurnedWithRoundCaps",
                [](snapfx::CallList& l, int) {
                    l.Line(kTurned, {-15, -3}, {12, 9}, 7, kRed, 1);
                },
                3},
        BoxCase{"LineUnderAShear",
                [](snapfx::CallList& l, int) {
                    l.Line(kSquashed, {-10, -10}, {10, 20}, 6, kRed, 1);
                },
                3},
        BoxCase{"StrokeWithBreaks",
                [](snapfx::CallList& l, int) {
                    Pt p[5] = {{5, 5}, {20, 30}, {kNaN, kNaN}, {40, 50}, {58, 12}};
                    // The break must not make the box leave out either run, and the box must not
                    // add ink between the runs.
                    l.Stroke(kIdentity, p, 5, 5, kRed, 1);
                },
                3},
        BoxCase{"FillUnderAShear",
                [](snapfx::CallList& l, int) {
                    Pt p[3] = {{-10, -20}, {20, 0}, {-5, 25}};
                    l.Fill(kSquashed, p, 3, kRed, 1);
                },
                3},
        BoxCase{"EllipseTurned",
                [](snapfx::CallList& l, int) {
                    l.FillEllipse(kTurned, {2, 1}, 20, 8, kRed, 1);
                },
                // The box of a turned ellipse is the box of its turned bounding rectangle.
                8},
        BoxCase{"Curve",
                [](snapfx::CallList& l, int) {
                    // The ink only reaches near y 20, because the curve passes midway between the
                    // ends and the control point at y -10.
                    l.Curve(kIdentity, {8, 50}, {30, -10}, {56, 50}, 4, kRed, 1);
                },
                // The hull of the control points reaches well beyond the curve's top.
                36},
        BoxCase{"DashedCurve",
                [](snapfx::CallList& l, int) {
                    l.DashedCurve(kIdentity, {5, 30}, {20, 10}, {40, 50}, {58, 30}, 3, 5, 0, 1.5f, kRed, 1);
                },
                // The hull of the control points, and mitre joins that may reach ten half widths.
                30}),
    CaseName());

}  // namespace
