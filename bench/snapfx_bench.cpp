// Frame times of the snap effects on the real 1200 x 1200 image: clear, Update, Tick and flush at dt 1/60 from
// an approach through a click until the scene is idle, split by phase, in the dark and the light look, idle and
// with one busy thread per core, each beside this machine's floor (a frame that only clears and flushes).
// Then the one-time Attach, PaintGlow at three lengths and, where a display allows it, the X11 effect popup's
// paint and LayerOverlay::Show of whole frames at 60 Hz.
//   build/bench/snapfx_bench                                        (frames, Attach, PaintGlow)
//   tests/harness/run_desktop.sh --wm --composite -- build/bench/snapfx_bench --x11
//   tests/harness/run_desktop.sh --sway -- build/bench/snapfx_bench --wayland
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/cairo_canvas.h"
#include "platform/linux/layer_overlay.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/snapfx_host.h"
#include "snapfx/scene.h"
#include "snapfx/scene_state.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    std::vector<double> ms;
    void Print(const char* label) {
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        auto at = [&](double p) { return ms[static_cast<size_t>(p * static_cast<double>(ms.size() - 1) + 0.5)]; };
        std::printf("  %-14s frames %5zu  p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", label, ms.size(), at(0.5),
                    at(0.99), ms.back());
    }
};

const char* PhaseOf(const snapfx::SceneState& s) {
    if (s.snapping) return "click";
    if (s.FlashWindow()) return "flash window";
    if (s.impactOn && s.P < 0.95f) return "impact";
    if (s.impactOn || !s.sparks.empty()) return "burst";
    return "approach";
}

// BWC_BENCH_ANTIALIAS=fast|none tries cairo's cheaper antialiasing on the frame's context.
cairo_t* NewContext(cairo_surface_t* image) {
    cairo_t* cr = cairo_create(image);
    const char* aa = std::getenv("BWC_BENCH_ANTIALIAS");
    if (aa && std::strcmp(aa, "fast") == 0) cairo_set_antialias(cr, CAIRO_ANTIALIAS_FAST);
    if (aa && std::strcmp(aa, "none") == 0) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    return cr;
}

struct Board {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 1200);
    cairo_t* cr = NewContext(image);
    ~Board() {
        cairo_destroy(cr);
        cairo_surface_destroy(image);
    }
    void Clear() {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
    }
};

snapfx::Guide At(int gap) {
    snapfx::Guide g;
    g.valid = true, g.x = 640, g.y = 512, g.nx = 1, g.ny = 0, g.length = 300, g.gap = gap;
    return g;
}

// Passes every call on to the cairo canvas and adds up the time each kind of call takes.
class TimingCanvas : public snapfx::Canvas {
  public:
    explicit TimingCanvas(CairoCanvas& inner) : inner_(inner) {}
    std::map<std::string, std::pair<double, long>> spent;  // name -> (ms, calls)

    int AddSprite(int w, int h, const uint8_t* b) override { return inner_.AddSprite(w, h, b); }
    void Sprite(int id, const snapfx::Mat& m, float x0, float y0, float x1, float y1, snapfx::Col c, float a) override {
        Time("Sprite", [&] { inner_.Sprite(id, m, x0, y0, x1, y1, c, a); });
    }
    void Line(const snapfx::Mat& m, snapfx::Pt a, snapfx::Pt b, float w, snapfx::Col c, float al) override {
        Time("Line", [&] { inner_.Line(m, a, b, w, c, al); });
    }
    void Stroke(const snapfx::Mat& m, const snapfx::Pt* p, int n, float w, snapfx::Col c, float a) override {
        Time("Stroke", [&] { inner_.Stroke(m, p, n, w, c, a); });
    }
    void Fill(const snapfx::Mat& m, const snapfx::Pt* p, int n, snapfx::Col c, float a) override {
        Time("Fill", [&] { inner_.Fill(m, p, n, c, a); });
    }
    void FillEllipse(const snapfx::Mat& m, snapfx::Pt ce, float rx, float ry, snapfx::Col c, float a) override {
        Time("FillEllipse", [&] { inner_.FillEllipse(m, ce, rx, ry, c, a); });
    }
    void DashedCurve(const snapfx::Mat& m, snapfx::Pt p0, snapfx::Pt p1, snapfx::Pt p2, snapfx::Pt p3, float on,
                     float off, float o, float w, snapfx::Col c, float a) override {
        Time("DashedCurve", [&] { inner_.DashedCurve(m, p0, p1, p2, p3, on, off, o, w, c, a); });
    }
    void Curve(const snapfx::Mat& m, snapfx::Pt p0, snapfx::Pt k, snapfx::Pt p2, float w, snapfx::Col c,
               float a) override {
        Time("Curve", [&] { inner_.Curve(m, p0, k, p2, w, c, a); });
    }
    void SetAdditive(bool on) override { inner_.SetAdditive(on); }

  private:
    template <typename F>
    void Time(const char* name, F f) {
        auto t0 = Clock::now();
        f();
        auto& e = spent[name];
        e.first += Ms(Clock::now() - t0);
        ++e.second;
    }
    CairoCanvas& inner_;
};

// Where the time of the impact and flash-window frames goes, by kind of call.
void Breakdown(bool light) {
    Board board;
    CairoCanvas cairo;
    cairo.SetContext(board.cr);
    TimingCanvas canvas(cairo);
    snapfx::Scene scene;
    scene.Attach(canvas);
    scene.SetStyle(light ? 0x3366CC : 0x00FF88, light);
    long frames = 0;
    for (int n = 0; n < 3; ++n) {
        scene.Click(At(0), 0.1);
        scene.Update();
        for (int i = 0; i < 400 && scene.Busy(); ++i) {
            bool counted = scene.State().impactOn && scene.State().P < 1.55f;
            auto before = canvas.spent;
            board.Clear();
            scene.Tick(1.0f / 60, canvas, 40, -88);
            scene.Update();
            if (counted) {
                ++frames;
            } else {
                canvas.spent = before;
            }
        }
    }
    std::printf("impact and flash-window frames, %s look, per frame by kind of call (%ld frames):\n",
                light ? "light" : "dark", frames);
    for (const auto& [name, e] : canvas.spent) {
        std::printf("  %-12s %6.2f ms in %6.1f calls\n", name.c_str(), e.first / static_cast<double>(frames),
                    static_cast<double>(e.second) / static_cast<double>(frames));
    }
}

void RunFrames(bool light, int snaps) {
    Board board;
    CairoCanvas canvas;
    canvas.SetContext(board.cr);
    snapfx::Scene scene;
    scene.Attach(canvas);
    scene.SetStyle(light ? 0x3366CC : 0x00FF88, light);
    std::map<std::string, Figures> phases;
    Figures floor;
    const float dt = 1.0f / 60;
    auto frame = [&] {
        auto t0 = Clock::now();
        board.Clear();
        scene.Update();
        scene.Tick(dt, canvas, 40, -88);
        cairo_surface_flush(board.image);
        phases[PhaseOf(scene.State())].ms.push_back(Ms(Clock::now() - t0));
        auto f0 = Clock::now();
        board.Clear();
        cairo_surface_flush(board.image);
        floor.ms.push_back(Ms(Clock::now() - f0));
    };
    for (int n = 0; n < snaps; ++n) {
        for (int gap = 60; gap >= 0; gap -= 2) {
            scene.Approach(At(gap));
            frame();
        }
        scene.Click(At(0), 0.1);
        for (int i = 0; i < 400 && scene.Busy(); ++i) frame();
    }
    for (const char* p : {"approach", "click", "impact", "flash window", "burst"}) phases[p].Print(p);
    floor.Print("floor");
}

void WithLoad(bool on, const std::function<void()>& fn) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    if (on) {
        unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            busy.emplace_back([&] {
                volatile unsigned long x = 0;
                while (!stop.load(std::memory_order_relaxed)) x = x + 1;
            });
        }
    }
    fn();
    stop = true;
    for (auto& t : busy) t.join();
}

void Offscreen() {
    for (bool load : {false, true}) {
        for (bool light : {false, true}) {
            std::printf("frame time, %s look, %s:\n", light ? "light" : "dark",
                        load ? "one busy thread per core" : "idle");
            WithLoad(load, [&] { RunFrames(light, 5); });
        }
    }
    Breakdown(false);
    Breakdown(true);
    {
        Board board;
        CairoCanvas canvas;
        canvas.SetContext(board.cr);
        snapfx::Scene scene;
        auto t0 = Clock::now();
        scene.Attach(canvas);
        std::printf("Attach (33 masks): %.1f ms\n", Ms(Clock::now() - t0));
    }
    for (int length : {100, 1000, 4000}) {
        Figures f;
        for (int i = 0; i < 200; ++i) {
            auto t0 = Clock::now();
            cairo_surface_t* s = PaintGlow(length, true, 0x3366CC);
            f.ms.push_back(Ms(Clock::now() - t0));
            cairo_surface_destroy(s);
        }
        std::printf("PaintGlow %d px:\n", length);
        f.Print("paint");
    }
}

void Pump(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void X11Popup() {
    OsSnapFxStyle(0x00FF88, false);
    OsSnapFxApproach(nullptr, At(10));
    Pump(300);
    auto* win = static_cast<GtkWidget*>(SnapFxProbeNow().fxWindow);
    if (!win || !gtk_widget_get_window(win)) {
        std::fprintf(stderr, "no effect popup\n");
        return;
    }
    GdkWindow* gw = gtk_widget_get_window(win);
    Figures f;
    for (int i = 0; i < 300; ++i) {
        gdk_window_invalidate_rect(gw, nullptr, FALSE);
        auto t0 = Clock::now();
        // Deprecated, but the one way to run the draw handler now rather than at the next frame clock tick.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        gdk_window_process_updates(gw, FALSE);
#pragma GCC diagnostic pop
        gdk_display_sync(gdk_display_get_default());
        f.ms.push_back(Ms(Clock::now() - t0));
    }
    std::printf("X11 effect popup paint (1200 x 1200, under xcompmgr, synced):\n");
    f.Print("paint");
    OsSnapFxApproach(nullptr, snapfx::Guide{});
}

void Wayland() {
    if (!LayerOverlayAvailable()) {
        std::fprintf(stderr, "no layer shell\n");
        return;
    }
    Board board;
    CairoCanvas canvas;
    canvas.SetContext(board.cr);
    snapfx::Scene scene;
    scene.Attach(canvas);
    scene.Approach(At(10));
    LayerOverlay overlay;
    Figures f;
    long skippedBefore = LayerOverlaySkippedFrames();
    auto next = Clock::now();
    for (int i = 0; i < 300; ++i) {
        // GDK's main loop reads the socket, which is how the compositor's buffer releases reach the overlay.
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        board.Clear();
        scene.Update();
        scene.Tick(1.0f / 60, canvas, 40, -88);
        cairo_surface_flush(board.image);
        auto t0 = Clock::now();
        overlay.Show(40, -88, 1200, 1200, cairo_image_surface_get_data(board.image),
                     cairo_image_surface_get_stride(board.image));
        f.ms.push_back(Ms(Clock::now() - t0));
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    std::printf("LayerOverlay::Show of a 1200 x 1200 frame on sway at 60 Hz (visible part 1200 x 1112):\n");
    f.Print("show");
    std::printf("  frames skipped (both buffers held): %ld of 300\n", LayerOverlaySkippedFrames() - skippedBefore);
}

}  // namespace

int main(int argc, char** argv) {
    bool x11 = argc > 1 && std::strcmp(argv[1], "--x11") == 0;
    bool wayland = argc > 1 && std::strcmp(argv[1], "--wayland") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--breakdown") == 0) {
        Breakdown(false);
        Breakdown(true);
        return 0;
    }
    if (!x11 && !wayland) {
        Offscreen();
        return 0;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    if (x11) X11Popup();
    if (wayland) Wayland();
    return 0;
}
