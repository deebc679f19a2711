// The snap effect scene: glow, particles, rings and rays shown while a window approaches another and when it
// snaps. The snapping code feeds inputs (style, approach, click) from any thread; the frame driver calls
// Update, Busy, Center and Tick on its one thread, which draws through a Canvas and nothing else.
#pragma once

#include <cstdint>
#include <memory>

#include "snapfx/canvas.h"

namespace snapfx {

// One contact between two windows, in screen pixels. The normal is (+-1, 0) for a vertical contact line and
// (0, +-1) for a horizontal one; a guide with any other normal, or a dpi outside 24..960 (0 aside), counts as
// invalid.
struct Guide {
    bool valid = false;
    int32_t x = 0, y = 0;
    int32_t nx = 1, ny = 0;
    int32_t length = 0;
    int32_t gap = 0;   // between the approaching edges (approach only)
    int32_t dpi = 96;  // 0 counts as 96
};

struct SceneState;

class Scene {
  public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Inputs, from any thread; they take effect at the next Update.
    void SetStyle(uint32_t rgb, bool light);
    // False (and nothing stored) for an invalid guide while no approach is pending.
    bool Approach(const Guide& guide);
    // The click phase lasts `duration` seconds, limited to 0.06..5.
    void Click(const Guide& guide, double duration);

    // Frame thread only.
    void Update();
    bool Busy() const;
    bool Snapping() const;
    bool TakeClickStarted();
    // The impact centre from a click until the impact ends, and after it too when the click came without an
    // approach; else the approach centre.
    void Center(float& x, float& y) const;
    // Throws away everything under way (particles, sparks, impact matter, approach, click); inputs stay.
    void Drop();
    // Advances by dt seconds and draws one frame; (originX, originY) is the screen point of the canvas's
    // top-left pixel.
    void Tick(float dt, Canvas& canvas, float originX, float originY);
    // Builds every sprite on the canvas; once per canvas.
    void Attach(Canvas& canvas);

    // For tests that look inside a frame.
    const SceneState& State() const { return *s_; }

  private:
    std::unique_ptr<SceneState> s_;
};

}  // namespace snapfx
