// Figures of the snap effects, from an approach through a click until the scene is idle, split by phase, in the
// dark and the light look, idle and with one busy thread per core this process may run on, each beside this
// machine's floor measured in the same run (a frame that only clears and flushes the 1200 x 1200 image).
//
// Offscreen (no display): per frame, wall time and CPU time summed over the drawing threads (at niceness 0), for
//   "today"       the frame drawn in one go by the calling thread, cairo's default antialiasing, round joins
//                 (what the GTK thread did before the drawing threads);
//   "1 thread"    the renderer with one drawing thread, bevel joins on dense polylines;
//   "+fast aa"    the same with cairo's fast antialiasing;
//   "N threads"   the renderer with its threads for this process (contiguous parts on layers), with and
//                 without fast antialiasing.
// With --threads: wall and CPU time of the impact and flash-window frames by number of drawing threads.
// Then what fast antialiasing and bevel joins each save on the very same calls (--savings: only that), where
// the time of the impact and flash-window frames goes by kind of call, the one-time Attach and PaintGlow at
// three lengths.
//
// With --release: the time from stopping the renderer to its release of the scene, at the end of a snap and in
// the middle of its impact (a drop), the renderer driven as the effect host drives it, with the program's
// niceness (BWC_BENCH_SNAPS=20 for 20 snaps).
// --x11 (an X display with a compositing manager): the real effect host playing snaps. Per effect frame the
// GTK thread's time (the timer tick that presents and asks, plus the popup's paint of the queued region) by
// phase, the paints that took page faults beside the others, the page faults a paint in the process's first snap
// and in the later ones, the frames presented per second during the impact
// and the flash window, and how many frames had a late helper's part drawn by the drawing thread.
// --wayland (sway): LayerOverlay::Show of whole frames at 60 Hz, with and without the ink box.
//
//   build/bench/snapfx_bench
//   BWC_BENCH_SNAPS=20 taskset -c 2,3 build/bench/snapfx_bench --release
//   tests/harness/run_desktop.sh --wm --composite -- build/bench/snapfx_bench --x11
//   tests/harness/run_desktop.sh --sway -- build/bench/snapfx_bench --wayland
//   taskset -c 0-3 ...   (pinned to four cores: the load then has four busy threads)
#include <gtk/gtk.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_load.h"
#include "platform/linux/cairo_canvas.h"
#include "platform/linux/fx_renderer.h"
#include "platform/linux/layer_overlay.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/snapfx_host.h"
#include "snapfx/call_list.h"
#include "snapfx/scene.h"
#include "snapfx/scene_state.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int Cores() { return static_cast<int>(bench::AffinityCores()); }

double LoadAverage() {
    double avg[1] = {0};
    return getloadavg(avg, 1) == 1 ? avg[0] : -1;
}

struct Figures {
    std::vector<double> v;
    double At(double p) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
    }
};

const char* const kPhases[] = {"approach", "click", "impact", "flash window", "burst"};

const char* PhaseOf(const FxFrame& f) {
    if (f.clicking) return "click";
    if (f.flashWindow) return "flash window";
    if (f.impactOn && f.P < 0.95f) return "impact";
    if (f.impactOn || !f.approachOn) return "burst";
    return "approach";
}

const char* PhaseOf(const snapfx::SceneState& s) {
    FxFrame f;
    f.clicking = s.snapping;
    f.flashWindow = s.FlashWindow();
    f.impactOn = s.impactOn;
    f.P = s.P;
    f.approachOn = s.approachOn;
    return PhaseOf(f);
}

snapfx::Guide At(int gap) {
    snapfx::Guide g;
    g.valid = true, g.x = 640, g.y = 512, g.nx = 1, g.ny = 0, g.length = 300, g.gap = gap;
    return g;
}

struct Board {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 1200);
    cairo_t* cr = cairo_create(image);
    ~Board() {
        cairo_destroy(cr);
        cairo_surface_destroy(image);
    }
    void Clear() {
        // cairo skips clearing a surface it knows is clear: the floor must do the work a frame's clear does.
        cairo_surface_mark_dirty(image);
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
    }
};

void WithLoad(bool on, const std::function<void()>& fn) {
    std::unique_ptr<bench::BusyLoad> load;
    if (on) load = std::make_unique<bench::BusyLoad>();
    fn();
}

// ---------------------------------------------------------------- offscreen

struct PhaseFigures {
    std::map<std::string, Figures> wall, cpu;
    // Impact and flash-window frames: ms summed of the scene, of each thread's part, of the wait and the composite.
    double scene = 0, part[4] = {}, wait = 0, compose = 0;
    long split = 0;
};

// One snap: an approach closing in at one step a frame, the click, then frames until the scene is idle;
// `frame` draws one 60 Hz frame and returns false once the scene was idle.
void PlaySnap(snapfx::Scene& scene, const std::function<bool()>& frame) {
    for (int gap = 60; gap >= 0; gap -= 2) {
        scene.Approach(At(gap));
        frame();
    }
    scene.Approach(snapfx::Guide{});
    scene.Click(At(0), 0.1);
    for (int i = 0; i < 400 && frame(); ++i) {
    }
}

// A way of drawing the frames, with its own scene.
struct Variant {
    std::string name;
    snapfx::Scene scene;
    PhaseFigures figures;
    std::function<bool()> frame;
};

// The frame drawn in one go on the calling thread, as the GTK thread drew it before the drawing threads.
std::unique_ptr<Variant> Today(bool light, Figures& floor) {
    auto v = std::make_unique<Variant>();
    v->name = "today";
    auto board = std::make_shared<Board>();
    auto canvas = std::make_shared<CairoCanvas>();
    canvas->SetContext(board->cr);
    v->scene.Attach(*canvas);
    v->scene.SetStyle(light ? 0x3366CC : 0x00FF88, light);
    Variant* self = v.get();
    v->frame = [self, board, canvas, &floor] {
        snapfx::Scene& scene = self->scene;
        auto t0 = Clock::now();
        double c0 = ThreadCpuMs();
        board->Clear();
        scene.Update();
        if (!scene.Busy()) return false;
        scene.Tick(1.0f / 60, *canvas, 40, -88);
        cairo_surface_flush(board->image);
        const char* phase = PhaseOf(scene.State());
        self->figures.wall[phase].v.push_back(Ms(Clock::now() - t0));
        self->figures.cpu[phase].v.push_back(ThreadCpuMs() - c0);
        auto f0 = Clock::now();
        board->Clear();
        cairo_surface_flush(board->image);
        floor.v.push_back(Ms(Clock::now() - f0));
        return true;
    };
    return v;
}

std::unique_ptr<Variant> Rendered(const std::string& name, bool light, const FxRenderOptions& options) {
    auto v = std::make_unique<Variant>();
    v->name = name;
    v->scene.SetStyle(light ? 0x3366CC : 0x00FF88, light);
    auto calls = std::make_shared<snapfx::CallList>();
    auto now = std::make_shared<int64_t>(1000000);
    auto renderer = std::make_shared<FxRenderer>(v->scene, *calls, options, *now);
    Variant* self = v.get();
    v->frame = [self, calls, now, renderer] {
        PhaseFigures& out = self->figures;
        *now += 16667;
        renderer->Request(*now, 0);
        renderer->WaitDrawn(60000);
        renderer->TakeNewest();
        const FxFrame& f = renderer->Presented();
        if (!f.busy) return false;
        out.wall[PhaseOf(f)].v.push_back(f.wallMs);
        out.cpu[PhaseOf(f)].v.push_back(f.cpuMs);
        if (f.impactOn && f.P < 1.55f) {
            ++out.split;
            out.scene += f.sceneMs;
            for (int i = 0; i < 4; ++i) out.part[i] += f.partMs[i];
            out.wait += f.waitMs;
            out.compose += f.composeMs;
        }
        return true;
    };
    return v;
}

void PrintRow(const char* variant, PhaseFigures& f) {
    for (const char* phase : kPhases) {
        Figures& w = f.wall[phase];
        Figures& c = f.cpu[phase];
        if (w.v.empty()) continue;
        std::printf("  %-22s %-12s %5zu frames  wall p50 %6.2f p99 %6.2f ms   cpu p50 %6.2f p99 %6.2f ms\n", variant,
                    phase, w.v.size(), w.At(0.5), w.At(0.99), c.At(0.5), c.At(0.99));
    }
}

void PrintSpent(const Variant& v) {
    const PhaseFigures& f = v.figures;
    if (!f.split) return;
    double n = static_cast<double>(f.split);
    std::printf(
        "  %-22s impact and flash window, mean ms: scene %.2f, parts %.2f %.2f %.2f %.2f, wait %.2f, "
        "composite %.2f\n",
        v.name.c_str(), f.scene / n, f.part[0] / n, f.part[1] / n, f.part[2] / n, f.part[3] / n, f.wait / n,
        f.compose / n);
}

// The variants take their snaps in turn, so that a machine whose load changes meanwhile weighs on all alike.
void Offscreen(int snaps) {
    const int threads = FxRenderer::DefaultThreads();
    const std::string many = std::to_string(threads) + " threads";
    for (bool load : {false, true}) {
        for (bool light : {false, true}) {
            std::printf("frame time, %s look, %s (%d cores, load average %.1f):\n", light ? "light" : "dark",
                        load ? "one busy thread per core" : "idle", Cores(), LoadAverage());
            WithLoad(load, [&] {
                Figures floor;
                // The cost of drawing, compared at the niceness today's drawing had on the calling thread; what
                // the program's niceness does on a busy machine is measured by --x11.
                FxRenderOptions fast;
                fast.niceness = 0;
                FxRenderOptions plain = fast;
                plain.fastAntialias = false;
                std::vector<std::unique_ptr<Variant>> variants;
                variants.push_back(Today(light, floor));
                plain.threads = fast.threads = 1;
                variants.push_back(Rendered("1 thread", light, plain));
                variants.push_back(Rendered("1 thread +fast aa", light, fast));
                plain.threads = fast.threads = threads;
                variants.push_back(Rendered(many, light, plain));
                variants.push_back(Rendered(many + " +fast aa", light, fast));
                for (int n = 0; n < snaps; ++n) {
                    for (auto& v : variants) PlaySnap(v->scene, v->frame);
                }
                std::printf("  %-22s %-12s %5zu frames  wall p50 %6.2f p99 %6.2f ms\n", "floor (clear + flush)", "",
                            floor.v.size(), floor.At(0.5), floor.At(0.99));
                for (auto& v : variants) PrintRow(v->name.c_str(), v->figures);
                for (auto& v : variants) PrintSpent(*v);
            });
        }
    }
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

// Where the time of the impact and flash-window frames goes, by kind of call, drawn in one go as today.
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

// Wall and CPU time per frame by number of drawing threads (fast antialiasing), idle, beside today's drawing.
void ThreadSweep(int snaps) {
    for (bool light : {false, true}) {
        std::printf("frame time by drawing threads, %s look, idle (%d cores, load average %.1f):\n",
                    light ? "light" : "dark", Cores(), LoadAverage());
        Figures floor;
        std::vector<std::unique_ptr<Variant>> variants;
        variants.push_back(Today(light, floor));
        for (int n = 1; n <= 4; ++n) {
            FxRenderOptions o;
            o.niceness = 0;
            o.threads = n;
            variants.push_back(Rendered(std::to_string(n) + " threads +fast aa", light, o));
        }
        for (int k = 0; k < snaps; ++k) {
            for (auto& v : variants) PlaySnap(v->scene, v->frame);
        }
        std::printf("  %-22s %-12s %5zu frames  wall p50 %6.2f p99 %6.2f ms\n", "floor (clear + flush)", "",
                    floor.v.size(), floor.At(0.5), floor.At(0.99));
        for (auto& v : variants) {
            for (const char* phase : {"impact", "flash window"}) {
                Figures& w = v->figures.wall[phase];
                Figures& c = v->figures.cpu[phase];
                std::printf("  %-22s %-12s %5zu frames  wall p50 %6.2f p99 %6.2f ms   cpu p50 %6.2f p99 %6.2f ms\n",
                            v->name.c_str(), phase, w.v.size(), w.At(0.5), w.At(0.99), c.At(0.5), c.At(0.99));
            }
        }
    }
}

// What each cheaper way of rasterizing saves: every impact and flash-window frame of a few snaps is recorded once
// and replayed with each setting in turn on the calling thread, so that all settings draw the very same calls
// under the same load; CPU time per frame, mean and p50.
void Savings(bool light, int snaps) {
    struct Setting {
        const char* name;
        bool fast, bevel;
        Figures cpu;
        double sum = 0;
    };
    Setting settings[] = {{"default aa, round joins (today)", false, false, {}},
                          {"default aa, bevel joins", false, true, {}},
                          {"fast aa, round joins", true, false, {}},
                          {"fast aa, bevel joins (program)", true, true, {}}};
    snapfx::Scene scene;
    snapfx::CallList calls;
    scene.Attach(calls);
    scene.SetStyle(light ? 0x3366CC : 0x00FF88, light);
    Board board;
    CairoCanvas canvas;
    calls.AddMasksTo(canvas);
    long frames = 0;
    for (int n = 0; n < snaps; ++n) {
        scene.Click(At(0), 0.1);
        for (int i = 0; i < 400; ++i) {
            calls.Clear();
            scene.Update();
            if (!scene.Busy()) break;
            scene.Tick(1.0f / 60, calls, 40, -88);
            if (!(scene.State().impactOn && scene.State().P < 1.55f)) continue;
            ++frames;
            for (Setting& st : settings) {
                FxRenderOptions o;
                o.fastAntialias = st.fast;
                o.bevelDenseJoins = st.bevel;
                board.Clear();
                FxPrepareCanvas(canvas, board.cr, o);
                double c0 = ThreadCpuMs();
                calls.Replay(canvas, 0, calls.Calls().size());
                cairo_surface_flush(board.image);
                double ms = ThreadCpuMs() - c0;
                st.cpu.v.push_back(ms);
                st.sum += ms;
            }
        }
    }
    std::printf(
        "rasterizing the same impact and flash-window calls, %s look, one thread, CPU per frame (%ld frames, "
        "load average %.1f):\n",
        light ? "light" : "dark", frames, LoadAverage());
    const double base = settings[0].sum / static_cast<double>(frames);
    for (Setting& st : settings) {
        double mean = st.sum / static_cast<double>(frames);
        std::printf("  %-34s mean %6.2f ms  p50 %6.2f ms  (%+.1f %%)\n", st.name, mean, st.cpu.At(0.5),
                    (mean / base - 1) * 100);
    }
}

void OneTime() {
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
            f.v.push_back(Ms(Clock::now() - t0));
            cairo_surface_destroy(s);
        }
        std::printf("PaintGlow %d px: p50 %.3f ms p99 %.3f ms\n", length, f.At(0.5), f.At(0.99));
    }
}

// ---------------------------------------------------------------- the scene released at the end of a snap

// The renderer driven as the effect host drives it, with the program's options (helpers at niceness 19): a
// request every 16 ms, the newest frame taken at each tick, and the stop as soon as a frame shows the scene
// idle. The next snap's effect starts only once the stopped renderer has released the scene, so the time from
// the stop to the release is how long a snap made then shows no effect. Stopped renderers end on their own and
// are destroyed once their drawing thread has returned, as the host does. With `inImpact` the run is stopped in
// the middle of the impact instead, as when the scene is dropped, while its frames are drawn in parts.
void ReleaseRow(bool light, bool inImpact, int snaps, Figures& released, Figures& floor) {
    snapfx::Scene scene;
    snapfx::CallList calls;
    scene.SetStyle(light ? 0x3366CC : 0x00FF88, light);
    FxRenderOptions options;
    options.threads = FxRenderer::DefaultThreads();
    Board board;
    std::vector<std::unique_ptr<FxRenderer>> retired;
    for (int n = 0; n < snaps; ++n) {
        std::erase_if(retired, [](const std::unique_ptr<FxRenderer>& r) { return r->Ended(); });
        auto next = Clock::now();
        int64_t now = static_cast<int64_t>(g_get_monotonic_time());
        auto renderer = std::make_unique<FxRenderer>(scene, calls, options, now);
        uint64_t seq = 0;
        int approaches = 0;
        bool clicked = false;
        for (int i = 0; i < 2000; ++i) {
            next += std::chrono::microseconds(16000);
            std::this_thread::sleep_until(next);
            now = static_cast<int64_t>(g_get_monotonic_time());
            if (approaches <= 30) {
                scene.Approach(At(60 - 2 * approaches++));
                ++seq;
            } else if (!clicked) {
                scene.Approach(snapfx::Guide{});
                scene.Click(At(0), 0.1);
                ++seq;
                clicked = true;
            }
            const bool fresh = renderer->TakeNewest();
            const FxFrame& f = renderer->Presented();
            if (fresh && !f.busy && f.inputSeq == seq) break;
            if (inImpact && fresh && f.impactOn && f.P >= 0.5f) break;
            renderer->Request(now, seq);
            auto f0 = Clock::now();
            board.Clear();
            cairo_surface_flush(board.image);
            floor.v.push_back(Ms(Clock::now() - f0));
        }
        auto t0 = Clock::now();
        renderer->Stop();
        renderer->WaitReleased();
        released.v.push_back(Ms(Clock::now() - t0));
        retired.push_back(std::move(renderer));
        if (inImpact) {
            scene.Drop();  // the scene is this thread's again
            scene.Approach(snapfx::Guide{});
        }
    }
}

void Release(int snaps) {
    for (bool inImpact : {false, true}) {
        for (bool load : {false, true}) {
            for (bool light : {false, true}) {
                Figures released, floor;
                double avg = 0;
                WithLoad(load, [&] {
                    ReleaseRow(light, inImpact, snaps, released, floor);
                    avg = LoadAverage();
                });
                std::printf(
                    "stop %s to released, %s look, %s (%d cores, %d drawing threads, helpers at niceness 19, load "
                    "average %.1f): %zu snaps p50 %7.2f p99 %7.2f max %7.2f ms   floor (clear + flush) p50 %5.2f "
                    "p99 %5.2f ms\n",
                    inImpact ? "in the impact" : "at the scene's end", light ? "light" : "dark",
                    load ? "one busy thread per core" : "idle", Cores(), FxRenderer::DefaultThreads(), avg,
                    released.v.size(), released.At(0.5), released.At(0.99), released.At(1), floor.At(0.5),
                    floor.At(0.99));
            }
        }
    }
}

// ---------------------------------------------------------------- the effect host on X11

void Dispatch() {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

struct HostFigures {
    // Per effect frame presented: the tick that presented it plus the popup's paint that followed, wall and CPU.
    std::map<std::string, Figures> frameWall, frameCpu, paintWall;
    Figures tickWall, tickCpu;  // every tick, presenting or not
    Figures startMs, stopMs;    // starting and ending a run of frames
    Figures floor;
    long presented = 0;     // impact and flash-window frames presented
    long takenOver = 0, framesSeen = 0;  // presented frames with a late helper's part drawn by the drawing thread
    Figures faultingPaintCpu, otherPaintCpu;  // paints with at least kFaulting page faults, and the others
    // Page faults a paint, in the process's first snap (the toolkit maps its upload memory then) and the others.
    Figures firstSnapFaults, paintFaults;
    // Each snap after the process's first: its paints with kFaulting page faults or more, and with any.
    Figures faultingPerSnap, anyFaultPerSnap;
    double presentedS = 0;  // over this many seconds
    long uploadsBusy = 0;   // paints that found every upload buffer still read by the X server
    long drawn = 0;
    double cpuMs = 0;
};

constexpr long kFaulting = 50;

// The popup's paint of its queued region, timed from its frame clock's before-paint to after-paint,
gint64 g_PaintStart = 0;
double g_PaintCpuStart = 0;
double g_PaintMs = -1, g_PaintCpuMs = -1;
// and the page faults it took (upload memory that cairo mapped afresh).
long g_PaintFaultsStart = 0, g_PaintFaults = 0;

bool g_FirstSnap = true;

long ThreadFaults() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_minflt + ru.ru_majflt;
}

void WatchPaint(GtkWidget* popup) {
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(popup));
    g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                         g_PaintStart = g_get_monotonic_time();
                         g_PaintCpuStart = ThreadCpuMs();
                         g_PaintFaultsStart = ThreadFaults();
                     }),
                     nullptr);
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                         if (!g_PaintStart) return;
                         g_PaintMs = static_cast<double>(g_get_monotonic_time() - g_PaintStart) / 1e3;
                         g_PaintCpuMs = ThreadCpuMs() - g_PaintCpuStart;
                         g_PaintFaults = ThreadFaults() - g_PaintFaultsStart;
                         g_PaintStart = 0;
                     }),
                     nullptr);
}

HostFigures HostSnaps(bool light, int snaps) {
    HostFigures out;
    OsSnapFxStyle(light ? 0x3366CC : 0x00FF88, light);
    Board board;
    static bool watched = false;
    SnapFxProbe start = SnapFxProbeNow();
    struct Pending {
        bool on = false;
        std::string phase;
        double wall = 0, cpu = 0;
    } pending;
    long faultingThisSnap = 0, anyFaultThisSnap = 0;
    auto settle = [&](double paintWall, double paintCpu) {
        if (!pending.on) return;
        if (paintWall > 0) {
            faultingThisSnap += g_PaintFaults >= kFaulting;
            anyFaultThisSnap += g_PaintFaults > 0;
            (g_PaintFaults >= kFaulting ? out.faultingPaintCpu : out.otherPaintCpu).v.push_back(paintCpu);
            (g_FirstSnap ? out.firstSnapFaults : out.paintFaults).v.push_back(static_cast<double>(g_PaintFaults));
        }
        out.frameWall[pending.phase].v.push_back(pending.wall + paintWall);
        out.frameCpu[pending.phase].v.push_back(pending.cpu + paintCpu);
        if (paintWall > 0) out.paintWall[pending.phase].v.push_back(paintWall);
        pending.on = false;
    };
    for (int n = 0; n < snaps; ++n) {
        auto next = Clock::now();
        SnapFxProbe last = SnapFxProbeNow();
        Clock::time_point first{}, latest{};
        long counted = 0;
        bool clicked = false;
        int approaches = 0;
        auto end = Clock::now() + std::chrono::seconds(30);
        while ((!clicked || SnapFxProbeNow().timerRunning) && Clock::now() < end) {
            // An approach closing in at one step a frame, then the click.
            if (!clicked && Clock::now() >= next) {
                if (approaches <= 30) {
                    OsSnapFxApproach(nullptr, At(60 - 2 * approaches++));
                    next += std::chrono::microseconds(16667);
                } else {
                    OsSnapFxClick(nullptr, At(0), 0.1);
                    OsSnapFxApproach(nullptr, snapfx::Guide{});
                    clicked = true;
                }
                if (approaches == 1) {
                    out.startMs.v.push_back(static_cast<double>(SnapFxProbeNow().lastStartUs) / 1e3);
                }
            }
            g_PaintMs = g_PaintCpuMs = -1;
            Dispatch();
            SnapFxProbe p = SnapFxProbeNow();
            if (!watched && p.fxWindow && gtk_widget_get_realized(GTK_WIDGET(p.fxWindow))) {
                WatchPaint(GTK_WIDGET(p.fxWindow));
                watched = true;
            }
            if (g_PaintMs >= 0) settle(g_PaintMs, g_PaintCpuMs);
            if (p.ticks != last.ticks) {
                settle(0, 0);  // the last frame presented was not painted before this tick
                out.tickWall.v.push_back(static_cast<double>(p.lastTickUs) / 1e3);
                out.tickCpu.v.push_back(static_cast<double>(p.lastTickCpuUs) / 1e3);
                if (p.frames != last.frames) {
                    ++out.framesSeen;
                    out.takenOver += p.frame.takenOver > 0;
                    pending = {true, PhaseOf(p.frame), static_cast<double>(p.lastTickUs) / 1e3,
                               static_cast<double>(p.lastTickCpuUs) / 1e3};
                    if (p.frame.impactOn && p.frame.P < 1.55f) {
                        latest = Clock::now();
                        if (!counted++) first = latest;
                    }
                }
                auto f0 = Clock::now();
                board.Clear();
                cairo_surface_flush(board.image);
                out.floor.v.push_back(Ms(Clock::now() - f0));
            }
            last = p;
        }
        settle(0, 0);
        if (!g_FirstSnap) {
            out.faultingPerSnap.v.push_back(static_cast<double>(faultingThisSnap));
            out.anyFaultPerSnap.v.push_back(static_cast<double>(anyFaultThisSnap));
        }
        faultingThisSnap = anyFaultThisSnap = 0;
        g_FirstSnap = false;
        out.stopMs.v.push_back(static_cast<double>(SnapFxProbeNow().lastStopUs) / 1e3);
        if (counted > 1) {
            out.presented += counted - 1;
            out.presentedS += std::chrono::duration<double>(latest - first).count();
        }
    }
    SnapFxProbe stop = SnapFxProbeNow();
    out.uploadsBusy = stop.uploadsBusy - start.uploadsBusy;
    out.drawn = stop.framesDrawn - start.framesDrawn;
    out.cpuMs = stop.cpuMs - start.cpuMs;
    return out;
}

void X11Host(int snaps) {
    if (!OsSnapFxAvailable()) {
        std::fprintf(stderr, "no compositing manager: no effects\n");
        return;
    }
    for (bool load : {false, true}) {
        for (bool light : {false, true}) {
            std::printf("effect host on X11, %s look, %s (%d cores, %d drawing threads, load average %.1f):\n",
                        light ? "light" : "dark", load ? "one busy thread per core" : "idle", Cores(),
                        FxRenderer::DefaultThreads(), LoadAverage());
            HostFigures f;
            WithLoad(load, [&] { f = HostSnaps(light, snaps); });
            std::printf("  %-30s %5zu        p50 %6.2f ms  p99 %6.2f ms\n", "floor (clear + flush)", f.floor.v.size(),
                        f.floor.At(0.5), f.floor.At(0.99));
            std::printf("  %-30s %5zu ticks  wall p50 %6.2f p99 %6.2f ms   cpu p50 %6.2f p99 %6.2f ms\n",
                        "GTK thread, every tick", f.tickWall.v.size(), f.tickWall.At(0.5), f.tickWall.At(0.99),
                        f.tickCpu.At(0.5), f.tickCpu.At(0.99));
            for (const char* phase : kPhases) {
                Figures& w = f.frameWall[phase];
                if (w.v.empty()) continue;
                std::printf(
                    "  GTK thread a frame, %-10s %5zu frames wall p50 %6.2f p99 %6.2f ms   cpu p50 %6.2f p99 "
                    "%6.2f ms   (paint wall p50 %5.2f p99 %5.2f)\n",
                    phase, w.v.size(), w.At(0.5), w.At(0.99), f.frameCpu[phase].At(0.5), f.frameCpu[phase].At(0.99),
                    f.paintWall[phase].At(0.5), f.paintWall[phase].At(0.99));
            }
            std::printf(
                "  starting the drawing threads p50 %.2f max %.2f ms, stopping and joining them p50 %.2f max %.2f ms\n",
                f.startMs.At(0.5), f.startMs.At(1), f.stopMs.At(0.5), f.stopMs.At(1));
            std::printf("  frames presented per second in the impact and flash window: %.1f (%ld frames in %.2f s)\n",
                        f.presentedS > 0 ? static_cast<double>(f.presented) / f.presentedS : 0, f.presented,
                        f.presentedS);
            std::printf("  paints with %ld page faults or more: %zu of %zu, cpu p50 %.2f max %.2f ms (the others p50 %.2f "
                        "p99 %.2f ms)\n",
                        kFaulting, f.faultingPaintCpu.v.size(), f.faultingPaintCpu.v.size() + f.otherPaintCpu.v.size(),
                        f.faultingPaintCpu.At(0.5), f.faultingPaintCpu.At(1), f.otherPaintCpu.At(0.5),
                        f.otherPaintCpu.At(0.99));
            for (Figures* faults : {&f.firstSnapFaults, &f.paintFaults}) {
                if (faults->v.empty()) continue;
                double all = 0;
                for (double v : faults->v) all += v;
                std::printf("  page faults a paint, %-30s p50 %.0f p99 %.0f max %.0f, %.0f in %zu paints\n",
                            faults == &f.paintFaults ? "later snaps:" : "the process's first snap:", faults->At(0.5),
                            faults->At(0.99), faults->At(1), all, faults->v.size());
            }
            if (!f.faultingPerSnap.v.empty()) {
                double faulting = 0, any = 0;
                for (double v : f.faultingPerSnap.v) faulting += v;
                for (double v : f.anyFaultPerSnap.v) any += v;
                std::printf("  faulting paints per snap after the first (%zu snaps): %ld or more faults mean %.2f max "
                            "%.0f, any fault mean %.2f max %.0f\n",
                            f.faultingPerSnap.v.size(), kFaulting, faulting / static_cast<double>(f.faultingPerSnap.v.size()),
                            f.faultingPerSnap.At(1), any / static_cast<double>(f.anyFaultPerSnap.v.size()),
                            f.anyFaultPerSnap.At(1));
            }
            std::printf("  paints drawn from the image, every upload buffer still read by the X server: %ld\n",
                        f.uploadsBusy);
            std::printf("  drawing threads: %ld frames, cpu %.2f ms per frame summed over threads; %ld of %ld presented "
                        "frames had a late helper's part drawn by the drawing thread\n",
                        f.drawn, f.drawn ? f.cpuMs / static_cast<double>(f.drawn) : 0, f.takenOver, f.framesSeen);
        }
    }
}

// ---------------------------------------------------------------- the layer overlay on Wayland

void Wayland() {
    if (!LayerOverlayAvailable()) {
        std::fprintf(stderr, "no layer shell\n");
        return;
    }
    for (bool withInk : {false, true}) {
        snapfx::Scene scene;
        snapfx::CallList calls;
        FxRenderOptions options;
        options.threads = FxRenderer::DefaultThreads();
        int64_t now = 1000000;
        FxRenderer renderer(scene, calls, options, now);
        LayerOverlay overlay;
        Figures f;
        long skippedBefore = LayerOverlaySkippedFrames();
        auto next = Clock::now();
        int shown = 0;
        for (int n = 0; n < 3; ++n) {
            scene.Approach(At(10));
            scene.Click(At(0), 0.1);
            for (int i = 0; i < 120; ++i) {
                // GDK's main loop reads the socket, which is how the compositor's buffer releases reach the overlay.
                while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
                now += 16667;
                renderer.Request(now, 0);
                renderer.WaitDrawn(60000);
                if (!renderer.TakeNewest() || !renderer.Presented().busy) break;
                const FxFrame& fr = renderer.Presented();
                cairo_surface_t* image = renderer.PresentedImage();
                OverlayBox ink{fr.ink.x0, fr.ink.y0, fr.ink.x1, fr.ink.y1};
                auto t0 = Clock::now();
                overlay.Show(fr.originX, fr.originY, 1200, 1200, cairo_image_surface_get_data(image),
                             cairo_image_surface_get_stride(image), withInk ? &ink : nullptr);
                f.v.push_back(Ms(Clock::now() - t0));
                ++shown;
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
            }
        }
        std::printf(
            "LayerOverlay::Show of snap frames on sway at 60 Hz, %s: p50 %.2f ms p99 %.2f ms (%d frames, %ld "
            "skipped: both buffers held)\n",
            withInk ? "copying and damaging the ink only" : "whole frames", f.At(0.5), f.At(0.99), shown,
            LayerOverlaySkippedFrames() - skippedBefore);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool x11 = argc > 1 && std::strcmp(argv[1], "--x11") == 0;
    bool wayland = argc > 1 && std::strcmp(argv[1], "--wayland") == 0;
    int snaps = 3;
    if (const char* s = std::getenv("BWC_BENCH_SNAPS")) snaps = std::max(1, std::atoi(s));
    if (argc > 1 && std::strcmp(argv[1], "--breakdown") == 0) {
        Breakdown(false);
        Breakdown(true);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--threads") == 0) {
        ThreadSweep(snaps);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--release") == 0) {
        Release(snaps);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--savings") == 0) {
        Savings(false, snaps);
        Savings(true, snaps);
        return 0;
    }
    if (!x11 && !wayland) {
        Offscreen(snaps);
        Savings(false, snaps);
        Savings(true, snaps);
        Breakdown(false);
        Breakdown(true);
        OneTime();
        return 0;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    if (x11) X11Host(snaps);
    if (wayland) Wayland();
    OsSnapFxStop();
    return 0;
}
