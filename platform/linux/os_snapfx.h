// The snap visuals of the platform API: glow strips along contact lines and the effect scene fed by the
// snapping code. Windows are GTK windows passed untyped; every call runs on the GTK thread.
#pragma once

#include <cstdint>

#include "snapfx/scene.h"

// Shows `count` (0 to 2) strips along one-pixel contact lines, four ints each (left, top, right, bottom in
// screen pixels), in the 24-bit colour; strips beyond `count` are hidden. `owner` anchors them where strips
// are placed relative to a window.
void OsShowSnapGlow(void* owner, int count, const int* rects, const bool* vertical, uint32_t rgb);
// True where strips and effects can only be placed relative to an owner window.
bool OsGlowRelativeToWindow();
// True when effects can be shown (on X11 only with a compositing manager).
bool OsSnapFxAvailable();
void OsSnapFxStyle(uint32_t rgb, bool light);
void OsSnapFxApproach(void* owner, const snapfx::Guide& guide);
void OsSnapFxClick(void* owner, const snapfx::Guide& guide, double seconds);
// Ends the effect frames now and joins their drawing threads, as at shutdown; the next approach or click
// starts them again.
void OsSnapFxStop();
