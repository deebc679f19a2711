// The impact's centre pieces: the crown of rays, the black hole of the collapse (corona, tilted accretion
// disc, hole, photon ring, arms), the core glow, the lens flare and the closing burst line.
#include <algorithm>
#include <cmath>

#include "snapfx/scene_state.h"

namespace snapfx {

// Appends rays to s.rays without clearing it; Impact clears the list first. The count is the
// truncation of Draw() * 14 + 36, so Draw() = 0.5 gives 43 rays. Each ray takes its numbers from
// Draw() in a fixed order, so reordering these lines changes every ray that follows.
void MakeRays(SceneState& s) {
    int count = static_cast<int>(Draw() * 14.0f + 36.0f);
    for (int i = 0; i < count; ++i) {
        Ray r{};
        float cls = Draw();
        r.angle = Draw() * kTwoPi;
        // About a quarter of the draws for cls pick long, thick rays (length 150 plus up to 110,
        // thickness 3 plus up to 3). The rest are shorter and thinner.
        if (cls < 0.25f) {
            r.length = Draw() * 110.0f + 150.0f;
            r.thickness = Draw() * 3.0f + 3.0f;
        } else {
            r.length = Draw() * 80.0f + 70.0f;
            r.thickness = Draw() * 2.0f + 1.2f;
        }
        r.delay = Draw() * 0.05f;
        r.phase = Draw() * kTwoPi;
        r.wiggle = Draw() * 0.8f + 0.6f;
        r.twist = Draw() * 1.2f + 0.8f;
        r.colour = Draw() >= 0.6f ? Mix(s.primary, s.secondary, 0.6f) : s.primary;
        r.sway = Draw() * 0.14f + 0.06f;
        r.swaySpeed = Draw() * 7.0f + 4.0f;
        r.flicker = Draw() * 8.0f + 5.0f;
        // One sign is shared by spinSpeed and spinAcc, so a ray speeds up in the direction it
        // already turns.
        float sign = Draw() < 0.5f ? -1.0f : 1.0f;
        r.spinSpeed = sign * (Draw() + 0.2f);
        r.spinAcc = sign * (Draw() * 3.5f + 1.5f);
        s.rays.push_back(r);
    }
}

void MakeArms(SceneState& s) {
    int count = static_cast<int>(Draw() * 3.0f + 4.0f);
    for (int i = 0; i < count; ++i) {
        Arm a{};
        a.angle = Draw() * kTwoPi;
        a.width = Draw() * 0.5f + 0.35f;
        a.length = Draw() * 1.1f + 0.6f;
        a.phase = Draw() * kTwoPi;
        a.pulse = Draw() * 7.0f + 5.0f;
        a.turn = (Draw() - 0.5f) * 1.2f;
        a.colour = Draw() < 0.5f ? s.primary : s.secondary;
        s.arms.push_back(a);
    }
}

// Each ray runs on its own clock e = P - delay and is skipped until that clock starts. D is the
// half width, F the alpha, G the tip distance and H the base distance from the centre.
void DrawRays(SceneState& s) {
    float P = s.P;
    for (const Ray& ray : s.rays) {
        float e = P - ray.delay;
        if (e < 0) continue;
        // Growth factor that falls cubically from 1 at e = 0 to 0 at e = 0.3; lengths scale by 1 -
        // a. For example, e = 0.15 gives a = 0.125, so 87.5% of the length.
        float a = std::pow(std::max(0.0f, 1.0f - e / 0.3f), 3.0f);
        float c = e / 0.95f;
        float sw = P * ray.swaySpeed + ray.phase;
        float f = ray.flicker;
        // Two flicker sines modulate the thickness, and it narrows linearly to 70% as c reaches 1.
        float D =
            (1.0f + 0.4f * std::sin(1.4f * f * P + ray.phase) + 0.15f * std::sin(3.1f * f * P + 2.3f * ray.phase)) *
            (c < 1 ? 1.0f - 0.3f * c : 0.7f) * ray.thickness;
        // The alpha fades in over the first 0.04 of e, then drops from 0.9 to 0.5 as c goes to 1,
        // scaled by s.wy.
        float F = (e < 0.04f ? e / 0.04f : 1.0f) * (c < 1 ? 0.9f - 0.4f * c : 0.5f) * s.wy;
        // The 14 keeps the tip clear of the centre even when the length term is zero; s.wx scales
        // the whole distance.
        float G = ((1.0f + 0.25f * std::sin(1.7f * ray.phase + f * P) + 0.12f * std::sin(2.3f * f * P + ray.phase)) *
                       ray.length * (1.0f - a) * (c < 1 ? 1.0f + 0.08f * c : 1.08f) +
                   14.0f) *
                  s.wx;
        float H = 0.1f * ray.length * (1.0f - a) + 8.0f;
        // The ray spins, with a quadratic term in P, only while impactOn; otherwise the angle
        // stays fixed.
        float u = ray.angle + (s.impactOn ? 0.5f * ray.spinAcc * P * P + ray.spinSpeed * P : 0.0f);
        float tip = ray.sway * std::sin(sw) + u;
        // The base sways with a smaller amplitude and a phase lag of 1.3, so the ray bends instead
        // of swinging rigidly.
        u += 0.45f * ray.sway * std::sin(sw - 1.3f);
        if (P >= 0.95f) {
            float b = std::min(1.0f, (P - 0.95f) / 0.6f);
            float J, I;
            if (b < 0.62f) {
                float L = b / 0.62f;
                float M = std::sin(3.0f * kPi * L + ray.phase);
                float N = std::sin(kPi * L);
                J = (3.0f - 2.0f * L) * 0.3f * L * L - 0.11f * ray.wiggle * M * N;
                I = std::max(M, 0.0f) * N * ray.wiggle;
            } else {
                J = 0.7f * std::pow((b - 0.62f) / 0.38f, 2.2f) + 0.3f;
                I = 0;
            }
            // This consumes one Draw() per ray in every collapse frame, which jitters the tip
            // during the wobble.
            float r = Draw();
            float K = 1.5f * std::pow(b, 1.2f);
            float m = std::min(J, 1.0f);
            // m pulls the tip inward: at m = 1 the tip sits 3 units from the centre.
            G = 3.0f + (1.0f - m) * G;
            D = (1.0f + 0.6f * I) * (1.0f - 0.55f * m) * D;
            F = (1.0f + 0.9f * I) * (1.0f + 0.4f * b) * F;
            // The base shrinks toward 2 as K reaches 1. It is capped at G - 1 so it always stays
            // inside the tip.
            H = std::min(2.0f + std::max(0.0f, 1.0f - K) * H, G - 1.0f);
            tip += (r - 0.5f) * 0.04f * I + m * m * ray.twist;
            u += std::min(1.0f, K * K) * 1.6f * ray.twist;
        }
        // The 0.92 factor flattens the y axis, so the rays spread on a slight ellipse.
        Pt base{H * std::cos(u), 0.92f * H * std::sin(u)};
        Pt v{G * std::cos(tip) - base.x, 0.92f * G * std::sin(tip) - base.y};
        float len = std::sqrt(v.x * v.x + v.y * v.y);
        if (len < 0.01f) continue;
        float angle = std::atan2(v.y, v.x);
        int kite = s.sprites.kite;
        // Up to three layers are drawn: a glow 3.6 times as wide, the body, and in dark mode a
        // white core over the first 35% of the length.
        Spr(s, kite, base.x, base.y, angle, 0, -3.6f * D, len, 3.6f * D, ray.colour, (s.light ? 0.16f : 0.32f) * F);
        Spr(s, kite, base.x, base.y, angle, 0, -D, len, D, ray.colour, F);
        if (!s.light) Spr(s, kite, base.x, base.y, angle, 0, -0.5f * D, 0.35f * len, 0.5f * D, kWhite, 0.7f * F);
    }
}

namespace {

// Draws one half of three concentric rings. Segments are drawn only where the sign of sin(phi)
// matches `front`. Each segment spans 0.100356 rad, more than the 2π/72 ≈ 0.0873 spacing, so
// neighbours overlap without gaps. For example, j = 1 with R = 22 gives radius 32.5 × 13/12 ≈
// 35.2.
void DiscHalf(SceneState& s, const Mat& tilted, float R, float v, Col core, bool front) {
    for (int j = 0; j < 3; ++j) {
        float fj = static_cast<float>(j);
        float radius = (4.5f * fj + R + 6.0f) * (1.0f + fj / 12.0f);
        float width = (j == 0 ? 4.0f : 2.6f) * (0.4f * v + 0.6f) * (0.6f * R / 22.0f + 0.7f);
        float drift = 9.0f - 2.6f * fj;
        Col base = j == 1 ? s.secondary : s.primary;
        for (int seg = 0; seg < 72; ++seg) {
            float phi = kTwoPi * static_cast<float>(seg) / 72.0f;
            if ((std::sin(phi) > 0) != front) continue;
            // The pattern drifts with C, and inner rings drift faster (9, 6.4, 3.8).
            float phi2 = phi - s.C * drift;
            float k = 0.6f * std::sin(3.0f * phi2) + 0.4f * std::sin(2.0f * fj + 5.0f * phi2);
            // W runs from 0.35 where cos(phi) = -1 to 1.0 where it is 1, so one side of the disc
            // is brighter and more core-coloured.
            float W = 0.35f + 0.325f * (std::cos(phi) + 1.0f);
            // Where k is 0 or below, the alpha keeps a floor of 0.25 of v·W.
            float alpha = v * W * (k > 0 ? 0.75f * k + 0.25f : 0.25f);
            Col colour = Mix(base, core, 0.55f * W);
            float phiEnd = phi + 0.100356f;
            s.canvas->Line(tilted, {radius * std::cos(phi), radius * std::sin(phi)},
                           {radius * std::cos(phiEnd), radius * std::sin(phiEnd)}, width, colour, alpha);
        }
    }
}

}  // namespace

// Draws only while P is in [0.95, 1.55). h runs 0..1 over that window; v reaches full strength at
// h = 1/3; R grows from 4 to 22. The drawing order is corona, back half of the disc, hole, photon
// ring, front half, arms, so the hole hides the back half.
void DrawBlackHole(SceneState& s) {
    float P = s.P;
    if (!(P >= 0.95f && P < 1.55f)) return;
    float h = (P - 0.95f) / 0.6f;
    float v = std::min(1.0f, 3.0f * h);
    float R = 4.0f + 18.0f * std::pow(h, 1.25f);
    float C = s.C;
    Col core = s.light ? s.primary : kWhite;

    for (int i = 0; i < 110; ++i) {
        float th = kTwoPi * static_cast<float>(i) / 110.0f;
        // The three noise sines keep w within 0..1, moving the corona's outer edge between R +
        // 0.2R + 3 and R + 0.95R + 3 at full v.
        float w = 0.5f + 0.25f * std::sin(7.0f * th + 9.0f * C) + 0.15f * std::sin(13.0f * th - 14.0f * C) +
                  0.1f * std::sin(23.0f * th + 21.0f * C);
        float outer = ((0.75f * w * w + 0.2f) * R + 3.0f) * v + R;
        Col colour = Mix(Mix(s.primary, s.secondary, (1.0f + std::sin(3.0f * th + 4.0f * C)) / 2.0f), core, 0.25f);
        float ct = std::cos(th), st = std::sin(th);
        // Each wedge is 0.9 of the arc spacing, leaving thin gaps between the 110 spokes.
        SprSeg(s, s.sprites.triFade, R * ct, R * st, outer * ct, outer * st, 0.9f * (kTwoPi * R / 110.0f), colour,
               0.75f * v);
    }

    const Mat tilt{0.939373f, -0.342898f, 0.102869f, 0.281812f, 0, 0};
    // The fixed tilt is applied first, then the frame, so the disc lies tilted inside the scene's
    // frame.
    Mat tilted = s.frame * tilt;
    DiscHalf(s, tilted, R, v, core, false);

    // The hole is painted with source-over so it darkens the image. Afterwards the blending is set
    // to additive in dark mode and source-over in light mode, regardless of what was in force
    // before.
    s.canvas->SetAdditive(false);
    if (s.light) {
        s.canvas->FillEllipse(s.frame, {0, 0}, R, R, {20 / 255.0f, 20 / 255.0f, 24 / 255.0f}, 0.92f * v);
    } else {
        s.canvas->FillEllipse(s.frame, {0, 0}, R, R, {0, 0, 0}, 0.96f * v);
    }
    s.canvas->SetAdditive(!s.light);

    Col photon = Mix(s.primary, core, 0.6f);
    // 60 arcs, each 0.115192 rad long against a 0.1047 spacing, so the ring is closed. The alpha
    // runs from 0.3v to v and rotates with C.
    for (int i = 0; i < 60; ++i) {
        float a = kTwoPi * static_cast<float>(i) / 60.0f;
        float alpha = (0.7f * std::pow(std::max(0.0f, std::sin(2.0f * (a - 7.0f * C))), 3.0f) + 0.3f) * v;
        if (alpha <= 0.004f) continue;
        float r = R + 1.0f;
        float b = a + 0.115192f;
        s.canvas->Line(s.frame, {r * std::cos(a), r * std::sin(a)}, {r * std::cos(b), r * std::sin(b)}, 1.5f, photon,
                       alpha);
    }

    DiscHalf(s, tilted, R, v, core, true);

    // Each arm is a quadratic curve from one edge angle to the other, with its control point 2·len
    // + R out along dir. It is drawn at widths 8, 2.2 and 0.8 for glow, body and core. When the
    // pulse b passes 0.82, a streak shoots outward beyond it, with g going 0..1.
    for (const Arm& arm : s.arms) {
        float b = 0.5f + 0.5f * std::sin(C * arm.pulse + arm.phase);
        float len = R * arm.length * (0.5f + 0.7f * b) * v;
        float dir = C * arm.turn + arm.angle;
        float a0 = dir - arm.width / 2, a1 = dir + arm.width / 2;
        Pt p0{R * std::cos(a0), R * std::sin(a0)};
        Pt ctl{(2.0f * len + R) * std::cos(dir), (2.0f * len + R) * std::sin(dir)};
        Pt p2{R * std::cos(a1), R * std::sin(a1)};
        float pulse = 0.45f * b + 0.55f;
        s.canvas->Curve(s.frame, p0, ctl, p2, 8.0f, arm.colour, 0.32f * v * pulse);
        s.canvas->Curve(s.frame, p0, ctl, p2, 2.2f, arm.colour, 0.85f * v * pulse);
        s.canvas->Curve(s.frame, p0, ctl, p2, 0.8f, core, v * pulse);
        if (b > 0.82f) {
            float g = (b - 0.82f) / 0.18f;
            float reach = 1.1f * len + R + 0.9f * R * g;
            Streak(s, reach * std::cos(dir), reach * std::sin(dir), std::cos(dir), std::sin(dir), 0.8f * R * g + 4.0f,
                   2.2f, arm.colour, g * v);
        }
    }
}

// c is the larger of coreFlash and 0.9·F. The outer glow has half size h, and the inner disc is
// 0.35 of that size.
void DrawCore(SceneState& s) {
    float c = std::max(s.coreFlash, 0.9f * s.F);
    if (c <= 0) return;
    float h = 10.0f * s.F + 3.0f + 34.0f * s.coreFlash;
    if (0.7f * c > 0.004f) Spr(s, s.sprites.disc, 0, 0, 0, -h, -h, h, h, s.primary, 0.7f * c);
    float hc = 0.35f * h;
    if (c > 0.004f) Spr(s, s.sprites.disc, 0, 0, 0, -hc, -hc, hc, hc, s.light ? s.primary : kWhite, c);
}

// Dark mode only. As e decays from 1 to 0, the bar lengthens from 60 to 400 half width. Three thin
// bars sit at y = 0, -1.5 and 1 with thicknesses 2, 1.5 and 1.
void DrawFlare(SceneState& s) {
    float e = s.flare;
    if (s.light || e <= 0) return;
    float L = (1.0f - e) * 340.0f + 60.0f;
    float alpha = 0.7f * e;
    if (alpha <= 0.004f) return;
    struct Bar {
        float y, t;
        Col colour;
    };
    const Bar bars[3] = {{0, 2, Mix(s.secondary, kWhite, 0.3f)}, {-1.5f, 1.5f, s.secondary}, {1, 1, s.primary}};
    for (const Bar& bar : bars) {
        Spr(s, s.sprites.triBar, 0, 0, 0, -L, bar.y - bar.t / 2, L, bar.y + bar.t / 2, bar.colour, alpha);
    }
}

// Before P = 1.69 it draws an ellipse: sq goes from 0 at P = 1.55 to 1 at 1.69, so rx shrinks
// 30.5→2.5 and ry grows 28→78. After that, u falls from 1 to 0 over half a unit of P and the bar
// rotated to vertical grows; for example, P = 1.94 gives u = 0.5, c = 0.125, d = 690.5 and alpha ≈
// 0.354.
void DrawBurst(SceneState& s) {
    float P = s.P;
    Col colour = s.light ? s.primary : Mix(s.primary, kWhite, 0.55f);
    if (P < 1.69f) {
        float sq = (P - 1.55f) / 0.14f;
        s.canvas->FillEllipse(s.frame, {0, 0}, (1.0f - sq * sq) * 28.0f + 2.5f, 28.0f + 50.0f * sq * sq, colour, 0.95f);
        return;
    }
    float u = 1.0f - (P - 1.69f) * 2.0f;
    float a = std::pow(u, 1.5f);
    float c = u * u * u;
    float d = 700.0f * (1.0f - c) + 78.0f;
    float t = 4.0f * c + 1.0f;
    float f = t > 0.8f ? 0.5f * t : 0.4f;
    const float turn = kPi / 2;
    Spr(s, s.sprites.bar, 0, 0, turn, -d, -f, d, f, colour, a);
    if (!s.light) {
        // In dark mode two coloured bars sit at offsets ±o, which narrow from 3.5 to 1 as c falls.
        float o = 1.0f + 2.5f * c;
        float g = 0.25f * std::max(t, 0.8f);
        Spr(s, s.sprites.bar, 0, 0, turn, -d, -o - g, d, g - o, s.secondary, 0.7f * a);
        Spr(s, s.sprites.bar, 0, 0, turn, -d, o - g, d, o + g, s.primary, 0.7f * a);
    }
}

}  // namespace snapfx
