// The snap effect frames, drawn away from the GTK thread. When the GTK thread asks for a frame, a drawing thread
// ("BWC snapfx") runs the scene's Update and Tick on a call list, draws the list on a free image of three,
// helped by up to three threads ("BWC snapfx 1".."3") that draw contiguous parts of it on layers of their own
// (a part a helper has not drawn in time the drawing thread draws itself), and publishes the image as the
// newest finished frame; the GTK thread takes the newest one when it presents.
// Created when the effect frames start; destroying it stops every thread and joins the drawing thread.
//
// Rejected: drawing on the GTK thread (20-50 ms a frame kept every window of the process waiting), and
// horizontal bands per thread (every band redoes the stroking of every path).
#pragma once

#include <cairo.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/cairo_canvas.h"
#include "snapfx/call_list.h"
#include "snapfx/scene.h"

// Which tiles of the 1200 x 1200 image may hold ink: a grid of 16 x 16 tiles of 75 pixels. Sparks flung far
// make a frame's ink box nearly the whole image while they ink a few tiles of it.
struct FxTiles {
    static constexpr int kTile = 75, kGrid = 16;
    uint64_t bits[4] = {};

    // Marks every tile the box (in image pixels) touches.
    void Mark(const snapfx::PixelBox& box);
    bool Has(int column, int row) const {
        int i = row * kGrid + column;
        return (bits[i / 64] >> (i % 64)) & 1;
    }
    bool Empty() const { return !(bits[0] | bits[1] | bits[2] | bits[3]); }
    FxTiles operator|(const FxTiles& o) const {
        FxTiles t;
        for (int i = 0; i < 4; ++i) t.bits[i] = bits[i] | o.bits[i];
        return t;
    }
    bool operator==(const FxTiles&) const = default;
    // Calls f(x, y, width, height) for each run of marked tiles along a row, in image pixels.
    template <typename F>
    void ForEachRun(F f) const {
        for (int row = 0; row < kGrid; ++row) {
            for (int col = 0; col < kGrid;) {
                if (!Has(col, row)) {
                    ++col;
                    continue;
                }
                int end = col;
                while (end < kGrid && Has(end, row)) ++end;
                f(col * kTile, row * kTile, (end - col) * kTile, kTile);
                col = end;
            }
        }
    }
};

// One finished frame as the GTK thread learns it.
struct FxFrame {
    uint64_t number = 0;    // 1, 2, ... in the order the frames were finished
    uint64_t inputSeq = 0;  // the input sequence its request carried
    bool busy = false;      // false: the scene was idle at this frame's Update and the image is empty
    bool snapping = false;
    bool clickStarted = false;  // a click started since the last frame the GTK thread took
    int originX = 0, originY = 0;
    snapfx::PixelBox ink;  // the image is transparent outside this box
    FxTiles tiles;         // and outside these tiles
    // The scene as this frame drew it, for tests and benchmarks.
    float T = 0, P = 99, F = 0;
    bool approachOn = false, clicking = false, impactOn = false, flashWindow = false;
    // CPU time of the frame, summed over the threads that drew it (a helper that reported after its frame was
    // finished without it counts in the next frame).
    double cpuMs = 0;
    double wallMs = 0;  // from the drawing thread taking the request to the frame being published
    int parts = 1;      // parts the frame was drawn in
    int takenOver = 0;  // parts given to a helper that the drawing thread drew itself, the helper being late
    // Where the wall time went: the scene's Update and Tick (its own arithmetic, recorded on the call list),
    // each thread's drawing of its part (0: the drawing thread), the drawing thread's wait for the helpers
    // after its own part, and the compositing of the layers with the other parts drawn in their turn.
    double sceneMs = 0, partMs[4] = {}, waitMs = 0, composeMs = 0;
};

// How the frames are drawn. The defaults are the program's: cairo's fast antialiasing (4 x 4 samples a pixel
// instead of 256 x 15) and bevel joins on dense polylines cost a quarter less and draw what side-by-side
// screenshots cannot tell apart from the default antialiasing and round joins.
struct FxRenderOptions {
    int threads = 1;  // drawing threads in all, 1 to 4
    bool fastAntialias = true;
    bool bevelDenseJoins = true;
    int niceness = 19;       // of the helpers (see fx_renderer.cpp)
    int drawerNiceness = 0;  // of the drawing thread
    // For tests, to play a helper the machine gives no CPU: called by a helper, holding no lock, when it has a
    // job to claim (false) and when it has claimed it (true). A helper held here may outlive the renderer, so
    // the function owns what it uses.
    std::function<void(bool claimed)> helperPause;
};

// Sets a canvas and its context up to draw as the renderer does with `options`.
void FxPrepareCanvas(CairoCanvas& canvas, cairo_t* cr, const FxRenderOptions& options);

class FxRenderer {
  public:
    static constexpr int kSize = 1200;

    // `scene` and `calls` belong to the renderer's threads until it is destroyed: nothing else may use the
    // scene's frame operations or the list meanwhile (the scene's inputs stay open to every thread). The list
    // is attached to the scene when it has no masks yet. `startUs`: the monotonic time the first frame's step
    // is measured from.
    FxRenderer(snapfx::Scene& scene, snapfx::CallList& calls, const FxRenderOptions& options, int64_t startUs);
    // Stops the threads and joins the drawing thread, which returns once it has seen the stop. The helpers are
    // not waited for (on a saturated machine one at niceness 19 may wait for CPU for seconds, in the middle of a
    // part or just to return): each ends on its own, sharing what it still touches.
    ~FxRenderer();
    FxRenderer(const FxRenderer&) = delete;
    FxRenderer& operator=(const FxRenderer&) = delete;

    // Threads for this process: one per core it may run on, at most four.
    static int DefaultThreads();

    // GTK thread. Asks for the frame at monotonic time nowUs; a request the drawing thread has not taken yet is
    // replaced. The canvas origin is kept at or right of minX and at or below minY when `clamp` is set.
    void Request(int64_t nowUs, uint64_t inputSeq, bool clamp = false, int minX = 0, int minY = 0);
    // GTK thread. Makes the newest finished frame the presented one; false when none finished since the last
    // call. The presented image stays untouched until the next call that returns true.
    bool TakeNewest();
    const FxFrame& Presented() const { return presented_; }
    cairo_surface_t* PresentedImage() const { return presentedImage_; }

    // Asks every thread to end, without waiting: they finish the frame under way, release the scene, free their
    // images and layers and return. Nothing of the renderer may be used afterwards but the three calls below
    // and its destruction.
    void Stop();
    // After Stop: whether the threads have left the scene and the list for good (the drawing thread only frees
    // memory after that), so that another thread, or the next renderer, may use them; WaitReleased waits for it.
    // That is as soon as the drawing thread has seen the stop: a helper never reads either (a helper still
    // drawing a part reads copies the renderer's shared state holds).
    bool Released() const;
    void WaitReleased();
    // After Stop: true once the drawing thread has returned, so that destroying the renderer does not wait.
    bool Ended() const;

    // For tests: waits until every request so far has been drawn (false after `timeoutMs`).
    bool WaitDrawn(int timeoutMs);
    // Images and layers replaced because cairo left them in error; requests replaced before they were drawn.
    long Replaced() const;
    long Superseded() const;
    // Frames drawn so far (presented or not) and the CPU time they took, summed over the drawing threads.
    void Totals(long& frames, double& cpuMs) const;

    struct Impl;

  private:
    // Shared with the helpers, so that one still to end after the renderer is gone has what it touches.
    std::shared_ptr<Impl> impl_;
    FxFrame presented_;
    cairo_surface_t* presentedImage_ = nullptr;
};
