// The drawing thread and its helpers. A frame's calls are cut into contiguous parts of about equal cost; a
// part never mixes additive and normal blending (in the dark look the black hole's fill is a part of its own).
// The first part is drawn straight on the image while the helpers draw later parts on their layers; then the
// layers are composited on the image in order, each with its part's operator. That is the picture drawn in
// one go: additive blending commutes (and saturates alike whatever the grouping) and source-over is
// associative. Only the boxes the calls can touch are cleared and composited.
//
// The helpers yield to everything else, so on a busy machine they may not run for a long time. The drawing
// thread therefore never waits on them for long: a part its helper has not started yet it draws itself,
// straight on the image in its turn (the same picture again), and a part its helper started but has not
// finished in time it draws itself too, leaving the helper to finish for nothing. Such a helper still reads
// the call list of its frame, so frames are recorded on a list no helper holds (one list more than helpers).
// Nor is it waited for when the renderer stops: everything a helper reads (its frame's list, its layer, its
// canvas and masks) belongs to the renderer's shared state, never to the caller's list, so the scene and the
// list are released as soon as the drawing thread sees the stop, and a helper that gets CPU seconds later
// finishes its part on what it alone still holds.
//
// Handing over, all under `poolLock`: a job is assigned to an idle helper; the helper claims it, draws it
// without the lock, and reports it by its ticket; the drawing thread either takes an unclaimed job back or
// waits for the report until its deadline, and composites a layer only after its report. A helper touches its
// layer only between claiming and reporting. The three images move between the drawing thread (one being
// drawn), `ready` (the newest finished) and `presented` (the GTK thread's) under `lock`. `lock` and
// `poolLock` are never held together.
#include "platform/linux/fx_renderer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/linux/cairo_canvas.h"
#include "snapfx/scene_state.h"

namespace {

using snapfx::CallList;
using snapfx::PixelBox;

constexpr int kImages = 3;
// Below this estimated cost (microseconds) a frame is drawn in one part: approach and burst frames cost less to
// draw than clearing and compositing a layer.
constexpr double kSplitCost = 2500;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The helpers yield to everything else (niceness 19 in the program), so that on a machine busy enough that
// they wait for CPU, the GTK thread, and every drag and page it serves, does not wait behind them. The drawing
// thread runs at `drawerNiceness`: at 19 too, where work of the same priority kept every core busy, frames came
// a few a second and the snap played in slow motion for over a minute (a frame's step stays capped at 33 ms).
// On an idle machine the niceness changes nothing.
void SetNiceness(int niceness) {
    if (niceness > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness);
}

int Origin(float centre) {
    long long v = std::llround(static_cast<double>(centre)) - FxRenderer::kSize / 2;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2));
}

// An image or layer with its drawing context and the box drawn on it last.
struct Surface {
    cairo_surface_t* image = nullptr;
    cairo_t* cr = nullptr;
    PixelBox drawn;
    FxFrame frame;

    Surface() = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface() { Release(); }

    void Release() {
        if (cr) cairo_destroy(cr);
        if (image) cairo_surface_destroy(image);
        cr = nullptr;
        image = nullptr;
        drawn = {};
    }
    // A new image starts transparent. cairo draws the first operation on a surface it knows to be clear as a
    // copy, which rounds differently from blending by one step: marked dirty, every surface blends alike from
    // its first operation on, and a frame drawn in parts stays the frame drawn in one go.
    // Its memory comes fresh from the kernel, each page mapped at its first touch: written here once, so that
    // reading a part no frame has drawn yet (the GTK thread copying a frame's tiles, the drawing thread
    // compositing a layer) takes no page faults in the middle of a frame.
    void Make() {
        Release();
        image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, FxRenderer::kSize, FxRenderer::kSize);
        if (unsigned char* data = cairo_image_surface_get_data(image)) {
            std::memset(data, 0, static_cast<size_t>(cairo_image_surface_get_stride(image)) * FxRenderer::kSize);
        }
        cairo_surface_mark_dirty(image);
        NewContext();
    }
    void NewContext() {
        if (cr) cairo_destroy(cr);
        cr = cairo_create(image);
    }
    void Clear(const PixelBox& box) {
        if (box.Empty()) return;
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    // After drawing. cairo never draws again on an image it put in error (one frame at device coordinates near
    // 2^31 leaves it "out of memory" for good), so such an image is replaced by a fresh, empty one; a context
    // in error gets a fresh context. False when the image was replaced.
    bool Mend(long& replaced) {
        cairo_surface_flush(image);
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            Make();
            ++replaced;
            return false;
        }
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            NewContext();
            ++replaced;
        }
        return true;
    }
};

struct Part {
    size_t from = 0, to = 0;
    bool additive = false;
    int helper = -1;  // -1: drawn straight on the image by the drawing thread
    PixelBox box;
    double cost = 0;
    uint64_t ticket = 0;  // of the helper's job
};

using SteadyClock = std::chrono::steady_clock;

}  // namespace

struct FxRenderer::Impl : std::enable_shared_from_this<FxRenderer::Impl> {
    snapfx::Scene& scene;
    CallList& calls;
    FxRenderOptions options;
    int64_t lastUs;

    // ---- requests and images, under `lock` ----
    std::mutex lock;
    std::condition_variable wake;   // a request, or stop, for the drawing thread
    std::condition_variable drawn;  // a request was drawn
    bool stop = false;
    bool released = false;           // the drawing thread touches the scene and the list no more
    std::atomic<bool> ended{false};  // every thread has returned
    bool pending = false;
    int64_t requestUs = 0;
    uint64_t requestSeq = 0;
    bool clamp = false;
    int minX = 0, minY = 0;
    uint64_t requested = 0, done = 0;  // requests made; requests drawn or replaced
    Surface images[kImages];
    int ready = -1, presented = -1;
    long superseded = 0;
    double cpuTotal = 0;
    std::atomic<long> replaced{0};  // counted by every thread that draws

    // ---- the helpers; their jobs and reports under `poolLock` ----
    struct Helper {
        std::thread thread;
        Surface layer;  // the helper's own between claiming and reporting
        CairoCanvas canvas;
        bool assigned = false;  // a job waits to be claimed
        bool drawing = false;   // claimed, not reported yet
        Part job;
        int list = -1;  // the list the job reads, while assigned or drawing
        uint64_t reported = 0;  // the ticket of the last job reported
        uint64_t abandoned = 0;  // the ticket of a job the drawing thread drew itself after all
        bool layerOk = false;
        double cpuMs = 0, wallMs = 0;
    };
    std::vector<std::unique_ptr<Helper>> helpers;
    std::mutex poolLock;
    std::condition_variable poolWake, poolDone;
    uint64_t tickets = 0;
    bool poolStop = false;
    double lateCpuMs = 0;  // of abandoned jobs, reported after their frame

    // ---- the drawing thread's own ----
    std::thread drawer;
    CairoCanvas canvas;
    uint64_t frames = 0;
    // The lists frames are recorded on: `calls` (which holds the masks) while there are no helpers, otherwise
    // lists of the renderer's own, one more each time every one is held. Chosen under `poolLock`.
    std::vector<std::unique_ptr<CallList>> spareLists;

    Impl(snapfx::Scene& s, CallList& c, const FxRenderOptions& o, int64_t startUs)
        : scene(s), calls(c), options(o), lastUs(startUs) {
        options.threads = std::clamp(options.threads, 1, 4);
    }

    CallList& List(int i) { return i == 0 ? calls : *spareLists[static_cast<size_t>(i - 1)]; }
    int FreeList();
    void Run();
    void RunHelper(Helper& h, int index);
    void StopHelpers();
    std::vector<Part> Plan(const CallList& list, int idleHelpers) const;
    void Draw(Surface& target, FxFrame& f, const CallList& list, int listIndex);
};

void FxRenderer::Impl::RunHelper(Helper& h, int index) {
    char name[] = "BWC snapfx 1";
    name[sizeof name - 2] = static_cast<char>('1' + index);  // at most three helpers
    pthread_setname_np(pthread_self(), name);
    SetNiceness(options.niceness);
    for (;;) {
        Part part;
        const CallList* list = nullptr;
        {
            std::unique_lock<std::mutex> hold(poolLock);
            poolWake.wait(hold, [&] { return poolStop || h.assigned; });
            if (poolStop) return;
            if (options.helperPause) {
                hold.unlock();
                options.helperPause(false);
                hold.lock();
                if (poolStop) return;
                if (!h.assigned) continue;  // taken back meanwhile
            }
            h.assigned = false;
            h.drawing = true;
            part = h.job;
            list = &List(h.list);
        }
        if (options.helperPause) options.helperPause(true);
        double cpu0 = ThreadCpuMs();
        int64_t wall0 = MonotonicUs();
        long mended = 0;
        if (!h.layer.image) {
            h.layer.Make();
            list->AddMasksTo(h.canvas);  // the same sprite ids, held by the renderer
        }
        h.layer.Clear(h.layer.drawn);
        FxPrepareCanvas(h.canvas, h.layer.cr, options);
        list->Replay(h.canvas, part.from, part.to);
        bool ok = h.layer.Mend(mended);
        h.layer.drawn = ok ? part.box : PixelBox{};
        double cpu = ThreadCpuMs() - cpu0;
        double wall = static_cast<double>(MonotonicUs() - wall0) / 1e3;
        replaced += mended;
        {
            std::lock_guard<std::mutex> hold(poolLock);
            h.drawing = false;
            h.list = -1;
            h.reported = part.ticket;
            h.layerOk = ok;
            h.cpuMs = cpu;
            h.wallMs = wall;
            if (h.abandoned == part.ticket) lateCpuMs += cpu;
        }
        poolDone.notify_all();
    }
}

// Tells the helpers to end, without waiting for any: one drawing a part reads only what the renderer's shared
// state holds, and at niceness 19 on a saturated machine it may not run for seconds, so the scene and the next
// snap's effect would wait with it.
void FxRenderer::Impl::StopHelpers() {
    {
        std::lock_guard<std::mutex> hold(poolLock);
        poolStop = true;
        for (auto& h : helpers) h->assigned = false;  // never claimed now
    }
    poolWake.notify_all();
}

// A list no helper holds, made when every one is held. A helper may outlive the caller's `calls`, so with
// helpers it never gets that one.
int FxRenderer::Impl::FreeList() {
    std::lock_guard<std::mutex> hold(poolLock);
    for (int i = helpers.empty() ? 0 : 1;; ++i) {
        bool held = false;
        for (auto& h : helpers) held = held || ((h->assigned || h->drawing) && h->list == i);
        if (held) continue;
        if (i > static_cast<int>(spareLists.size())) {
            // The same sprite ids: a sprite's box is measured on its mask.
            spareLists.push_back(std::make_unique<CallList>());
            calls.AddMasksTo(*spareLists.back());
        }
        return i;
    }
}

// Contiguous parts of about equal cost, one for the drawing thread and one for each idle helper. Parts are cut
// where the blending changes, and a part too small to pay for its layer is drawn straight on the image in its
// turn. A part's `helper` counts the idle helpers.
std::vector<Part> FxRenderer::Impl::Plan(const CallList& recorded, int idleHelpers) const {
    const std::vector<CallList::Call>& list = recorded.Calls();
    std::vector<Part> parts;
    double total = 0;
    for (const CallList::Call& c : list) total += c.cost;
    int workers = idleHelpers + 1;
    if (workers == 1 || total < kSplitCost) {
        Part all;
        all.to = list.size();
        for (const CallList::Call& c : list) all.box = all.box.Union(c.box);
        all.box = all.box.Clip(kSize, kSize);
        all.cost = total;
        parts.push_back(all);
        return parts;
    }
    double share = total / workers;
    Part cur;
    for (size_t i = 0; i < list.size(); ++i) {
        const CallList::Call& c = list[i];
        bool blendChanges = c.op == CallList::Op::kSetAdditive && c.additive != cur.additive && i > cur.from;
        if (i > cur.from && (blendChanges || cur.cost >= share)) {
            cur.to = i;
            parts.push_back(cur);
            cur = Part{};
            cur.from = i;
        }
        if (i == cur.from) cur.additive = c.additive;
        cur.cost += c.cost;
        cur.box = cur.box.Union(c.box);
    }
    cur.to = list.size();
    parts.push_back(cur);
    int next = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        Part& p = parts[i];
        p.box = p.box.Clip(kSize, kSize);
        // The first part goes straight on the image at the same time as the helpers draw.
        if (i == 0 || p.box.Empty() || p.cost < share / 4 || next >= idleHelpers) continue;
        p.helper = next++;
    }
    return parts;
}

void FxRenderer::Impl::Draw(Surface& target, FxFrame& f, const CallList& list, int listIndex) {
    target.Clear(target.drawn);
    FxPrepareCanvas(canvas, target.cr, options);
    std::vector<int> idle;
    {
        std::lock_guard<std::mutex> hold(poolLock);
        for (size_t i = 0; i < helpers.size(); ++i) {
            if (!helpers[i]->drawing) idle.push_back(static_cast<int>(i));
        }
        f.cpuMs += lateCpuMs;
        lateCpuMs = 0;
    }
    std::vector<Part> parts = Plan(list, static_cast<int>(idle.size()));
    f.parts = static_cast<int>(parts.size());
    bool anyHelper = false;
    {
        std::lock_guard<std::mutex> hold(poolLock);
        for (Part& p : parts) {
            if (p.helper < 0) continue;
            p.helper = idle[static_cast<size_t>(p.helper)];
            Helper& h = *helpers[static_cast<size_t>(p.helper)];
            p.ticket = ++tickets;
            h.job = p;
            h.list = listIndex;
            h.assigned = true;
            anyHelper = true;
        }
    }
    if (anyHelper) poolWake.notify_all();
    int64_t t0 = MonotonicUs();
    list.Replay(canvas, parts[0].from, parts[0].to);
    int64_t t1 = MonotonicUs();
    f.partMs[0] = static_cast<double>(t1 - t0) / 1e3;
    // A helper gets as long again as the drawing thread took for its own part (2 ms at least) before the
    // drawing thread draws the helper's part itself.
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::microseconds(std::max<int64_t>(t1 - t0, 2000));
    PixelBox ink = parts[0].box;
    for (size_t i = 1; i < parts.size(); ++i) {
        const Part& p = parts[i];
        ink = ink.Union(p.box);
        bool mine = p.helper < 0, layerOk = false;
        if (!mine) {
            Helper& h = *helpers[static_cast<size_t>(p.helper)];
            int64_t w0 = MonotonicUs();
            std::unique_lock<std::mutex> hold(poolLock);
            if (h.assigned) {
                // Not started: taken back.
                h.assigned = false;
                h.list = -1;
                mine = true;
            } else if (!poolDone.wait_until(hold, deadline, [&] { return h.reported == p.ticket; })) {
                h.abandoned = p.ticket;
                mine = true;
            } else {
                layerOk = h.layerOk;
                f.cpuMs += h.cpuMs;
                f.partMs[p.helper + 1] = h.wallMs;
            }
            f.waitMs += static_cast<double>(MonotonicUs() - w0) / 1e3;
            if (mine) ++f.takenOver;
        }
        int64_t c0 = MonotonicUs();
        if (mine) {
            list.Replay(canvas, p.from, p.to);
        } else if (layerOk && !p.box.Empty()) {
            const Surface& layer = helpers[static_cast<size_t>(p.helper)]->layer;
            cairo_t* cr = target.cr;
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_set_operator(cr, p.additive ? CAIRO_OPERATOR_ADD : CAIRO_OPERATOR_OVER);
            cairo_set_source_surface(cr, layer.image, 0, 0);
            cairo_rectangle(cr, p.box.x0, p.box.y0, p.box.x1 - p.box.x0, p.box.y1 - p.box.y0);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        f.composeMs += static_cast<double>(MonotonicUs() - c0) / 1e3;
    }
    long mended = 0;
    target.drawn = target.Mend(mended) ? ink : PixelBox{};
    replaced += mended;
    f.ink = target.drawn;
    if (!f.ink.Empty()) {
        for (const CallList::Call& c : list.Calls()) f.tiles.Mark(c.box.Clip(kSize, kSize));
    }
}

void FxRenderer::Impl::Run() {
    pthread_setname_np(pthread_self(), "BWC snapfx");
    SetNiceness(options.drawerNiceness);
    // The masks are made once per process, from the scene's first random draws.
    if (calls.Masks().empty()) scene.Attach(calls);
    calls.AddMasksTo(canvas);
    for (int i = 1; i < options.threads; ++i) helpers.push_back(std::make_unique<Helper>());
    for (size_t i = 0; i < helpers.size(); ++i) {
        Helper& h = *helpers[i];
        // The helper shares the renderer's state: it may end after the renderer is destroyed.
        h.thread = std::thread([self = shared_from_this(), &h, i] { self->RunHelper(h, static_cast<int>(i)); });
    }
    for (;;) {
        int64_t at;
        uint64_t seq, upTo;
        bool limit;
        int lx, ly, target = -1;
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [&] { return stop || pending; });
            if (stop) break;
            pending = false;
            at = requestUs;
            seq = requestSeq;
            upTo = requested;
            limit = clamp;
            lx = minX, ly = minY;
            for (int i = 0; i < kImages; ++i) {
                if (i != ready && i != presented) target = i;
            }
        }
        int64_t wall0 = MonotonicUs();
        double cpu0 = ThreadCpuMs();
        FxFrame f;
        f.inputSeq = seq;
        scene.Update();
        f.busy = scene.Busy();
        Surface& image = images[target];
        if (!image.image) image.Make();
        if (f.busy) {
            double dt = std::min(static_cast<double>(at - lastUs) / 1e6, 0.033);
            lastUs = at;
            float cx, cy;
            scene.Center(cx, cy);
            int ox = Origin(cx), oy = Origin(cy);
            if (limit) {
                ox = std::max(ox, lx);
                oy = std::max(oy, ly);
            }
            f.originX = ox, f.originY = oy;
            f.clickStarted = scene.TakeClickStarted();
            const int listIndex = FreeList();
            CallList& list = List(listIndex);
            list.Clear();  // every frame chooses its blending before it draws
            scene.Tick(static_cast<float>(std::max(dt, 0.0)), list, static_cast<float>(ox), static_cast<float>(oy));
            f.sceneMs = static_cast<double>(MonotonicUs() - wall0) / 1e3;
            f.snapping = scene.Snapping();
            const snapfx::SceneState& s = scene.State();
            f.T = s.T, f.P = s.P, f.F = s.F;
            f.approachOn = s.approachOn;
            f.clicking = s.snapping;
            f.impactOn = s.impactOn;
            f.flashWindow = s.FlashWindow();
            Draw(image, f, list, listIndex);
        } else {
            image.Clear(image.drawn);
            image.drawn = {};
        }
        f.cpuMs += ThreadCpuMs() - cpu0;
        f.wallMs = static_cast<double>(MonotonicUs() - wall0) / 1e3;
        {
            std::lock_guard<std::mutex> hold(lock);
            f.number = ++frames;
            if (ready >= 0) {
                // Never presented: its click start still has to reach the GTK thread.
                f.clickStarted = f.clickStarted || images[ready].frame.clickStarted;
                ++superseded;
            }
            image.frame = f;
            ready = target;
            done = upTo;
            cpuTotal += f.cpuMs;
        }
        drawn.notify_all();
    }
    StopHelpers();
    std::unique_lock<std::mutex> hold(lock);
    released = true;
    drawn.notify_all();
    // The images go with this thread rather than with the one that joins it.
    for (Surface& image : images) image.Release();
    ready = presented = -1;
    hold.unlock();
    ended = true;
}

FxRenderer::FxRenderer(snapfx::Scene& scene, snapfx::CallList& calls, const FxRenderOptions& options, int64_t startUs)
    : impl_(std::make_shared<Impl>(scene, calls, options, startUs)) {
    impl_->drawer = std::thread([impl = impl_.get()] { impl->Run(); });
}

FxRenderer::~FxRenderer() {
    Stop();
    impl_->drawer.join();
    // The helpers created by the drawing thread are all known now, and none of them draws. They are not joined:
    // even one that is returning needs CPU to finish, and at niceness 19 on a saturated machine it may not get
    // any for seconds. Each ends on its own, sharing the state it touches until then.
    for (auto& h : impl_->helpers) h->thread.detach();
}

bool FxRenderer::Released() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->released;
}

void FxRenderer::WaitReleased() {
    std::unique_lock<std::mutex> hold(impl_->lock);
    impl_->drawn.wait(hold, [&] { return impl_->released; });
}

bool FxRenderer::Ended() const {
    return impl_->ended.load();
}

void FxRenderer::Stop() {
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        impl_->stop = true;
    }
    impl_->wake.notify_all();
    presentedImage_ = nullptr;
}

static_assert(FxTiles::kTile * FxTiles::kGrid == FxRenderer::kSize);

void FxTiles::Mark(const PixelBox& box) {
    if (box.Empty()) return;
    int c0 = std::clamp(box.x0 / kTile, 0, kGrid - 1), c1 = std::clamp((box.x1 - 1) / kTile, 0, kGrid - 1);
    int r0 = std::clamp(box.y0 / kTile, 0, kGrid - 1), r1 = std::clamp((box.y1 - 1) / kTile, 0, kGrid - 1);
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            int i = r * kGrid + c;
            bits[i / 64] |= uint64_t{1} << (i % 64);
        }
    }
}

void FxPrepareCanvas(CairoCanvas& canvas, cairo_t* cr, const FxRenderOptions& options) {
    cairo_set_antialias(cr, options.fastAntialias ? CAIRO_ANTIALIAS_FAST : CAIRO_ANTIALIAS_DEFAULT);
    canvas.SetContext(cr);
    canvas.SetBevelDenseJoins(options.bevelDenseJoins);
}

int FxRenderer::DefaultThreads() {
    // The cores this process may run on (a process pinned to fewer cores than the machine has gets fewer).
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                            : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, 4);
}

void FxRenderer::Request(int64_t nowUs, uint64_t inputSeq, bool clamp, int minX, int minY) {
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        if (impl_->pending) ++impl_->superseded;
        impl_->pending = true;
        impl_->requestUs = nowUs;
        impl_->requestSeq = inputSeq;
        impl_->clamp = clamp;
        impl_->minX = minX;
        impl_->minY = minY;
        ++impl_->requested;
    }
    impl_->wake.notify_one();
}

bool FxRenderer::TakeNewest() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    if (impl_->ready < 0) return false;
    impl_->presented = impl_->ready;
    impl_->ready = -1;
    const Surface& s = impl_->images[impl_->presented];
    presented_ = s.frame;
    presentedImage_ = s.image;
    return true;
}

bool FxRenderer::WaitDrawn(int timeoutMs) {
    std::unique_lock<std::mutex> hold(impl_->lock);
    return impl_->drawn.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->done >= impl_->requested; });
}

long FxRenderer::Replaced() const {
    return impl_->replaced.load();
}

void FxRenderer::Totals(long& frames, double& cpuMs) const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    frames = static_cast<long>(impl_->frames);
    cpuMs = impl_->cpuTotal;
}

long FxRenderer::Superseded() const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->superseded;
}
