// The layer-shell overlay against a compositor of the test's own (tests/fakes/fake_layer_compositor), for
// what sway will not do on request: the requests and their order, an empty input region, a frame clipped at
// the monitor's corner and copied from inside the image, frames with an ink box copied and damaged only where
// they changed, no configure, buffers the compositor keeps, "closed", and a compositor without the layer
// shell.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fake_layer_compositor.h"
#include "harness/fresh_process.h"
#include "platform/linux/layer_overlay.h"

namespace {

FakeLayerCompositor* g_Compositor = nullptr;

wl_display* SeamDisplay() {
    return g_Compositor->ClientDisplay();
}
bool SeamMonitor(int, int, int& mx, int& my, int& mw, int& mh, wl_output*& output) {
    mx = 0, my = 0, mw = 1280, mh = 1024;
    output = g_Compositor->ClientOutput();
    return output != nullptr;
}

// What GDK's main loop does in the program: read the socket, which queues the overlay's events.
void ReadEvents() {
    wl_display_roundtrip(g_Compositor->ClientDisplay());
}

std::vector<uint32_t> Gradient(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) px[static_cast<size_t>(y * w + x)] = 0xFF000000u | uint32_t(x) << 12 | uint32_t(y);
    }
    return px;
}

class OverlayFake : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_Compositor = new FakeLayerCompositor(FakeLayerCompositor::Options{});
        LayerOverlayUseSeam({SeamDisplay, SeamMonitor});
        ASSERT_TRUE(LayerOverlayAvailable());
    }
    static void TearDownTestSuite() {
        delete g_Compositor;
        g_Compositor = nullptr;
    }
    void SetUp() override { g_Compositor->SetOptions(FakeLayerCompositor::Options{}); }
    std::vector<uint32_t> frame_ = Gradient(1200, 1200);
    bool ShowFrame(LayerOverlay& o, int x, int y) {
        return o.Show(x, y, 1200, 1200, reinterpret_cast<const uint8_t*>(frame_.data()), 1200 * 4);
    }
    std::vector<std::string> LogSince(size_t from) {
        auto log = g_Compositor->Log();
        return {log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end()};
    }
};

TEST_F(OverlayFake, FramePastTheCornerIsPlacedAtZeroMarginsAndCopiedFromInside) {
    size_t start = g_Compositor->Log().size();
    LayerOverlay overlay;
    ASSERT_TRUE(ShowFrame(overlay, -300, -200));
    ReadEvents();
    std::vector<std::string> want{"set_input_region empty",
                                  "get_layer_surface 3 on-screen-display",
                                  "set_anchor 5",
                                  "set_exclusive_zone -1",
                                  "set_keyboard_interactivity 0",
                                  "set_size 900 1000",
                                  "set_margin 0 0 0 0",
                                  "commit",
                                  "ack_configure",
                                  "damage 0 0 900 1000",
                                  "commit buffer 900x1000 first 0xff12c0c8"};
    auto log = LogSince(start);
    ASSERT_GE(log.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(log[i].rfind(want[i], 0), 0u) << log[i] << " / " << want[i];
    // The same placement sends no new requests; a move sends them once.
    size_t before = g_Compositor->Log().size();
    ASSERT_TRUE(ShowFrame(overlay, -300, -200));
    ReadEvents();
    auto again = LogSince(before);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], "damage 0 0 900 1000");
    EXPECT_EQ(again[1].rfind("commit buffer 900x1000", 0), 0u);
    ASSERT_TRUE(ShowFrame(overlay, 20, 30));
    ReadEvents();
    auto moved = LogSince(before + 2);
    ASSERT_GE(moved.size(), 3u);
    EXPECT_EQ(moved[0], "set_size 1200 994");
    EXPECT_EQ(moved[1], "set_margin 30 0 0 20");
    overlay.Hide();
    ReadEvents();
    EXPECT_EQ(LogSince(before).back(), "layer destroy");
}

// Without an input region the overlay would take the pointer over its whole rectangle (for the 1.3 s after each
// snap that the effect lasts): it is given an empty one before its first commit.
TEST_F(OverlayFake, EveryOverlayTakesNoPointerInput) {
    size_t start = g_Compositor->Log().size();
    LayerOverlay overlay;
    ASSERT_TRUE(ShowFrame(overlay, 100, 100));
    ReadEvents();
    auto log = LogSince(start);
    auto input = std::find(log.begin(), log.end(), "set_input_region empty");
    auto commit = std::find(log.begin(), log.end(), "commit");
    EXPECT_NE(input, log.end()) << "no input region: the overlay takes the pointer";
    EXPECT_LT(input, commit);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("set_input", 0) == 0; }),
              1);
}

struct InkFrame {
    const char* name;
    OverlayBox ink;      // where this frame has ink (image coordinates); the rest is transparent
    std::string damage;  // the damage it must send
};

// Frames of a 400 x 300 image shown at (100, 100), each inked only inside its box: the overlay copies and
// damages only what changed, and every committed buffer still holds exactly the frame.
TEST_F(OverlayFake, FramesWithInkCopyAndDamageOnlyWhatChanged) {
    const std::vector<InkFrame> frames{{"FirstIsWhole", {50, 40, 120, 90}, "damage 0 0 400 300"},
                                       {"UnionOfBoth", {200, 150, 260, 230}, "damage 50 40 210 190"},
                                       {"SmallerInside", {210, 160, 220, 170}, "damage 200 150 60 80"},
                                       {"NothingLeft", {0, 0, 0, 0}, "damage 210 160 10 10"},
                                       {"BeyondTheImageIsClipped", {380, 280, 900, 900}, "damage 380 280 20 20"}};
    LayerOverlay overlay;
    for (const InkFrame& f : frames) {
        std::vector<uint32_t> px(400 * 300, 0);
        for (int y = std::max(f.ink.y0, 0); y < std::min(f.ink.y1, 300); ++y) {
            for (int x = std::max(f.ink.x0, 0); x < std::min(f.ink.x1, 400); ++x) {
                px[static_cast<size_t>(y * 400 + x)] = 0xFF000000u | uint32_t(x * 7 + y);
            }
        }
        size_t start = g_Compositor->Log().size();
        ASSERT_TRUE(overlay.Show(100, 100, 400, 300, reinterpret_cast<const uint8_t*>(px.data()), 400 * 4, &f.ink));
        ReadEvents();
        std::vector<std::string> damage, commits;
        for (const std::string& line : LogSince(start)) {
            if (line.rfind("damage", 0) == 0) damage.push_back(line);
            if (line.rfind("commit buffer", 0) == 0) commits.push_back(line);
        }
        EXPECT_EQ(damage, std::vector<std::string>{f.damage}) << f.name;
        ASSERT_EQ(commits.size(), 1u) << f.name;
        char sum[32];
        std::snprintf(sum, sizeof sum, "sum %016llx",
                      static_cast<unsigned long long>(FakeLayerCompositor::Checksum(px.data(), 400, 300, 400 * 4)));
        EXPECT_NE(commits[0].find(sum), std::string::npos) << f.name << ": the buffer is not the frame";
    }
}

TEST_F(OverlayFake, NoConfigureRefusesTheFrameAndTheNextShowStartsOver) {
    FakeLayerCompositor::Options o;
    o.configure = false;
    g_Compositor->SetOptions(o);
    int surfaces = g_Compositor->Count("get_layer_surface");
    LayerOverlay overlay;
    EXPECT_FALSE(ShowFrame(overlay, 0, 0));
    ReadEvents();
    EXPECT_EQ(g_Compositor->Count("get_layer_surface"), surfaces + 1);
    g_Compositor->SetOptions(FakeLayerCompositor::Options{});
    EXPECT_TRUE(ShowFrame(overlay, 0, 0));
    ReadEvents();
    EXPECT_EQ(g_Compositor->Count("get_layer_surface"), surfaces + 2);
}

TEST_F(OverlayFake, BothBuffersHeldSkipsTheFrame) {
    FakeLayerCompositor::Options o;
    o.releaseBuffers = false;
    g_Compositor->SetOptions(o);
    LayerOverlay overlay;
    int commits = g_Compositor->Count("commit buffer");
    long skipped = LayerOverlaySkippedFrames();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(ShowFrame(overlay, 10, 10));
        ReadEvents();
    }
    EXPECT_EQ(g_Compositor->Count("commit buffer"), commits + 2);
    EXPECT_EQ(LayerOverlaySkippedFrames(), skipped + 1);
}

TEST_F(OverlayFake, ClosedMakesTheNextShowBuildANewSurface) {
    LayerOverlay overlay;
    ASSERT_TRUE(ShowFrame(overlay, 10, 10));
    ReadEvents();
    int surfaces = g_Compositor->Count("get_layer_surface");
    g_Compositor->SendClosed();
    ReadEvents();
    ReadEvents();
    ASSERT_TRUE(ShowFrame(overlay, 10, 10));
    ReadEvents();
    EXPECT_EQ(g_Compositor->Count("get_layer_surface"), surfaces + 1);
}

TEST_F(OverlayFake, ImageOffItsMonitorHidesAndStillSucceeds) {
    LayerOverlay overlay;
    ASSERT_TRUE(ShowFrame(overlay, 10, 10));
    ReadEvents();
    int destroys = g_Compositor->Count("layer destroy");
    // The seam says every point lies on the one 1280 x 1024 monitor; this rectangle does not touch it.
    EXPECT_TRUE(ShowFrame(overlay, 2000, 2000));
    ReadEvents();
    EXPECT_EQ(g_Compositor->Count("layer destroy"), destroys + 1);
    EXPECT_FALSE(overlay.Show(0, 0, 0, 10, reinterpret_cast<const uint8_t*>(frame_.data()), 4));
}

BWC_FRESH_TEST(OverlayFakeChild, WithoutTheLayerShell) {
    FakeLayerCompositor::Options o;
    o.layerShell = false;
    g_Compositor = new FakeLayerCompositor(o);
    LayerOverlayUseSeam({SeamDisplay, SeamMonitor});
    EXPECT_FALSE(LayerOverlayAvailable());
    std::vector<uint32_t> px(4, 0xFFFFFFFFu);
    LayerOverlay overlay;
    EXPECT_FALSE(overlay.Show(0, 0, 2, 2, reinterpret_cast<const uint8_t*>(px.data()), 8));
    delete g_Compositor;
    g_Compositor = nullptr;
}

TEST(OverlayFakeAlone, CompositorWithoutTheLayerShellOffersNothing) {
    std::string out;
    EXPECT_EQ(RunFresh("OverlayFakeChild.WithoutTheLayerShell", {}, {}, {}, &out), 0) << out;
}

}  // namespace
