// The scene's private state and the routines that share it, split by file: inputs and palette (scene.cpp),
// sprites, approach effects, loose matter, rings, centre pieces and the tick. Everything but the input box
// belongs to the frame thread. Tests include this header to look at clocks and lists between frames.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "snapfx/canvas.h"
#include "snapfx/scene.h"

namespace snapfx {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

// The scene's one random generator: a 32-bit xorshift that starts at 0x2545F491 with the process and is never
// reseeded, so the sprite shards (its first draws) come out the same in every run.
extern uint32_t g_seed;
float Draw();
// A particle size: 55 % small, 30 % medium, 11 % large, 4 % huge; always two draws.
float RSize();

inline Col Mix(Col a, Col b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
inline constexpr Col kWhite{1, 1, 1};

struct Particle {
    float along, g, size, age, life, reach, phase, twinkle, sway, charge, angle, spin;
    int32_t shard;
    int32_t owner;  // 0 approach, 1 impact
};

struct Spark {
    float x, y, vx, vy, size, age, life, angle;
    Col colour;
    int32_t shard;
    bool burst;
};

struct Debris {
    float x, y, vx, vy, size, age, life, twinklePhase, twinkleSpeed, orbit, angle;
    Col colour;
    int32_t shard;
};

struct Glass {
    float x, y, vx, vy, size, angle, spin, age, life;
    Col colour;
    Pt facetA[3];
    Pt facetB[3];
};

struct Harm {
    float n, amplitude, phase, speed;
};
struct Cut {
    float angle, halfWidth, speed, phase, depth;
};
struct Piece {
    float spinSpeed, spinAcc;
    float breathAmp, breathSpeed, breathPhase;
    float radFreq[3], radSpeed[3], radAmp[3], radPhase[3];
    float widFreq[2], widSpeed[2], widAmp[2], widPhase[2];
    float angFreq, angSpeed, angAmp, angPhase;
};
struct Arc {
    float start, span, radius, width, twistSign;
    float spinSpeed, spinAcc;
    float swaySpeed, swayPhase, breath;
    float waveCount, waveSpeed, waveAmp, wavePhase;
};
struct Ring {
    int32_t kind;  // 0 shock, 1 wave
    float age, strength, twist, life, offset, spinSpeed, spinAcc;
    std::vector<Harm> harmonics;
    std::vector<Harm> thickness;
    std::vector<Cut> cuts;
    std::vector<Piece> pieces;
    std::vector<Arc> arcs;
};

struct Ray {
    float angle, length, thickness, delay;
    float phase, wiggle, twist;
    Col colour;
    float spinSpeed, spinAcc;
    float sway, swaySpeed, flicker;
};

struct Arm {
    float angle, width, length, phase, pulse, turn;
    Col colour;
};

struct FieldLine {
    float k, phase, speed;
};

struct Mote {
    float angle, th, r0, k, ph;
};

// One contact as the scene uses it: centre, normal, tangent, dpi scale and the limited length.
struct Contact {
    float x = 0, y = 0;
    float nx = 1, ny = 0;
    float tx = 0, ty = 1;
    float scale = 1;
    float length = 170;
};

struct Sprites {
    int disc = -1, glow = -1, streak = -1, kite = -1, triFade = -1, triRise = -1, lens = -1, bar = -1, triBar = -1;
    int shard[24];
    float shardScale[24];
    Sprites() {
        for (int i = 0; i < 24; ++i) shard[i] = -1, shardScale[i] = 1;
    }
};

struct SceneState {
    // ---- input box, under the mutex ----
    std::mutex lock;
    Guide pendingApproach;
    bool clickPending = false;
    Guide pendingClick;
    double clickDuration = 0;
    uint32_t styleColour = 0x00FF88;
    bool styleLight = false;

    // ---- palette ----
    Col primary{0, 1, 0.533f};
    Col secondary{0, 0.78f, 1};
    int64_t keyColour = -1;
    bool keyLight = false;
    bool light = false;

    // ---- approach block ----
    bool approachOn = false;
    Contact approach;
    float approachGap = 0;
    float pull = 0, focus = 0, seamWeight = 0;

    // ---- click block ----
    bool snapping = false;
    bool clickStarted = false;
    float t = 0;
    float duration = 0.1f;
    float impactGap = 0;
    float impactWeight = 1;
    bool impactOn = false;
    Contact impact;
    // The last click came with no approach on: Center stays on the impact until the next approach.
    bool centreOnImpact = false;

    // ---- clocks and levels ----
    float T = 0;
    float F = 0;
    float P = 99;
    float C = 0;
    float step = 0;
    float wx = 1, wy = 1;
    float collapse = 0;
    float seamFlash = 0, coreFlash = 0, flare = 0;
    bool burstFired = false;
    float pullDraw = 0;

    // ---- drawing, for the length of one Tick ----
    Canvas* canvas = nullptr;
    float originX = 0, originY = 0;
    Mat frame;
    Sprites sprites;

    // ---- matter ----
    std::vector<Particle> particles;
    std::vector<Spark> sparks;
    std::vector<Debris> debris;
    std::vector<Glass> glass;
    std::vector<Ring> rings;
    std::vector<Ray> rays;
    std::vector<Arm> arms;
    std::vector<FieldLine> fieldLines;
    std::vector<Mote> motes;

    bool FlashWindow() const { return impactOn && P >= 0.95f && P < 1.55f; }
    bool ImpactRunning() const { return impactOn && P < 2.19f; }
    bool BurstPhase() const { return impactOn && P >= 1.55f; }
};

// ---- sprites ----
void MakeSprites(SceneState& s, Canvas& canvas);

// ---- frames ----
Mat FrameOf(const SceneState& s, const Contact& c);

// ---- approach effects ----
void ApproachStrengths(SceneState& s);
void SpawnApproachParticles(SceneState& s, float dt);
void DrawField(SceneState& s, float gap, float strength, float spread);
void DrawSeam(SceneState& s, float weight, float length, float charge, float flash, float fade);
void DrawFocus(SceneState& s);

// ---- loose matter ----
void Impact(SceneState& s);
void FireBurst(SceneState& s);
void Spawn(SceneState& s, float gap, int owner, float length);
void Pull(const SceneState& s, float x, float y, Pt& position, Pt& outward);
void Spr(SceneState& s, int id, float x, float y, float angle, float x0, float y0, float x1, float y1, Col c, float a);
void SprSeg(SceneState& s, int id, float x0, float y0, float x1, float y1, float t, Col c, float a);
void Streak(SceneState& s, float x, float y, float dx, float dy, float length, float width, Col c, float a);
void ShapeSpark(SceneState& s, float x, float y, float size, Col c, float a, float angle, int shard);
void Dot(SceneState& s, float x, float y, float size, Col c, float a);
void DrawParticle(SceneState& s, float x, float y, float size, Col c, float a, float angle, float vx, float vy,
                  int shard, bool tail);
void StepParticles(SceneState& s, int owner, float step, float level, float dt);
void StepGlass(SceneState& s);
void StepSparks(SceneState& s, float dt);
void StepDebris(SceneState& s);

// ---- rings ----
void MakeShockRings(SceneState& s);
void MakeWaveRings(SceneState& s);
void DrawRings(SceneState& s);

// ---- centre pieces ----
void MakeRays(SceneState& s);
void MakeArms(SceneState& s);
void DrawRays(SceneState& s);
void DrawBlackHole(SceneState& s);
void DrawCore(SceneState& s);
void DrawFlare(SceneState& s);
void DrawBurst(SceneState& s);

// ---- tick ----
void TickScene(SceneState& s, float dt);

}  // namespace snapfx
