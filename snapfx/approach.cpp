// What shows a snap coming: the strengths the approach gap drives, the approach particles, the dashed field
// lines across the gap, the seam glow (reused by the click and impact) and the focus motes of the click.
#include <algorithm>
#include <cmath>

#include "snapfx/scene_state.h"

namespace snapfx {

void ApproachStrengths(SceneState& s) {
    float g = s.approachGap;
    // Within 64 units of gap, pull and focus rise as the gap closes: at gap 32 the base is 0.5,
    // pull = 0.5^1.2 ≈ 0.44 and focus = 1.25 * 0.5^0.6 ≈ 0.83; focus reaches its cap of 1 at about
    // gap 20.
    if (g < 64.0f) {
        s.pull = std::pow(1.0f - g / 64.0f, 1.2f);
        s.focus = std::min(1.0f, 1.25f * std::pow(1.0f - g / 64.0f, 0.6f));
    } else {
        s.pull = 0;
        s.focus = 0;
    }
    // The second term only counts below gap 40, and the cap matters near contact: at gap 0 it is
    // min(1.4, 1 + 0.4) = 1.4.
    s.seamWeight = std::min(1.4f, s.focus + 0.4f * std::pow(std::max(0.0f, 1.0f - g / 40.0f), 1.5f));
}

void SpawnApproachParticles(SceneState& s, float dt) {
    // n is this frame's spawn budget, growing with the square of focus: at focus 1 and dt 1/60 it
    // is 100/60 ≈ 1.67.
    float n = dt * (90.0f * s.focus * s.focus + 10.0f * s.focus);
    // One try per unit of budget; each try spawns when the remaining n exceeds a Draw() value, and
    // no try starts once the particle list is past 169.
    while (n > 0 && s.particles.size() <= 169) {
        float r = Draw();
        if (n > r) Spawn(s, s.approachGap, 0, s.approach.length);
        n -= 1;
    }
}

void DrawField(SceneState& s, float gap, float strength, float spread) {
    // Written as a negation so a NaN strength or gap also draws nothing.
    if (!(strength > 0 && gap > 2)) return;
    // The seven lines, k from -1 to 1 in thirds, are made once and kept in the scene, so each
    // keeps its phase and speed across frames.
    if (s.fieldLines.empty()) {
        for (int i = -3; i <= 3; ++i) {
            FieldLine line;
            line.k = static_cast<float>(i) / 3.0f;
            line.phase = Draw() * kTwoPi;
            line.speed = Draw() * 0.8f + 0.6f;
            s.fieldLines.push_back(line);
        }
    }
    for (const FieldLine& line : s.fieldLines) {
        float k = line.k;
        // The outer lines (|k| = 1) get half the weight of the middle one, and the sine term
        // swings that between 0.5 and 1 times over time.
        float alpha =
            (1.0f - 0.5f * std::abs(k)) * (0.5f * strength) * (0.75f + 0.25f * std::sin(7.0f * s.T + line.phase));
        if (alpha <= 0.004f) continue;
        float b = 0.32f * spread * k;
        // bulge takes the sign of k, so lines above and below the middle bow away from it, while
        // the k = 0 line stays straight.
        float bulge = k * (0.35f * gap + 18.0f);
        // Dashes of 3 on and 5 off, with an offset that moves with time so the dashes run along
        // the curve at each line's own speed.
        s.canvas->DashedCurve(s.frame, {0, b}, {0.35f * gap, b + bulge}, {0.65f * gap, b + bulge}, {gap, b}, 3, 5,
                              -40.0f * s.T * line.speed, 1, s.primary, alpha);
    }
}

void DrawSeam(SceneState& s, float a, float L, float b, float c, float d) {
    // k grows with a up to a = 1 and then holds at 0.52, the value the first branch reaches at a =
    // 1.
    float k = a < 1.0f ? 0.22f + 0.3f * a : 0.52f;
    float H = (1.0f - d) * (k * L * (1.0f - 0.7f * b) + 0.5f * L * c);
    // d at 1 zeroes the height, and any seam under 2 units tall is skipped.
    if (H < 2.0f) return;
    float I = std::min(1.0f, (0.75f * a + 0.2f) * (1.0f + 1.2f * b) + 0.7f * c);
    struct Layer {
        float w, alpha;
        bool core;
    };
    // Three layers drawn from widest and faintest to the narrow core; only the first grows
    // brighter when a exceeds 1.
    const Layer layers[3] = {
        {(16.0f * a + 14.0f + 18.0f * c) * 0.65f, 0.14f * (1.0f + 0.6f * std::max(0.0f, a - 1.0f)), false},
        {(4.0f * a + 4.0f + 4.0f * c) * 0.75f, 0.3375f, false},
        {1.2f + 1.4f * a + c, 1.0f, true},
    };
    for (const Layer& layer : layers) {
        if (layer.alpha <= 0.003f) continue;
        // On dark scenes the core is mixed halfway to white so it reads hotter than the halo.
        Col colour = layer.core && !s.light ? Mix(s.primary, kWhite, 0.5f) : s.primary;
        float alpha = layer.alpha * I;
        if (alpha <= 0.004f) continue;
        Spr(s, s.sprites.lens, 0, 0, 0, -layer.w / 2, -H / 2, layer.w / 2, H / 2, colour, alpha);
    }
}

void DrawFocus(SceneState& s) {
    if (s.F <= 0) return;
    // When fewer than 40 motes exist, 40 are added; they persist in the scene with their random
    // angle, radius and rate.
    if (s.motes.size() < 40) {
        for (int i = 0; i < 40; ++i) {
            Mote m;
            m.angle = Draw() * kTwoPi;
            m.th = Draw() * 0.02f + 0.006f;
            m.r0 = Draw() * 120.0f + 150.0f;
            m.k = Draw() * 0.4f + 0.35f;
            m.ph = Draw();
            s.motes.push_back(m);
        }
    }
    Col narrow = s.light ? s.primary : Mix(s.primary, kWhite, 0.45f);
    for (const Mote& m : s.motes) {
        // A square flicker: the mote switches between full and 0.6 strength instead of fading
        // smoothly.
        float flicker = std::sin(40.0f * s.T + 20.0f * m.ph) > 0 ? 1.0f : 0.6f;
        float alpha = 0.6f * s.F * flicker;
        // The inner end is pulled toward the centre as F grows: r0 200, k 0.5 and F 1 give ri =
        // 100 - 10 = 90.
        float ri = (1.0f - m.k * s.F) * m.r0 - 10.0f;
        float ca = std::cos(m.angle), sa = std::sin(m.angle);
        // The 0.9 factor squashes the vertical, so the motes lie on an ellipse rather than a
        // circle.
        Pt P{m.r0 * ca, 0.9f * m.r0 * sa};
        Pt Q{ri * ca, 0.9f * ri * sa};
        float dx = Q.x - P.x, dy = Q.y - P.y;
        float len = std::sqrt(dx * dx + dy * dy);
        if (len < 0.01f) continue;
        float angle = std::atan2(dy, dx);
        float wide = 4.0f * m.th * m.r0;
        float thin = m.th * m.r0;
        // Each mote is a wide faint triangle under a thin one in the lighter narrow colour, both
        // pointing from P toward Q.
        Spr(s, s.sprites.triRise, P.x, P.y, angle, 0, -wide, len, wide, s.primary, 0.4f * alpha);
        Spr(s, s.sprites.triRise, P.x, P.y, angle, 0, -thin, len, thin, narrow, alpha);
    }
}

}  // namespace snapfx
