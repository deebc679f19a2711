// The scene's inputs and their intake: the locked input box that any thread may fill, Update's copy into the
// frame thread's working state with the palette derived from the style, and the random generator shared by
// every effect.
#include <algorithm>
#include <cmath>

#include "snapfx/scene_state.h"

namespace snapfx {

uint32_t g_seed = 0x2545F491u;

float Draw() {
    uint32_t x = g_seed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_seed = x;
    return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
}

float RSize() {
    float a = Draw();
    float b = Draw();
    if (a < 0.55f) return 0.4f + 0.7f * b;
    if (a < 0.85f) return 1.1f + 1.4f * b;
    if (a < 0.96f) return 2.6f + 2.0f * b;
    return 4.6f + 3.0f * b;
}

Mat FrameOf(const SceneState& s, const Contact& c) {
    return {c.nx * c.scale, c.ny * c.scale, c.tx * c.scale, c.ty * c.scale, c.x - s.originX, c.y - s.originY};
}

namespace {

// A normal other than (+-1, 0) or (0, +-1) would give the local frame a singular or skewed transform.
bool NormalIsAxis(const Guide& g) {
    return ((g.nx == 1 || g.nx == -1) && g.ny == 0) || (g.nx == 0 && (g.ny == 1 || g.ny == -1));
}

// No screen has a resolution outside 24..960 dpi; a guide claiming one would scale the effect beyond any
// screen (at dpi INT_MAX a frame costs over a hundred milliseconds of rasterizing). 0 counts as 96.
bool DpiIsScreenLike(const Guide& g) {
    return g.dpi == 0 || (g.dpi >= 24 && g.dpi <= 960);
}

bool Acceptable(const Guide& g) {
    return NormalIsAxis(g) && DpiIsScreenLike(g);
}

// The click phase lasts at least 0.06 s and at most 5 s: an infinite or huge duration (or NaN) would keep the
// scene snapping, and the host's frame timer running, for ever.
float ClickDuration(double seconds) {
    if (!(seconds >= 0.06)) return 0.06f;  // NaN too
    return static_cast<float>(std::min(seconds, 5.0));
}

Contact ContactFrom(const Guide& g) {
    Contact c;
    c.scale = g.dpi == 0 ? 1.0f : static_cast<float>(g.dpi) / 96.0f;
    c.x = static_cast<float>(g.x);
    c.y = static_cast<float>(g.y);
    c.nx = static_cast<float>(g.nx);
    c.ny = static_cast<float>(g.ny);
    if (g.ny != 0) {
        c.tx = 1, c.ty = 0;
    } else {
        c.tx = 0, c.ty = 1;
    }
    float length = static_cast<float>(g.length) / c.scale;
    if (!(length < 360.0f)) {
        length = 360.0f;  // NaN too
    } else if (length <= 60.0f) {
        length = 60.0f;
    }
    c.length = length;
    return c;
}

void DerivePalette(SceneState& s, uint32_t colour, bool light) {
    float r = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    float g = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    float b = static_cast<float>(colour & 0xFF) / 255.0f;
    s.primary = {r, g, b};
    float v = std::max({r, g, b});
    float lo = std::min({r, g, b});
    float sat = v > 0 ? (v - lo) / v : 0;
    if (v <= 0 || sat < 0.2f) {
        s.secondary = light ? Col{95 / 255.0f, 85 / 255.0f, 150 / 255.0f} : Col{170 / 255.0f, 180 / 255.0f, 1.0f};
        return;
    }
    float d = v - lo;
    float h;
    if (r == v) {
        h = std::fmod((g - b) / d, 6.0f);
    } else if (g == v) {
        h = (b - r) / d + 2.0f;
    } else {
        h = (r - g) / d + 4.0f;
    }
    h = h * 60.0f + 45.0f;
    if (h < 0) h += 360.0f;
    h = std::fmod(h, 360.0f);
    float sat2 = sat * 0.85f;
    float c = sat2 * v;
    float x = c * (1.0f - std::abs(std::fmod(h / 60.0f, 2.0f) - 1.0f));
    float m = v - c;
    float rr, gg, bb;
    if (h < 60) {
        rr = c, gg = x, bb = 0;
    } else if (h < 120) {
        rr = x, gg = c, bb = 0;
    } else if (h < 180) {
        rr = 0, gg = c, bb = x;
    } else if (h < 240) {
        rr = 0, gg = x, bb = c;
    } else if (h < 300) {
        rr = x, gg = 0, bb = c;
    } else {
        rr = c, gg = 0, bb = x;
    }
    s.secondary = {rr + m, gg + m, bb + m};
}

}  // namespace

Scene::Scene() : s_(std::make_unique<SceneState>()) {}
Scene::~Scene() = default;

void Scene::SetStyle(uint32_t rgb, bool light) {
    std::lock_guard<std::mutex> hold(s_->lock);
    s_->styleColour = rgb & 0xFFFFFFu;
    s_->styleLight = light;
}

bool Scene::Approach(const Guide& guide) {
    Guide g = guide;
    if (!Acceptable(g)) g.valid = false;
    std::lock_guard<std::mutex> hold(s_->lock);
    if (!g.valid && !s_->pendingApproach.valid) return false;
    s_->pendingApproach = g;
    return true;
}

void Scene::Click(const Guide& guide, double duration) {
    if (!Acceptable(guide)) return;
    std::lock_guard<std::mutex> hold(s_->lock);
    s_->pendingClick = guide;
    s_->clickPending = true;
    s_->clickDuration = duration;
    s_->pendingApproach.valid = false;
}

void Scene::Update() {
    SceneState& s = *s_;
    Guide approach, click;
    bool clickPending;
    double duration;
    uint32_t colour;
    bool light;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        approach = s.pendingApproach;
        clickPending = s.clickPending;
        s.clickPending = false;
        click = s.pendingClick;
        duration = s.clickDuration;
        colour = s.styleColour;
        light = s.styleLight;
    }

    if (static_cast<int64_t>(colour) != s.keyColour || light != s.keyLight) {
        DerivePalette(s, colour, light);
        s.keyColour = colour;
        s.keyLight = light;
    }
    s.light = s.keyLight;

    bool wasOn = s.approachOn;
    if (approach.valid) {
        Contact c = ContactFrom(approach);
        float gap = static_cast<float>(approach.gap) / c.scale;
        if (s.approachOn && (c.nx != s.approach.nx || c.ny != s.approach.ny)) {
            std::erase_if(s.particles, [](const Particle& p) { return p.owner == 0; });
        }
        s.approach = c;
        s.approachGap = gap;
        s.centreOnImpact = false;
    }
    s.approachOn = approach.valid;

    if (clickPending) {
        s.impact = ContactFrom(click);
        s.impactGap = wasOn ? std::max(6.0f, s.approachGap) : 12.0f;
        s.impactWeight = std::max(1.0f, s.seamWeight);
        s.snapping = true;
        s.clickStarted = true;
        s.t = 0;
        s.duration = ClickDuration(duration);
        // A window that snaps without an approach of its own (the partner) has no approach centre near the
        // impact: the burst's last sparks must stay where the click was.
        s.centreOnImpact = !wasOn;
        s.motes.clear();
        for (Particle& p : s.particles) p.owner = 1;
    }
}

bool Scene::Busy() const {
    return s_->approachOn || s_->snapping || s_->impactOn || !s_->particles.empty() || !s_->sparks.empty();
}

bool Scene::Snapping() const {
    return s_->snapping || s_->impactOn;
}

bool Scene::TakeClickStarted() {
    bool started = s_->clickStarted;
    s_->clickStarted = false;
    return started;
}

void Scene::Center(float& x, float& y) const {
    const Contact& c = Snapping() || s_->centreOnImpact ? s_->impact : s_->approach;
    x = c.x;
    y = c.y;
}

void Scene::Drop() {
    SceneState& s = *s_;
    // Every kind of impact matter goes, not only particles and sparks: rings, rays, shards or debris left
    // behind would reappear at the old place when the next approach restarts the frames.
    s.particles.clear();
    s.sparks.clear();
    s.rings.clear();
    s.rays.clear();
    s.arms.clear();
    s.glass.clear();
    s.debris.clear();
    s.impactOn = false;
    s.snapping = false;
    s.approachOn = false;
}

void Scene::Tick(float dt, Canvas& canvas, float originX, float originY) {
    s_->canvas = &canvas;
    s_->originX = originX;
    s_->originY = originY;
    TickScene(*s_, dt);
    s_->canvas = nullptr;
}

void Scene::Attach(Canvas& canvas) {
    MakeSprites(*s_, canvas);
}

}  // namespace snapfx
