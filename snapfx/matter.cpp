// The impact's start and the loose matter it throws out (particles, sparks, debris, glass shards), the late
// spark burst, the black-hole pull that bends everything during the collapse, and the shared routines that
// turn any piece of matter into sprites in the frame in force.
#include <algorithm>
#include <cmath>

#include "snapfx/scene_state.h"

namespace snapfx {

namespace {

Mat Translate(float x, float y) {
    return {1, 0, 0, 1, x, y};
}
Mat Scale(float sx, float sy) {
    return {sx, 0, 0, sy, 0, 0};
}

// A glass shard is two triangles sharing the edge (0,-1)–(q,0.6). facetA reaches out to a wider
// third point, and facetB's inner point is drawn on top in the lighter colour. Both are later
// scaled by size.
void MakeGlass(SceneState& s) {
    Glass g{};
    float a = Draw() * kTwoPi;
    float speed = 80.0f + 360.0f * Draw();
    g.vx = speed * std::cos(a);
    g.vy = speed * std::sin(a);
    float q = Draw() * 0.5f + 0.4f;
    g.facetA[0] = {0, -1}, g.facetA[1] = {q, 0.6f}, g.facetA[2] = {-0.8f * q, 0.4f};
    g.facetB[0] = {0, -1}, g.facetB[1] = {q, 0.6f}, g.facetB[2] = {0, 0.1f};
    g.x = (Draw() - 0.5f) * 6.0f;
    g.y = (Draw() - 0.5f) * 20.0f;
    // Raising Draw() to the power 1.6 skews sizes small: 0.5 gives 0.33, so size ≈ 5.0.
    g.size = std::pow(Draw(), 1.6f) * 9.0f + 2.0f;
    g.angle = Draw() * kTwoPi;
    g.spin = (Draw() - 0.5f) * 16.0f;
    g.life = 0.7f * Draw() + 0.7f;
    g.colour = Draw() < 0.6f ? s.primary : s.secondary;
    g.age = 0;
    s.glass.push_back(g);
}

void MakeImpactSpark(SceneState& s) {
    Spark k{};
    float a = Draw() * kTwoPi;
    float speed = Draw() * 320.0f + 60.0f;
    // Draws below 0.15 make a spark 1.5 times faster.
    if (Draw() < 0.15f) speed *= 1.5f;
    k.x = 0;
    k.y = (Draw() - 0.5f) * 30.0f;
    k.vx = std::cos(a) * speed;
    k.vy = 0.9f * std::sin(a) * speed;
    k.size = RSize();
    k.life = 0.8f * Draw() + 0.5f;
    k.angle = Draw() * kTwoPi;
    k.colour = Draw() < 0.6f ? s.primary : s.secondary;
    // The truncation of Draw() * 24 gives shard index 0..23 for Draw() in [0, 1), matching
    // ShapeSpark's range check.
    k.shard = static_cast<int32_t>(Draw() * 24.0f);
    k.burst = false;
    k.age = 0;
    s.sparks.push_back(k);
}

void MakeDebris(SceneState& s) {
    Debris d{};
    float a = Draw() * kTwoPi;
    float speed = Draw() * 40.0f + 12.0f;
    d.vx = speed * std::cos(a);
    // The -8 adds a bias toward negative y.
    d.vy = speed * std::sin(a) - 8.0f;
    d.x = (Draw() - 0.5f) * 30.0f;
    d.y = (Draw() - 0.5f) * 60.0f;
    d.size = Draw() * 2.2f + 1.0f;
    d.life = Draw() + 1.4f;
    d.twinklePhase = Draw() * kTwoPi;
    d.twinkleSpeed = Draw() * 4.0f + 3.0f;
    d.orbit = (Draw() - 0.5f) * 1.2f;
    d.angle = Draw() * kTwoPi;
    d.colour = Mix(s.primary, s.secondary, Draw());
    // Indices 0..19 for Draw() in [0, 1), all of which get ShapeSpark's white centre in dark mode.
    d.shard = static_cast<int32_t>(Draw() * 20.0f);
    d.age = 0;
    s.debris.push_back(d);
}

}  // namespace

// Restarts the timeline and sets the three flashes to 1. It clears rings, rays, glass, debris and
// arms before rebuilding them, while existing sparks and particles keep running and new sparks are
// appended. The order of the Make calls fixes how Draw() values are consumed.
void Impact(SceneState& s) {
    s.impactOn = true;
    s.P = 0;
    s.C = 0;
    s.seamFlash = s.coreFlash = s.flare = 1;
    s.burstFired = false;
    s.rings.clear();
    s.rays.clear();
    s.glass.clear();
    s.debris.clear();
    MakeRays(s);
    s.arms.clear();
    MakeArms(s);
    MakeShockRings(s);
    MakeWaveRings(s);
    for (int i = 0; i < 44; ++i) MakeGlass(s);
    for (int i = 0; i < 110; ++i) MakeImpactSpark(s);
    for (int i = 0; i < 18; ++i) MakeDebris(s);
}

// Throws 90 sparks up or down the vertical axis with speeds from 380. Because the spread in vx is
// weighted by d2·d3, most sparks stay close to the vertical. burst = true gives them their own
// timing in StepSparks and exempts them from the pull.
void FireBurst(SceneState& s) {
    s.burstFired = true;
    for (int i = 0; i < 90; ++i) {
        Spark k{};
        float side = Draw() < 0.5f ? -1.0f : 1.0f;
        float speed = Draw() * 900.0f + 380.0f;
        if (Draw() < 0.2f) speed *= 1.4f;
        k.x = (Draw() - 0.5f) * 3.0f;
        float d1 = Draw();
        float d2 = Draw();
        float d3 = Draw();
        k.vx = (d1 - 0.5f) * (20.0f + 90.0f * d2 * d3);
        k.vy = side * speed;
        k.size = RSize() * 0.8f;
        k.life = 0.3f + 0.4f * Draw();
        k.angle = Draw() * kTwoPi;
        k.colour = Draw() < 0.5f ? s.primary : s.secondary;
        k.y = 0;
        k.shard = 0;
        k.burst = true;
        k.age = 0;
        s.sparks.push_back(k);
    }
}

void Spawn(SceneState& s, float gap, int owner, float length) {
    Particle p{};
    // Three draws summed and centred give g in -1..1, clustered near 0.
    float g = (Draw() + Draw() + Draw() - 1.5f) / 1.5f;
    p.g = g;
    p.along = 0.36f * length * g;
    p.size = RSize();
    p.age = 0;
    p.life = Draw() * 1.4f + 1.3f;
    // A negative gap adds nothing beyond the base 14.
    p.reach = Draw() * 46.0f + (gap >= 0 ? 14.0f + gap : 14.0f);
    p.phase = Draw() * kTwoPi;
    p.twinkle = Draw() * 5.0f + 1.5f;
    p.sway = (Draw() - 0.5f) * 14.0f;
    p.charge = 0;
    p.angle = Draw() * kTwoPi;
    p.spin = (Draw() - 0.5f) * 2.0f;
    p.shard = static_cast<int32_t>(Draw() * 24.0f);
    p.owner = owner;
    s.particles.push_back(p);
}

// With pullDraw w = 0 it returns the point unchanged and outward = 0. Otherwise it rotates the
// point by (50/(r + 20) + 1.4)·w², which is larger near the centre, and scales the radius by 1 -
// w. For example, w = 0.5 at r = 30 gives an extra 0.6 rad and radius 15. outward is the unit
// direction of the original point, or zero at the origin.
void Pull(const SceneState& s, float x, float y, Pt& position, Pt& outward) {
    float w = s.pullDraw;
    if (w <= 0) {
        position = {x, y};
        outward = {0, 0};
        return;
    }
    float r = std::sqrt(x * x + y * y);
    float theta = std::atan2(y, x) + (50.0f / (r + 20.0f) + 1.4f) * w * w;
    position = {(1.0f - w) * r * std::cos(theta), (1.0f - w) * r * std::sin(theta)};
    outward = r > 0 ? Pt{x / r, y / r} : Pt{0, 0};
}

// Skips near-invisible alphas and negative ids. The sprite's rectangle is placed by frame ×
// translate × rotate, and the rotation is left out when the angle is 0.
void Spr(SceneState& s, int id, float x, float y, float angle, float x0, float y0, float x1, float y1, Col c, float a) {
    if (a <= 0.004f || id < 0) return;
    Mat m = s.frame * Translate(x, y);
    if (angle != 0) m = m * Mat::Rotate(angle);
    s.canvas->Sprite(id, m, x0, y0, x1, y1, c, a);
}

void SprSeg(SceneState& s, int id, float x0, float y0, float x1, float y1, float t, Col c, float a) {
    float dx = x1 - x0, dy = y1 - y0;
    float len = std::sqrt(dx * dx + dy * dy);
    if (len < 0.01f || a <= 0.004f || id < 0) return;
    Spr(s, id, x0, y0, std::atan2(dy, dx), 0, -t, len, t, c, a);
}

void Streak(SceneState& s, float x, float y, float dx, float dy, float L, float w, Col c, float a) {
    if (a <= 0.004f || (dx == 0 && dy == 0)) return;
    // The sprite runs from L behind the point to w ahead of it along (dx, dy), so the tail trails
    // opposite the direction. Dark mode adds a white disc at the head.
    Spr(s, s.sprites.streak, x, y, std::atan2(dy, dx), -L, -w / 2, w, w / 2, c, a);
    if (!s.light) Spr(s, s.sprites.disc, x, y, 0, -0.9f * w, -0.9f * w, 0.9f * w, 0.9f * w, kWhite, 0.45f * a);
}

// shard must be in 0..23. A disc halo of 1.1R goes under the shard, whose size comes from
// shardScale. Indices up to 19 also get a white core in dark mode.
void ShapeSpark(SceneState& s, float x, float y, float size, Col c, float a, float angle, int shard) {
    if (a <= 0.004f || shard < 0 || shard > 23) return;
    float R = 3.3f * size;
    if (0.4f * a > 0.004f) Spr(s, s.sprites.disc, x, y, 0, -1.1f * R, -1.1f * R, 1.1f * R, 1.1f * R, c, 0.4f * a);
    float half = R * s.sprites.shardScale[shard];
    Spr(s, s.sprites.shard[shard], x, y, angle, -half, -half, half, half, c, a);
    if (shard <= 19 && !s.light) {
        Spr(s, s.sprites.disc, x, y, 0, -0.45f * R, -0.45f * R, 0.45f * R, 0.45f * R, kWhite, 0.9f * a);
    }
}

void Dot(SceneState& s, float x, float y, float size, Col c, float a) {
    if (a <= 0.004f) return;
    Col colour = s.light ? c : Mix(c, kWhite, 0.35f);
    float h = 3.5f * size;
    Spr(s, s.sprites.glow, x, y, 0, -h, -h, h, h, colour, a);
}

// Chooses one look. While the pull is on, it draws an inward-pointing streak whose tail trails
// outward, 8 to 68 long as w grows, with the alpha boosted. Otherwise |vx| + |vy| > 0.6 gives a
// velocity streak, size above 1.6 gives a shard, and anything else gives a glow dot.
void DrawParticle(SceneState& s, float x, float y, float size, Col c, float a, float angle, float vx, float vy,
                  int shard, bool tail) {
    float w = s.pullDraw;
    if (w > 0) {
        Pt pos, out;
        Pull(s, x, y, pos, out);
        Streak(s, pos.x, pos.y, -out.x, -out.y, 8.0f + 60.0f * w * w, std::max(0.8f, 0.6f * size), c,
               a * (1.0f + 0.5f * w));
        return;
    }
    float speed = std::abs(vx) + std::abs(vy);
    if (speed > 0.6f) {
        if (tail) {
            Streak(s, x, y, vx, vy, std::min(40.0f, 14.0f * speed), std::max(3.0f, 2.4f * size), c, 0.32f * a);
        }
        Streak(s, x, y, vx, vy, std::min(26.0f, 10.0f * speed), std::max(0.7f, 0.55f * size), c, a);
        return;
    }
    if (size > 1.6f) {
        ShapeSpark(s, x, y, 0.75f * size, c, a, angle, shard);
        return;
    }
    Dot(s, x, y, size, c, a);
}

// Walks backwards so erasing the current particle never skips one, and touches only particles of
// `owner`. Positions are recomputed from age each step, not integrated.
void StepParticles(SceneState& s, int owner, float step, float level, float dt) {
    bool impactPass = owner == 1;
    for (size_t idx = s.particles.size(); idx-- > 0;) {
        Particle& p = s.particles[idx];
        if (p.owner != owner) continue;
        p.age += step;
        p.angle += step * p.spin;
        if (p.age >= p.life) {
            s.particles.erase(s.particles.begin() + static_cast<std::ptrdiff_t>(idx));
            continue;
        }
        float prog = p.age / p.life;
        // Ease-out: 1 - (1 - prog)^2.4.
        float e = 1.0f - std::pow(1.0f - prog, 2.4f);
        float spread = impactPass ? 22.0f : (1.0f - 0.4f * s.pull) * 20.0f + 10.0f;
        float x = p.reach * e + 1.0f;
        float y = p.along + p.g * spread * std::sin(0.9f * kPi * e) + p.sway * std::sin(1.3f * s.T + p.phase) * e;
        if (impactPass) {
            // In the impact pass, charge rises at 10·F per unit of dt while F > 0. Once F is back
            // to 0 during the impact, charged particles are removed.
            if (s.F > 0) {
                p.charge = std::min(1.0f, p.charge + dt * 10.0f * s.F);
            } else if (s.impactOn && p.charge > 0) {
                s.particles.erase(s.particles.begin() + static_cast<std::ptrdiff_t>(idx));
                continue;
            }
        }
        float c = p.charge;
        if (c > 0) {
            // Charge pulls the position toward the origin by 1 - c²; at c = 1 it reaches the
            // origin.
            x *= 1.0f - c * c;
            y *= 1.0f - c * c;
        }
        // Fades in over the first 10% of life, then decays to 0 at the end.
        float fade = std::min(1.0f, prog / 0.1f) * std::pow(1.0f - prog, 1.3f);
        float twinkle = 0.6f + 0.4f * std::sin(s.T * p.twinkle + p.phase);
        Col colour = Mix(s.primary, s.secondary, std::min(1.0f, 1.2f * c));
        float size = (1.0f - 0.5f * c) * p.size;
        float m = impactPass ? 0.8f : 0.0f;
        float alpha = (std::max(m, level) * 0.5f + 0.5f) * fade * twinkle * (1.0f + c);
        // The inward pseudo-velocity makes a charged particle draw as a streak when |vx| + |vy|
        // exceeds 0.6, with a tail because c > 0.
        float vx = c > 0 ? -0.05f * x : 0.0f;
        float vy = c > 0 ? -0.05f * y : 0.0f;
        DrawParticle(s, x, y, size, colour, alpha, p.angle, vx, vy, p.shard, c > 0);
    }
}

// Compacts the shards in place. Each survivor is copied to index out - 1 and, once its motion is
// updated, written back there; resize then drops the rest. Drag k = 0.05^step leaves 5% of the
// velocity per unit of step. The collapse spins shards up to four times faster and shrinks them by
// up to 60%.
void StepGlass(SceneState& s) {
    float step = s.step;
    float k = std::pow(0.05f, step);
    size_t out = 0;
    for (size_t i = 0; i < s.glass.size(); ++i) {
        Glass g = s.glass[i];
        g.age += step;
        if (g.age >= g.life) continue;
        s.glass[out++] = g;
        float prog = g.age / g.life;
        g.x += step * g.vx * k;
        g.y += step * g.vy * k;
        g.vx *= k;
        g.vy *= k;
        g.angle += (3.0f * s.collapse + 1.0f) * step * g.spin;
        s.glass[out - 1] = g;
        float fade = std::pow(1.0f - prog, 1.1f);
        Pt pos, outward;
        Pull(s, g.x, g.y, pos, outward);
        float size = (1.0f - 0.3f * prog) * g.size * (1.0f - 0.6f * s.collapse);
        if (size <= 0.05f) continue;
        float alpha = (1.0f + 0.4f * s.collapse) * fade;
        Mat m = s.frame * Translate(pos.x, pos.y) * Mat::Rotate(g.angle) * Scale(size, size);
        if (0.85f * alpha > 0.004f) s.canvas->Fill(m, g.facetA, 3, g.colour, 0.85f * alpha);
        Col b = s.light ? g.colour : Mix(g.colour, kWhite, 0.65f);
        if (alpha > 0.004f) s.canvas->Fill(m, g.facetB, 3, b, alpha);
    }
    s.glass.resize(out);
}

// Burst sparks step at 1.9·dt while impactOn and at dt otherwise; the rest use s.step. The drag
// per unit of step is 0.02 or 0.035.
void StepSparks(SceneState& s, float dt) {
    float collapsePull = s.pullDraw;
    size_t out = 0;
    for (size_t i = 0; i < s.sparks.size(); ++i) {
        Spark k = s.sparks[i];
        float step = k.burst ? (s.impactOn ? 1.9f * dt : dt) : s.step;
        float drag = std::pow(k.burst ? 0.02f : 0.035f, step);
        k.age += step;
        if (k.age >= k.life) continue;
        k.x += step * k.vx * drag;
        k.y += step * k.vy * drag;
        k.vx *= drag;
        k.vy *= drag;
        s.sparks[out++] = k;
        float prog = k.age / k.life;
        if (k.burst) {
            // pullDraw is zeroed just for this draw so burst sparks ignore the pull, then restored
            // for the next spark.
            s.pullDraw = 0;
            // The velocity is scaled for DrawParticle's 0.6 threshold: a burst spark with vx = 380
            // gives 0.95 and draws as a streak.
            DrawParticle(s, k.x, k.y, k.size, k.colour, std::pow(1.0f - prog, 1.1f), k.angle, 0.0025f * k.vx,
                         0.0025f * k.vy, k.shard, false);
            s.pullDraw = collapsePull;
        } else {
            DrawParticle(s, k.x, k.y, (1.0f - 0.4f * prog) * k.size, k.colour, std::pow(1.0f - prog, 0.9f), k.angle,
                         0.004f * k.vx, 0.004f * k.vy, k.shard, false);
        }
    }
    s.sparks.resize(out);
}

// Drag is 0.25^step. The orbit term turns each piece around the origin: x uses the old y, and y
// then uses the new x. The -4·step term drifts debris toward negative y.
void StepDebris(SceneState& s) {
    float step = s.step;
    float k = std::pow(0.25f, step);
    size_t out = 0;
    for (size_t i = 0; i < s.debris.size(); ++i) {
        Debris d = s.debris[i];
        d.age += step;
        if (d.age >= d.life) continue;
        d.x += step * d.vx * k - 0.6f * step * d.orbit * d.y;
        d.y += 0.6f * step * d.orbit * d.x + step * d.vy * k - 4.0f * step;
        d.vx *= k;
        d.vy *= k;
        d.angle += 1.5f * step;
        s.debris[out++] = d;
        float prog = d.age / d.life;
        float alpha = std::min(1.0f, prog / 0.15f) * std::pow(1.0f - prog, 1.1f) *
                      (0.6f * std::abs(std::sin(s.C * d.twinkleSpeed + d.twinklePhase)) + 0.4f);
        DrawParticle(s, d.x, d.y, d.size, d.colour, alpha, d.angle, 0, 0, d.shard, false);
    }
    s.debris.resize(out);
}

}  // namespace snapfx
