// Inside the effect host, for its tests and benchmarks: the process's scene and canvas, the strip painter,
// and a look at the popups, slots and frame timer.
#pragma once

#include <cairo.h>

#include <cstdint>

#include "platform/linux/cairo_canvas.h"
#include "snapfx/scene.h"

extern snapfx::Scene g_Fx;
extern CairoCanvas g_FxCanvas;

// A 16-pixel-wide strip image of `length` pixels along (premultiplied ARGB32), or null when cairo could not
// make one. The caller owns it.
cairo_surface_t* PaintGlow(int length, bool vertical, uint32_t rgb);

struct SnapFxProbe {
    bool timerRunning = false;
    int timerStarts = 0;
    long frames = 0;
    double lastRawDt = 0;  // seconds between the last two frames, before the 0.033 cap
    void* fxWindow = nullptr;
    cairo_surface_t* fxImage = nullptr;
    int fxAtX = 0, fxAtY = 0;
    long contextRebuilds = 0;
    struct Slot {
        void* window = nullptr;
        bool shown = false;
        int x = 0, y = 0, w = 0, h = 0;
        long paints = 0;
    } slots[2];
};
SnapFxProbe SnapFxProbeNow();
