// Inside the effect host, for its tests and benchmarks: the process's scene, the strip painter, and a look at
// the popups, slots, frame timer and the frame on screen.
#pragma once

#include <cairo.h>

#include <cstdint>

#include "platform/linux/fx_renderer.h"
#include "snapfx/scene.h"

// While the effect frames run, only the scene's inputs may be used from outside: its frame side belongs to the
// drawing threads. OsSnapFxStop gives it back.
extern snapfx::Scene g_Fx;

// A 16-pixel-wide strip image of `length` pixels along (premultiplied ARGB32), or null when cairo could not
// make one. The caller owns it.
cairo_surface_t* PaintGlow(int length, bool vertical, uint32_t rgb);

struct SnapFxProbe {
    bool timerRunning = false;
    int timerPriority = 0;
    int timerStarts = 0;
    long frames = 0;         // frames presented
    long ticks = 0;          // timer ticks
    long raises = 0;         // raises of the X11 effect popup
    double lastRawDt = 0;    // seconds between the last two ticks
    long lastTickUs = 0;     // the GTK thread's time in the last tick, wall clock
    long lastTickCpuUs = 0;  // and CPU time
    long lastStartUs = 0;    // starting the last run of frames (the drawing threads), wall clock
    long lastStopUs = 0;     // ending it (joining them)
    void* fxWindow = nullptr;
    cairo_surface_t* fxImage = nullptr;  // the presented image, while frames run
    int fxAtX = 0, fxAtY = 0;
    long imagesReplaced = 0;  // images and contexts cairo left in error, replaced
    int uploadBuffers = 0;    // the effect popup's upload buffers on X11
    long uploadsBusy = 0;     // its paints that found every upload buffer still being read by the X server
    long framesDrawn = 0;     // frames the drawing threads finished, presented or not
    double cpuMs = 0;         // the CPU time they took, summed over the drawing threads
    FxFrame frame;            // the frame presented last
    // What the last frame queued for redraw in the effect popup (or damaged in the overlay): the tiles it may
    // have changed, the bounding box and the area of that region.
    FxTiles damageTiles;
    snapfx::PixelBox damage;
    long long damageArea = 0;
    struct Slot {
        void* window = nullptr;
        bool shown = false;
        int x = 0, y = 0, w = 0, h = 0;
        long paints = 0;
    } slots[2];
};
SnapFxProbe SnapFxProbeNow();
