// The effect frames' drawing threads, without a display (and under ThreadSanitizer in the _tsan variant): a
// frame drawn in parts by four threads is the frame drawn in one go, also when the helpers get no CPU or get it
// late, a helper held before or in the middle of its part holds neither the scene nor the shutdown, nothing
// lies outside a frame's ink box or tiles, a presented image is read without page faults,
// the presented image is left alone while later frames are drawn, a click start is never lost with a frame
// that was not presented, an image cairo left in error is replaced, and the ends of a run of frames (the end
// of the scene, a drop, shutdown in the middle of a frame, a new approach) stop and join cleanly while another
// thread keeps feeding inputs.
#include "platform/linux/fx_renderer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/fresh_process.h"
#include "snapfx/scene_state.h"
#include "support/case_name.h"
#include "support/time_scale.h"

#if defined(__SANITIZE_THREAD__)
// cairo and pixman are not built for ThreadSanitizer: it sees their memory calls but not the atomics with which
// cairo hands pooled objects from one thread to another, and reports each hand-over as a race. Our own code
// stays fully checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcairo.so.2\ncalled_from_lib:libpixman-1.so.0\n";
}
#endif

namespace {

constexpr int kSize = FxRenderer::kSize;
constexpr int kWait = 30000;  // ms; only a machine far too loaded to draw a frame comes near it

snapfx::Guide G(int x, int y, int gap) {
    snapfx::Guide g;
    g.valid = true;
    g.x = x, g.y = y, g.nx = 1, g.ny = 0, g.length = 260, g.gap = gap;
    return g;
}

// A run of frames as the host drives it, one 60 Hz tick after the other, each waited for.
struct Frames {
    snapfx::Scene scene;
    snapfx::CallList calls;
    std::unique_ptr<FxRenderer> renderer;
    FxRenderOptions options;
    int64_t now = 1000000;
    uint64_t seq = 0;

    explicit Frames(int threads, bool light = false, bool start = true) {
        options.threads = threads;
        // These tests check the drawing, not its scheduling: at the program's niceness a test machine saturated
        // by other tests would stretch them to minutes.
        options.niceness = 0;
        scene.SetStyle(light ? 0x3366CC : 0x00FF88, light);
        if (start) Start();
    }
    void Start() { renderer = std::make_unique<FxRenderer>(scene, calls, options, now); }
    // Requests the next frame, waits for it and presents it.
    const FxFrame& Next() {
        now += 16667;
        renderer->Request(now, seq);
        EXPECT_TRUE(renderer->WaitDrawn(kWait));
        EXPECT_TRUE(renderer->TakeNewest());
        return renderer->Presented();
    }
    cairo_surface_t* Image() const { return renderer->PresentedImage(); }
};

const uint8_t* Row(cairo_surface_t* image, int y) {
    return cairo_image_surface_get_data(image) + static_cast<size_t>(y) * cairo_image_surface_get_stride(image);
}

uint32_t Pixel(cairo_surface_t* image, int x, int y) {
    return reinterpret_cast<const uint32_t*>(Row(image, y))[x];
}

long Inked(cairo_surface_t* image) {
    long n = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) n += Pixel(image, x, y) != 0;
    }
    return n;
}

long InkedNear(cairo_surface_t* image, int cx, int cy, int reach) {
    long n = 0;
    for (int y = cy - reach; y < cy + reach; ++y) {
        for (int x = cx - reach; x < cx + reach; ++x) n += Pixel(image, x, y) != 0;
    }
    return n;
}

uint64_t Checksum(cairo_surface_t* image) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < kSize; ++y) {
        const uint8_t* r = Row(image, y);
        for (int x = 0; x < kSize * 4; ++x) h = (h ^ r[x]) * 1099511628211ull;
    }
    return h;
}

// Plays an approach, a click and the impact until the scene falls idle; `each` sees every presented frame.
template <typename Each>
void PlaySnap(Frames& run, Each each) {
    for (int gap = 40; gap >= 4; gap -= 6) {
        run.scene.Approach(G(900, 650, gap));
        each(run.Next());
    }
    run.scene.Click(G(900, 650, 0), 0.1);
    for (int i = 0; i < 200; ++i) {
        const FxFrame& f = run.Next();
        if (!f.busy) return;
        each(f);
    }
    ADD_FAILURE() << "the scene did not fall idle";
}

// ---------------------------------------------------------------- drawn in parts

// What the helpers' share of the machine is like.
enum class HelperCpu {
    kEnough,
    kNone,  // a helper never gets to start a job: the drawing thread takes each one back
    kLate,  // a helper starts its job and then waits 40 ms: the drawing thread draws the part itself
};

// Holds helpers back until the test ends.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Wait() {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return open; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> hold(m);
            open = true;
        }
        cv.notify_all();
    }
};

struct PartsCase {
    const char* name;
    bool light;
    HelperCpu helpers;
    int worstDifference;  // largest channel difference allowed against the frame drawn in one go
};

class FramesInParts : public ::testing::TestWithParam<PartsCase> {};

// The same inputs drawn by one thread and by four, frame by frame. Both scenes take their random draws from
// the one generator, so it is set to each run's own place before each of its frames.
TEST_P(FramesInParts, MatchTheFrameDrawnInOneGo) {
    const PartsCase& c = GetParam();
    // Shared with the helpers: one held here may end after its renderer is gone.
    auto gate = std::make_shared<Gate>();
    Frames one(1, c.light, false), four(4, c.light, false);
    struct Opener {
        Gate& g;
        ~Opener() { g.Open(); }
    } opener{*gate};
    if (c.helpers == HelperCpu::kNone) {
        four.options.helperPause = [gate](bool claimed) {
            if (!claimed) gate->Wait();
        };
    } else if (c.helpers == HelperCpu::kLate) {
        four.options.helperPause = [](bool claimed) {
            if (claimed) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        };
    }
    // The masks too, here, before either drawing thread runs.
    uint32_t start = snapfx::g_seed;
    one.scene.Attach(one.calls);
    uint32_t seedOne = snapfx::g_seed;
    snapfx::g_seed = start;
    four.scene.Attach(four.calls);
    uint32_t seedFour = snapfx::g_seed;
    one.Start();
    four.Start();
    int frames = 0, split = 0, takenOver = 0, worst = 0;
    auto step = [&](const std::function<void(snapfx::Scene&)>& input) {
        input(one.scene);
        input(four.scene);
        snapfx::g_seed = seedOne;
        const FxFrame& a = one.Next();
        seedOne = snapfx::g_seed;
        snapfx::g_seed = seedFour;
        const FxFrame& b = four.Next();
        seedFour = snapfx::g_seed;
        EXPECT_EQ(seedOne, seedFour) << "frame " << frames << ": both drew the same";
        ++frames;
        split += b.parts > 1;
        takenOver += b.takenOver;
        EXPECT_EQ(a.ink, b.ink);
        cairo_surface_t* ia = one.Image();
        cairo_surface_t* ib = four.Image();
        for (int y = a.ink.y0; y < a.ink.y1; ++y) {
            const uint8_t* ra = Row(ia, y) + a.ink.x0 * 4;
            const uint8_t* rb = Row(ib, y) + a.ink.x0 * 4;
            size_t n = static_cast<size_t>(a.ink.x1 - a.ink.x0) * 4;
            if (std::memcmp(ra, rb, n) == 0) continue;
            for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(ra[i]) - int(rb[i])));
        }
        return a.busy;
    };
    for (int gap = 40; gap >= 4; gap -= 6) step([&](snapfx::Scene& s) { s.Approach(G(900, 650, gap)); });
    step([](snapfx::Scene& s) { s.Click(G(900, 650, 0), 0.1); });
    for (int i = 0; i < 200 && step([](snapfx::Scene&) {}); ++i) {
    }
    EXPECT_FALSE(one.renderer->Presented().busy) << "the scene fell idle";
    if (c.helpers == HelperCpu::kEnough) {
        EXPECT_GT(split, 20) << "the impact frames are drawn in parts";
    } else {
        EXPECT_GT(takenOver, 5) << "the drawing thread drew the late helpers' parts";
    }
    EXPECT_LE(worst, c.worstDifference);
}

INSTANTIATE_TEST_SUITE_P(Table, FramesInParts,
                         ::testing::Values(
                             // Additive blending adds the same whatever the grouping.
                             PartsCase{"DarkLookIsExact", false, HelperCpu::kEnough, 0},
                             // Source-over rounds each step to 8 bits, so groups may differ by a little.
                             PartsCase{"LightLookWithinRounding", true, HelperCpu::kEnough, 10},
                             // A helper that never runs, or runs late, costs the frame nothing of its picture
                             // (and the drawing thread never waits for it for long: no frame here would be
                             // drawn otherwise).
                             PartsCase{"DarkLookHelpersNeverStart", false, HelperCpu::kNone, 0},
                             PartsCase{"LightLookHelpersNeverStart", true, HelperCpu::kNone, 10},
                             PartsCase{"DarkLookHelpersLate", false, HelperCpu::kLate, 0},
                             PartsCase{"LightLookHelpersLate", true, HelperCpu::kLate, 10}),
                         CaseName());

// ---------------------------------------------------------------- the end of a run with starved helpers

struct StarvedCase {
    const char* name;
    bool claimed;  // the helpers are held after claiming a job (in the middle of a part), or before
};

class FxRendererEnd : public ::testing::TestWithParam<StarvedCase> {};

// At niceness 19 on a saturated machine a helper may get no CPU for seconds, before it claims a job or in the
// middle of drawing one. Either way it holds neither the scene nor the list: the scene is released, the drawing
// thread ends and the renderer is destroyed while the helpers are held, the next run of frames draws on the same
// scene and list at once, and then both are freed. A held helper that goes on afterwards touches nothing freed
// (which the sanitizer variants check) and ends on its own, letting go of what it shared.
TEST_P(FxRendererEnd, AHeldHelperHoldsNeitherTheSceneNorTheShutdown) {
    const bool midPart = GetParam().claimed;
    auto gate = std::make_shared<Gate>();
    auto held = std::make_shared<std::atomic<int>>(0);
    // Owned by the pause function, which the helpers' shared state keeps: gone once every helper has ended.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> helpersAlive = token;
    auto run = std::make_unique<Frames>(4, false, false);
    run->options.helperPause = [gate, held, token, midPart](bool claimed) {
        if (claimed != midPart) return;
        ++*held;
        gate->Wait();
        --*held;
    };
    token.reset();
    run->Start();
    int takenOver = 0;
    PlaySnap(*run, [&](const FxFrame& f) { takenOver += f.takenOver; });
    ASSERT_GT(takenOver, 0) << "the impact frames gave the helpers jobs";
    ASSERT_GT(held->load(), 0);
    run->renderer->Stop();
    const bool released = PollUntil([&] { return run->renderer->Released(); }, std::chrono::seconds(10));
    EXPECT_TRUE(released) << "the scene is held by a held helper";
    const bool ended = PollUntil([&] { return run->renderer->Ended(); }, std::chrono::seconds(10));
    EXPECT_TRUE(ended) << "the drawing thread waits for a held helper";
    if (!released || !ended) gate->Open();  // or destroying the renderer would wait for ever
    run->renderer.reset();
    EXPECT_GT(held->load(), 0) << "the renderer went without waiting for its held helpers";
    // The next run draws on the scene and the list the held helpers' renderer left, then both are freed.
    run->options.helperPause = nullptr;
    run->Start();
    run->scene.Click(G(700, 500, 0), 0.1);
    for (int i = 0; i < 12; ++i) run->Next();
    EXPECT_TRUE(run->renderer->Presented().impactOn);
    run.reset();
    gate->Open();
    EXPECT_TRUE(PollUntil([&] { return helpersAlive.expired(); }, std::chrono::seconds(10)))
        << "the held helpers ended once let go";
    EXPECT_EQ(held->load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, FxRendererEnd,
                         ::testing::Values(StarvedCase{"BeforeClaimingAJob", false},
                                           StarvedCase{"InTheMiddleOfAPart", true}),
                         CaseName());

// ---------------------------------------------------------------- ink boxes and the presented image

TEST(FxRendererFrames, NothingLiesOutsideTheInkBoxAndTiles) {
    Frames run(4);
    int checked = 0;
    PlaySnap(run, [&](const FxFrame& f) {
        if (++checked % 3) return;  // every third frame keeps the test quick under ThreadSanitizer
        cairo_surface_t* image = run.Image();
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                bool inside = x >= f.ink.x0 && x < f.ink.x1 && y >= f.ink.y0 && y < f.ink.y1 &&
                              f.tiles.Has(x / FxTiles::kTile, y / FxTiles::kTile);
                if (!inside && Pixel(image, x, y) != 0) {
                    FAIL() << "frame " << f.number << ": ink at " << x << "," << y << " outside " << f.ink.x0 << ","
                           << f.ink.y0 << "-" << f.ink.x1 << "," << f.ink.y1;
                }
            }
        }
    });
    EXPECT_GT(checked, 60);
}

TEST(FxRendererFrames, PresentedImageIsLeftAloneWhileLaterFramesAreDrawn) {
    Frames run(4);
    run.scene.Click(G(640, 500, 0), 0.1);
    for (int i = 0; i < 12; ++i) run.Next();
    ASSERT_TRUE(run.renderer->Presented().impactOn);
    cairo_surface_t* shown = run.Image();
    uint64_t before = Checksum(shown);
    ASSERT_GT(Inked(shown), 1000);
    // Frames go on being drawn, and replace each other, but none is taken.
    for (int i = 0; i < 6; ++i) {
        run.now += 16667;
        run.renderer->Request(run.now, run.seq);
        ASSERT_TRUE(run.renderer->WaitDrawn(kWait));
    }
    EXPECT_EQ(run.Image(), shown);
    EXPECT_EQ(Checksum(shown), before);
    EXPECT_GE(run.renderer->Superseded(), 5) << "the untaken frames replaced each other";
    EXPECT_TRUE(run.renderer->TakeNewest());
    EXPECT_NE(run.Image(), shown);
}

long ThreadFaults() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_minflt + ru.ru_majflt;
}

// The GTK thread copies a frame's tiles from the image, some of which no frame has drawn yet: memory the kernel
// maps at its first touch would fault in the middle of a paint, a page a row (a run of faults of 5 to 11 ms on
// a busy machine). The renderer touches every page of an image when it makes it. In a fresh process, so that
// the image's memory comes fresh from the kernel rather than from an image an earlier test freed.
BWC_FRESH_TEST(FxRendererChild, ReadPresentedImage) {
    Frames run(1);
    run.scene.Approach(G(900, 650, 20));
    run.Next();
    cairo_surface_t* image = run.Image();
    ASSERT_NE(image, nullptr);
    long before = ThreadFaults();
    volatile uint64_t sum = Checksum(image);
    (void)sum;
    EXPECT_LT(ThreadFaults() - before, 50) << "of " << kSize * kSize * 4 / 4096 << " pages";
}

TEST(FxRendererFrames, ReadingAPresentedImageTakesNoPageFaults) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer maps its shadow of the image at the first read";
#endif
    std::string output;
    EXPECT_EQ(RunFresh("FxRendererChild.ReadPresentedImage", {}, {}, {}, &output), 0) << output;
}

TEST(FxRendererFrames, AClickStartIsNotLostWithAFrameThatWasNeverPresented) {
    Frames run(2);
    run.scene.Approach(G(640, 500, 20));
    run.Next();
    run.scene.Click(G(640, 500, 0), 0.1);
    run.now += 16667;
    run.renderer->Request(run.now, run.seq);
    ASSERT_TRUE(run.renderer->WaitDrawn(kWait));
    run.now += 16667;
    run.renderer->Request(run.now, run.seq);
    ASSERT_TRUE(run.renderer->WaitDrawn(kWait));
    ASSERT_TRUE(run.renderer->TakeNewest());
    EXPECT_TRUE(run.renderer->Presented().clickStarted);
    EXPECT_FALSE(run.Next().clickStarted);
}

TEST(FxRendererFrames, IdleSceneGivesAnEmptyFrameWithTheRequestsSequence) {
    Frames run(1);
    run.seq = 7;
    const FxFrame& f = run.Next();
    EXPECT_FALSE(f.busy);
    EXPECT_EQ(f.inputSeq, 7u);
    EXPECT_TRUE(f.ink.Empty());
}

TEST(FxRendererFrames, OriginFollowsTheEffectAndKeepsToTheClamp) {
    Frames run(1);
    run.scene.Approach(G(900, 650, 20));
    const FxFrame& f = run.Next();
    EXPECT_EQ(f.originX, 300);
    EXPECT_EQ(f.originY, 50);
    run.now += 16667;
    run.renderer->Request(run.now, run.seq, true, 400, 20);
    ASSERT_TRUE(run.renderer->WaitDrawn(kWait));
    ASSERT_TRUE(run.renderer->TakeNewest());
    EXPECT_EQ(run.renderer->Presented().originX, 400);
    EXPECT_EQ(run.renderer->Presented().originY, 50);
}

// One frame at device coordinates beyond 2^31 leaves cairo's image in error for good (every later frame would
// draw nothing); the next snap must still be drawn. A click at (INT_MIN, INT_MIN) holds the canvas near -2^30
// while an approach at (INT_MAX, INT_MAX) draws its particles, turned, 3 * 2^30 pixels to the right.
TEST(FxRendererFrames, AnImageCairoLeftInErrorIsReplaced) {
    Frames run(1);
    run.scene.Click(G(INT_MIN, INT_MIN, 0), 0.06);
    for (int i = 0; i < 8; ++i) run.Next();
    ASSERT_TRUE(run.renderer->Presented().impactOn);
    run.scene.Approach(G(INT_MAX, INT_MAX, 0));
    // Enough frames to have drawn on each of the three images.
    for (int i = 0; i < 4; ++i) run.Next();
    EXPECT_GE(run.renderer->Replaced(), 3);
    run.scene.Approach(snapfx::Guide{});
    run.scene.Click(G(640, 500, 0), 0.06);
    for (int i = 0; i < 12; ++i) {
        run.Next();
        // An image in error keeps the pixels it had: the new snap's own ink lies around the contact point.
        EXPECT_EQ(cairo_surface_status(run.Image()), CAIRO_STATUS_SUCCESS);
        EXPECT_GT(InkedNear(run.Image(), 600, 600, 30), 100) << "frame " << i << " of the normal snap is drawn";
    }
}

// ---------------------------------------------------------------- stopping and joining

// What the host does between two runs of frames: only then may its thread touch the scene's frame side.
TEST(FxRendererLifecycle, EveryEndStopsAndJoinsWhileInputsKeepComing) {
    snapfx::Scene scene;
    snapfx::CallList calls;
    scene.SetStyle(0x00FF88, false);
    std::atomic<bool> feeding{true};
    // The snapping code's inputs, from a thread of their own.
    std::thread feeder([&] {
        for (int i = 0; feeding.load(); ++i) {
            scene.Approach(G(640 + i % 50, 500, 30 - i % 30));
            if (i % 97 == 0) scene.Click(G(640, 500, 0), 0.06);
            if (i % 53 == 0) scene.SetStyle(i % 2 ? 0x3366CC : 0x00FF88, i % 2);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        scene.Approach(snapfx::Guide{});
    });
    FxRenderOptions options;
    options.threads = 4;
    options.niceness = 0;
    int64_t now = 0;
    std::unique_ptr<FxRenderer> retired;  // stopped, still freeing its images while the next one draws
    for (int round = 0; round < 8; ++round) {
        auto renderer = std::make_unique<FxRenderer>(scene, calls, options, now);
        int frames = 3 + round * 4;
        for (int i = 0; i < frames; ++i) {
            now += 16667;
            renderer->Request(now, 0);
            if (i % 2) renderer->TakeNewest();
            if (i == 2) retired.reset();
            if (i % 3 == 0) {
                ASSERT_TRUE(renderer->WaitDrawn(kWait));
            }
        }
        switch (round % 4) {
            case 0:  // shutdown in the middle of a frame
                renderer.reset();
                break;
            case 3:  // the end of a scene: told to stop; the scene is free once released, the threads are joined later
                renderer->Stop();
                renderer->WaitReleased();
                scene.Update();
                retired = std::move(renderer);
                break;
            case 1:  // a drop: the renderer goes, then the scene is dropped on this thread
                renderer.reset();
                scene.Drop();
                break;
            default:  // waited out, as at the end of the scene
                ASSERT_TRUE(renderer->WaitDrawn(kWait));
                renderer.reset();
                scene.Update();
                break;
        }
    }
    feeding = false;
    feeder.join();
    // The end of the scene: no input left, the last frames fall idle.
    auto renderer = std::make_unique<FxRenderer>(scene, calls, options, now);
    bool idle = false;
    for (int i = 0; i < 600 && !idle; ++i) {
        now += 16667;
        renderer->Request(now, 0);
        ASSERT_TRUE(renderer->WaitDrawn(kWait));
        idle = renderer->TakeNewest() && !renderer->Presented().busy;
    }
    EXPECT_TRUE(idle);
    renderer.reset();
    EXPECT_FALSE(scene.Busy());
}

}  // namespace
