// The grey-scale masks every soft shape is drawn from, computed once when the scene is attached to a canvas:
// nine fixed shapes and 24 random star-shaped shards (the generator's first draws).
#include <algorithm>
#include <cmath>
#include <vector>

#include "snapfx/scene_state.h"

namespace snapfx {

namespace {

// Renders every mask into a canvas sprite. MakeSprite samples a shape function on an n-by-n grid
// inside each pixel and stores the average as one byte. Inside and SegmentDistance supply the
// polygon fill and outline tests. MakeSprites stores each returned handle in the scene's Sprites.
// The shard loop consumes Draw values in a fixed order, so adding, removing or reordering a Draw
// call changes every shard after it.
template <typename F>
int MakeSprite(Canvas& canvas, int w, int h, F f, int n) {
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    // u and v are the sample's position in 0..1 across the whole sprite; for w =
                    // 64 and n = 3 the first sample of pixel 0 sits at u = (0.5/3)/64, about
                    // 0.0026.
                    float u = ((static_cast<float>(sx) + 0.5f) / static_cast<float>(n) + static_cast<float>(x)) /
                              static_cast<float>(w);
                    float v = ((static_cast<float>(sy) + 0.5f) / static_cast<float>(n) + static_cast<float>(y)) /
                              static_cast<float>(h);
                    // Each sample is clamped before averaging, so a shape function may return
                    // values outside 0..1, as the shard fill and outline do.
                    sum += std::clamp(f(u, v), 0.0f, 1.0f);
                }
            }
            float average = sum / static_cast<float>(n * n);
            // Rounded to nearest: an average of 0.5 stores 0.5*255+0.5 = 128.
            bytes[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                static_cast<uint8_t>(average * 255.0f + 0.5f);
        }
    }
    return canvas.AddSprite(w, h, bytes.data());
}

// Even-odd crossing test.
bool Inside(const std::vector<Pt>& poly, float u, float v) {
    bool in = false;
    size_t n = poly.size();
    // Casts a ray toward +u and flips on each edge it crosses; the straddle test guarantees b.y !=
    // a.y before the division, and an empty polygon gives false.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Pt& a = poly[i];
        const Pt& b = poly[j];
        if ((a.y > v) != (b.y > v) && u < (b.x - a.x) * (v - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

float SegmentDistance(Pt p, Pt a, Pt b) {
    float dx = b.x - a.x, dy = b.y - a.y;
    float len2 = dx * dx + dy * dy;
    // t is p projected onto the segment and clamped to its ends; a zero-length segment measures
    // the distance to a.
    float t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f) : 0.0f;
    float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

float CentreDistance(float u, float v) {
    // Scaled so the centre is 0, the middle of each edge is 1 and a corner is about 1.41, so disc
    // and glow are zero in the corners.
    return 2.0f * std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
}

}  // namespace

void MakeSprites(SceneState& s, Canvas& canvas) {
    Sprites& sp = s.sprites;
    sp.disc = MakeSprite(
        canvas, 64, 64, [](float u, float v) { return 1.0f - CentreDistance(u, v); }, 3);
    sp.glow = MakeSprite(
        canvas, 64, 64,
        [](float u, float v) {
            float d = CentreDistance(u, v);
            // A core falling from 1 to 0.4 by d = 0.35, then a halo falling from 0.4 to 0 at d =
            // 1; both pieces give 0.4 at the join.
            if (d < 0.35f) return 1.0f - 0.6f * d / 0.35f;
            if (d < 1.0f) return 0.4f * (1.0f - (d - 0.35f) / 0.65f);
            return 0.0f;
        },
        3);
    // A tail point at the left middle, widest at u = 0.9, a point at u = 1; brightness is 0 at the
    // tail, 0.8 at u = 0.7 and 1 at the tip.
    const std::vector<Pt> streakPoly{{0, 0.5f}, {0.9f, 0}, {1, 0.5f}, {0.9f, 1}};
    sp.streak = MakeSprite(
        canvas, 128, 32,
        [&](float u, float v) {
            if (!Inside(streakPoly, u, v)) return 0.0f;
            return u < 0.7f ? 0.8f * u / 0.7f : 0.8f + 0.2f * (u - 0.7f) / 0.3f;
        },
        3);
    // Widest at u = 0.32; brightness is 1 at the left tip, 0.8 at u = 0.35, falling to 0 at the
    // right tip, with both branches meeting at 0.8.
    const std::vector<Pt> kitePoly{{0, 0.5f}, {0.32f, 0}, {1, 0.5f}, {0.32f, 1}};
    sp.kite = MakeSprite(
        canvas, 256, 64,
        [&](float u, float v) {
            if (!Inside(kitePoly, u, v)) return 0.0f;
            return u < 0.35f ? 1.0f - 0.2f * u / 0.35f : 0.8f * (1.0f - (u - 0.35f) / 0.65f);
        },
        3);
    // Base along u = 0 and tip at the right middle; triFade and triRise use it with opposite
    // ramps.
    const std::vector<Pt> triangle{{0, 0}, {1, 0.5f}, {0, 1}};
    sp.triFade = MakeSprite(
        canvas, 128, 32, [&](float u, float v) { return Inside(triangle, u, v) ? 1.0f - u : 0.0f; }, 3);
    sp.triRise = MakeSprite(
        canvas, 128, 32, [&](float u, float v) { return Inside(triangle, u, v) ? u : 0.0f; }, 3);
    sp.lens = MakeSprite(
        canvas, 32, 256,
        [](float u, float v) {
            // Zero outside the ellipse inscribed in the 32 by 256 box.
            if ((2 * u - 1) * (2 * u - 1) + (2 * v - 1) * (2 * v - 1) > 1) return 0.0f;
            // e is the distance from the nearer end in v: brightness is 0 at the ends, 0.7 at e =
            // 0.25 and 0.7+0.3*4*0.25 = 1 at the centre.
            float e = v < 0.5f ? v : 1.0f - v;
            return e < 0.25f ? 0.7f * 4.0f * e : 0.7f + 0.3f * 4.0f * (e - 0.25f);
        },
        3);
    sp.bar = MakeSprite(
        canvas, 256, 4,
        [](float u, float) {
            // Ramps up over the first tenth and down over the last; v is ignored and only 2x2
            // samples are taken.
            if (u < 0.1f) return u / 0.1f;
            if (u > 0.9f) return (1.0f - u) / 0.1f;
            return 1.0f;
        },
        2);
    sp.triBar = MakeSprite(
        canvas, 256, 4, [](float u, float) { return 1.0f - std::abs(2 * u - 1); }, 2);

    for (int i = 0; i < 24; ++i) {
        // The number of outer points; if Draw returns values in [0,1) this is 3 to 7.
        int n = static_cast<int>(Draw() * 5.0f) + 3;
        std::vector<float> a(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        float sector = kTwoPi / static_cast<float>(n);
        for (int k = 0; k < n; ++k) {
            // Evenly spaced angles, each jittered by up to a quarter sector either way.
            a[static_cast<size_t>(k)] = static_cast<float>(k) * sector + (Draw() - 0.5f) * sector * 0.5f;
            r[static_cast<size_t>(k)] = Draw() * 0.75f + 0.45f;
        }
        if (Draw() < 0.35f) {
            // The % n keeps the index in range even if the product reaches n.
            int j = static_cast<int>(Draw() * static_cast<float>(n)) % n;
            r[static_cast<size_t>(j)] *= 1.7f;
        }
        // One inner radius shared by every notch of the star.
        float q = Draw() * 0.32f + 0.12f;
        // R includes any spike; dividing each radius by R puts the longest point 0.48 from the
        // centre, inside the sprite.
        float R = *std::max_element(r.begin(), r.end());
        std::vector<Pt> poly;
        for (int k = 0; k < n; ++k) {
            float ak = a[static_cast<size_t>(k)];
            // The last point pairs with the first plus 2*pi, so its notch angle falls between them
            // instead of half way round.
            float next = k + 1 < n ? a[static_cast<size_t>(k + 1)] : a[0] + kTwoPi;
            float rk = r[static_cast<size_t>(k)] / R * 0.48f;
            poly.push_back({std::cos(ak) * rk + 0.5f, std::sin(ak) * rk + 0.5f});
            float mid = (ak + next) / 2;
            float qi = q / R * 0.48f;
            poly.push_back({std::cos(mid) * qi + 0.5f, std::sin(mid) * qi + 0.5f});
        }
        // Keeps the size the normalisation dropped; for example R = 1.2 gives 1.25.
        sp.shardScale[i] = R / 0.96f;
        // The first 20 shards are filled and the last 4 are outlines; the lambdas capture poly and
        // R by reference, which holds because MakeSprite calls them before returning.
        if (i < 20) {
            sp.shard[i] = MakeSprite(
                canvas, 64, 64,
                [&](float u, float v) {
                    if (!Inside(poly, u, v)) return 0.0f;
                    float dist = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
                    // rr measures distance against the unnormalised radius: brightness falls from
                    // 1 to 0.95 by rr = 0.3, then 0.8 per 0.7, going below 0 (clamped) past about
                    // 1.49.
                    float rr = dist / 0.48f * R / 1.2f;
                    return rr < 0.3f ? 1.0f - 0.05f * rr / 0.3f : 0.95f - 0.8f * (rr - 0.3f) / 0.7f;
                },
                3);
        } else {
            sp.shard[i] = MakeSprite(
                canvas, 64, 64,
                [&](float u, float v) {
                    float best = 1e9f;
                    for (size_t k = 0; k < poly.size(); ++k) {
                        best = std::min(best, SegmentDistance({u, v}, poly[k], poly[(k + 1) % poly.size()]));
                    }
                    // best times 64 is in pixels, so the outline is 1 on the polygon's edges and
                    // fades to 0 at 1.2 pixels away.
                    return 1.0f - best * 64.0f / 1.2f;
                },
                3);
        }
    }
}

}  // namespace snapfx
