// A premultiplied ARGB image shown at a screen rectangle above every window, through the layer shell of
// wlroots-style Wayland compositors, transparent to input. It speaks to the compositor on GDK's own Wayland
// connection with a private event queue, so GTK's event handling is never disturbed. GTK thread only.
#pragma once

#include <cstdint>
#include <memory>

struct wl_display;
struct wl_output;

// True when the compositor offers the layer shell, the compositor global and shared memory; looked up once.
bool LayerOverlayAvailable();

// A box of image pixels, x0 <= x < x1 and y0 <= y < y1.
struct OverlayBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class LayerOverlay {
  public:
    LayerOverlay();
    ~LayerOverlay();
    LayerOverlay(const LayerOverlay&) = delete;
    LayerOverlay& operator=(const LayerOverlay&) = delete;

    // Shows w x h pixels (rows `stride` bytes apart) with their top-left at screen point (x, y), clipped to the
    // monitor under the rectangle's centre. False when it cannot be shown; true also when nothing new could be
    // shown (off its monitor, or both buffers still held by the compositor). With `ink`, the image is
    // transparent outside that box: only what changed since the buffer's last frame is copied, and only what
    // changed since the last frame shown is damaged.
    bool Show(int x, int y, int w, int h, const uint8_t* argb, int stride, const OverlayBox* ink = nullptr);
    // Takes the overlay off the screen and releases its surface, buffers and mapping.
    void Hide();

    struct State;

  private:
    std::unique_ptr<State> s_;
};

// Where the overlay finds its display and monitors: GDK's in the program; a test's own compositor in tests.
struct LayerOverlaySeam {
    wl_display* (*display)() = nullptr;
    // The monitor at a screen point: its geometry and its output; false when there is none.
    bool (*monitorAt)(int x, int y, int& mx, int& my, int& mw, int& mh, wl_output*& output) = nullptr;
};
// Frames Show dropped because the compositor still held both buffers, over the process's life.
long LayerOverlaySkippedFrames();

// Tests only: replaces the seam before the first lookup.
void LayerOverlayUseSeam(const LayerOverlaySeam& seam);
