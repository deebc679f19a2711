// One frame of the scene: the clocks and phases (approach, click, impact with its flash window and burst), the
// spawning, and the fixed order in which everything is drawn.
#include <algorithm>
#include <cmath>

#include "snapfx/scene_state.h"

namespace snapfx {

// Advances one frame: moves the clocks, runs the snap (F rising to 1 over duration, then Impact),
// advances the impact phase P with its wobble, collapse, clear-out at 1.55, burst at 1.69 and end
// at 2.19, decays the flashes, spawns particles and draws in a fixed order. s.step is the time
// later stepping uses: dt outside the impact, the impact rate during it and zero inside
// FlashWindow, which freezes the flash decay and the impact particles.
void TickScene(SceneState& s, float dt) {
    s.T += dt;
    if (s.approachOn) ApproachStrengths(s);

    if (s.snapping) {
        s.t += dt;
        if (s.t / s.duration < 1.0f) {
            // An ease-out from 0 to 1; half way through, F = sin(pi/4), about 0.71.
            s.F = std::sin(s.t / s.duration * kPi / 2);
        } else {
            s.snapping = false;
            s.F = 0;
            s.motes.clear();
            Impact(s);
        }
    } else {
        s.F = 0;
    }

    // The impact phase moves 1.9 per second, so going from 0 to 2.19 takes about 1.15 s.
    float d = 1.9f * dt;
    if (s.impactOn) {
        s.P += d;
        s.C += d;
        // z runs 0..1 while P goes 0.57..1.07; v is zero at both ends and at z = 0.5, and the
        // stretch is larger in y than in x.
        float z = 2.0f * (s.P - 0.57f);
        if (z > 0 && z < 1) {
            float sz = std::sin(2.0f * kPi * z);
            float v = std::sin(kPi * z) * sz * sz;
            s.wx = 1.0f + 0.1f * v;
            s.wy = 1.0f + 0.35f * v;
        } else {
            s.wx = s.wy = 1;
        }
        // Grows from 0 at P = 0.95 to 1 at P = 1.55.
        s.collapse = s.FlashWindow() ? std::pow((s.P - 0.95f) / 0.6f, 2.6f) : 0.0f;
        // Runs on the first frame past 1.55 and on later frames only while any of the four lists
        // still holds something; burst sparks survive.
        if (s.P >= 1.55f && !(s.glass.empty() && s.debris.empty() && s.rings.empty() && s.rays.empty())) {
            std::erase_if(s.particles, [](const Particle& p) { return p.owner == 1; });
            s.glass.clear();
            s.debris.clear();
            s.rings.clear();
            s.rays.clear();
            std::erase_if(s.sparks, [](const Spark& k) { return !k.burst; });
            s.seamFlash = s.coreFlash = s.flare = 0;
        }
        // FireBurst runs only while burstFired is false.
        if (s.P >= 1.69f && !s.burstFired) FireBurst(s);
        s.step = s.FlashWindow() ? 0.0f : d;
    } else {
        s.wx = s.wy = 1;
        s.collapse = 0;
        s.step = dt;
    }

    // Decays per unit of step, so a seam flash of 1 is gone after 0.5 of it; with step at 0 the
    // flashes hold.
    s.seamFlash = std::max(0.0f, s.seamFlash - 2.0f * s.step);
    s.coreFlash = std::max(0.0f, s.coreFlash - 4.5f * s.step);
    s.flare = std::max(0.0f, s.flare - 3.2f * s.step);

    if (s.impactOn && s.P >= 2.19f) s.impactOn = false;

    if (s.approachOn && !s.snapping) SpawnApproachParticles(s, dt);
    if (s.ImpactRunning() && s.P < 0.75f) {
        float n = 22.0f * d;
        // Spawns the whole part of 22*d and the fraction by chance, capped at 170 particles; at dt
        // = 1/60, n is about 0.70, so one spawn when Draw() < 0.70.
        while (n > 0 && s.particles.size() <= 169) {
            float r = Draw();
            if (n > r) Spawn(s, 0, 1, s.impact.length);
            n -= 1;
        }
    }

    s.canvas->SetAdditive(!s.light);
    s.pullDraw = 0;

    if (s.approachOn && !s.snapping) {
        s.frame = FrameOf(s, s.approach);
        if (s.focus > 0 && s.approachGap > 2) DrawField(s, s.approachGap, s.focus, s.approach.length);
        DrawSeam(s, s.seamWeight, s.approach.length, 0, 0, 0);
    }

    s.frame = FrameOf(s, s.impact);
    DrawFocus(s);

    if (s.snapping) {
        DrawSeam(s, s.impactWeight, s.impact.length, s.F, 0, 0);
        s.pullDraw = s.collapse;
        if (s.ImpactRunning()) DrawRays(s);
    } else if (s.ImpactRunning()) {
        DrawSeam(s, 0.8f, s.impact.length, 0, s.seamFlash, s.collapse);
        s.pullDraw = s.collapse;
        DrawRays(s);
    }

    DrawRings(s);

    // Approach particles (owner 0) step with dt and the focus and no pull; impact particles (owner
    // 1) step with s.step under the collapse pull.
    s.frame = FrameOf(s, s.approach);
    s.pullDraw = 0;
    StepParticles(s, 0, dt, s.focus, dt);
    s.frame = FrameOf(s, s.impact);
    s.pullDraw = s.collapse;
    StepParticles(s, 1, s.step, 1, dt);

    StepGlass(s);
    StepSparks(s, dt);
    StepDebris(s);

    s.pullDraw = 0;
    if (s.ImpactRunning()) {
        DrawFlare(s);
        DrawCore(s);
        DrawBlackHole(s);
        if (s.BurstPhase()) DrawBurst(s);
    } else if (s.snapping) {
        DrawCore(s);
    }
}

}  // namespace snapfx
