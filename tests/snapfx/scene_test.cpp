// The effect scene driven through its public operations, drawing on the recording canvas: inputs, palette,
// approach strengths, the masks, the phase timeline of a click, the two styles, Drop, exact call logs, and a
// fuzz of random input scripts. Anything that depends on where the shared generator stands runs in a fresh
// process (as the program starts it at its seed).
#include "snapfx/scene.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/recording_canvas.h"
#include "harness/fresh_process.h"
#include "snapfx/scene_state.h"
#include "support/case_name.h"

namespace {

using snapfx::Col;
using snapfx::Guide;
using snapfx::Scene;

// Builds a guide whose dpi defaults to 96 and which is valid unless told otherwise. The approach,
// click and centre tables vary only these fields.
Guide G(int x, int y, int nx, int ny, int length, int gap, int dpi = 96, bool valid = true) {
    Guide g;
    g.valid = valid;
    g.x = x, g.y = y, g.nx = nx, g.ny = ny, g.length = length, g.gap = gap, g.dpi = dpi;
    return g;
}

// Runs one frame the way the host does: inputs, then a tick on a canvas whose image is centred on the effect.
void Frame(Scene& scene, RecordingCanvas& canvas, float dt) {
    scene.Update();
    float cx, cy;
    // The centre is read after Update, so it includes this frame's inputs. The canvas offset is
    // the rounded centre minus 600, which puts the effect at about (600, 600) in the image.
    scene.Center(cx, cy);
    scene.Tick(dt, canvas, std::round(cx) - 600.0f, std::round(cy) - 600.0f);
}

// A tolerance of 1e-4 allows for float rounding in the colour conversions, while a one-step error
// in an 8-bit channel (about 0.004) still fails.
void ExpectCol(Col got, Col want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 1e-4) << what;
    EXPECT_NEAR(got.g, want.g, 1e-4) << what;
    EXPECT_NEAR(got.b, want.b, 1e-4) << what;
}

// BWC_SNAPFX_GOLDEN_DIR is a build-time macro that names the folder of the stored reference files.
std::string GoldenPath(const std::string& name) {
    return std::string(BWC_SNAPFX_GOLDEN_DIR) + "/" + name;
}
// With the variable set, the golden tests first overwrite their stored files with the current
// output, so the comparisons that follow pass by construction.
bool UpdatingGoldens() {
    return std::getenv("BWC_UPDATE_GOLDENS") != nullptr;
}

// A missing file reads as an empty string, so a comparison against it then fails instead of
// crashing.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Builds a 64-bit hash by xoring each byte in and then multiplying. A newline is folded in after
// each line, so {"ab", "c"} and {"a", "bc"} hash differently.
uint64_t Fnv(const std::vector<std::string>& lines) {
    uint64_t h = 1469598103934665603ull;
    for (const std::string& line : lines) {
        for (unsigned char c : line) h = (h ^ c) * 1099511628211ull;
        h = (h ^ '\n') * 1099511628211ull;
    }
    return h;
}

// Runs the named test in a new process, so the shared random generator starts at its seed there.
// Any output from the child is printed when its exit status is not 0.
void RunFreshChild(const char* test) {
    std::string out;
    EXPECT_EQ(RunFresh(test, {}, {}, {}, &out), 0) << out;
}

// ---------------------------------------------------------------- inputs and palette

struct PaletteCase {
    const char* name;
    uint32_t rgb;
    bool light;
    Col primary;
    Col secondary;
};

class ScenePalette : public ::testing::TestWithParam<PaletteCase> {};

// One Update applies the style, and both colours are then read from the state.
TEST_P(ScenePalette, DerivesTheSecondaryColour) {
    const PaletteCase& c = GetParam();
    Scene scene;
    scene.SetStyle(c.rgb, c.light);
    scene.Update();
    ExpectCol(scene.State().primary, c.primary, "primary");
    ExpectCol(scene.State().secondary, c.secondary, "secondary");
    EXPECT_EQ(scene.State().light, c.light);
}

// Red and blue are fully saturated: the secondary turns the hue by 45 degrees at saturation 0.85.
// Red at hue 0 goes to 45, giving g = 0.15 + 0.85 * 45 / 60 = 0.7875. Black, grey and the nearly
// grey 0xFFE0E0 (saturation about 0.12) fall below the threshold and get the fixed secondary of
// their style. A top byte set in the input is dropped before any of this.
INSTANTIATE_TEST_SUITE_P(
    Table, ScenePalette,
    ::testing::Values(
        PaletteCase{
            "GreyDark", 0x808080, false, {128 / 255.f, 128 / 255.f, 128 / 255.f}, {170 / 255.f, 180 / 255.f, 1}},
        PaletteCase{"GreyLight",
                    0x808080,
                    true,
                    {128 / 255.f, 128 / 255.f, 128 / 255.f},
                    {95 / 255.f, 85 / 255.f, 150 / 255.f}},
        PaletteCase{"BlackIsGrey", 0x000000, false, {0, 0, 0}, {170 / 255.f, 180 / 255.f, 1}},
        PaletteCase{"RedTurnsToOrange", 0xFF0000, false, {1, 0, 0}, {1.0f, 0.7875f, 0.15f}},
        PaletteCase{
            "NearlyGreyBelowThreshold", 0xFFE0E0, false, {1, 224 / 255.f, 224 / 255.f}, {170 / 255.f, 180 / 255.f, 1}},
        // Blue: hue 240 + 45 = 285, saturation 0.85.
        PaletteCase{"BlueTurnsToViolet", 0x0000FF, false, {0, 0, 1}, {0.7875f, 0.15f, 1.0f}},
        // Pink wraps past 360: hue about 330 + 45.
        PaletteCase{"HueWrapsPast360", 0xFF0080, true, {1, 0, 128 / 255.f}, {1.0f, 0.360833f, 0.15f}},
        PaletteCase{"TopByteIgnored",
                    0x12345678,
                    false,
                    {0x34 / 255.f, 0x56 / 255.f, 0x78 / 255.f},
                    {0.300588f, 0.243922f, 0.470588f}}),
    CaseName());

// Before any Update the state holds the built-in palette. SetStyle keeps only the low 24 bits, so
// 0x12345678 is stored as 0x345678.
TEST(SceneInputs, PaletteBeforeAnyUpdateAndStyleKeepsLow24Bits) {
    Scene scene;
    ExpectCol(scene.State().primary, {0, 1, 0.533f}, "primary");
    ExpectCol(scene.State().secondary, {0, 0.78f, 1}, "secondary");
    scene.SetStyle(0x12345678, true);
    EXPECT_EQ(scene.State().styleColour, 0x345678u);
}

struct ApproachCase {
    const char* name;
    std::vector<Guide> guides;  // given in order, an Update after each
    bool lastResult;
    bool on;
    float length;
    float gap;
};

class SceneApproach : public ::testing::TestWithParam<ApproachCase> {};

// Only the last call's return value and the state after the last Update are checked, so a case can
// show a later guide undoing an earlier one.
TEST_P(SceneApproach, TakesTheGuide) {
    const ApproachCase& c = GetParam();
    Scene scene;
    bool result = false;
    for (const Guide& g : c.guides) {
        result = scene.Approach(g);
        scene.Update();
    }
    EXPECT_EQ(result, c.lastResult);
    EXPECT_EQ(scene.State().approachOn, c.on);
    if (c.on) {
        EXPECT_FLOAT_EQ(scene.State().approach.length, c.length);
        EXPECT_FLOAT_EQ(scene.State().approachGap, c.gap);
    }
}

// Length and gap scale by 96 / dpi, then the length is held between 60 and 360. At 192 dpi, 100
// halves to 50 and is raised to 60 while the gap 30 becomes 15. At 24 dpi, 60 and 12 become 240
// and 48. A dpi of 0 counts as 96. A dpi outside 24 to 960, or a normal that is not one unit along
// one axis, is refused and also switches off a pending approach.
INSTANTIATE_TEST_SUITE_P(
    Table, SceneApproach,
    ::testing::Values(ApproachCase{"InvalidWithNothingPending", {G(0, 0, 1, 0, 0, 0, 96, false)}, false, false, 0, 0},
                      ApproachCase{"InvalidAfterValidSwitchesOff",
                                   {G(10, 10, 1, 0, 200, 5), G(0, 0, 1, 0, 0, 0, 96, false)},
                                   true,
                                   false,
                                   0,
                                   0},
                      ApproachCase{"Dpi192HalvesThenLimits", {G(10, 10, 1, 0, 100, 30, 192)}, true, true, 60, 15},
                      ApproachCase{"LongLineLimitedTo360", {G(10, 10, 0, -1, 1000, 8)}, true, true, 360, 8},
                      ApproachCase{"DpiZeroCountsAs96", {G(10, 10, -1, 0, 200, 12, 0)}, true, true, 200, 12},
                      ApproachCase{"DiagonalNormalIsInvalid", {G(10, 10, 1, 1, 200, 12)}, false, false, 0, 0},
                      ApproachCase{"ZeroNormalIsInvalid", {G(10, 10, 0, 0, 200, 12)}, false, false, 0, 0},
                      ApproachCase{"BadNormalSwitchesOffAPendingApproach",
                                   {G(10, 10, 1, 0, 200, 12), G(10, 10, 2, 0, 200, 12)},
                                   true,
                                   false,
                                   0,
                                   0},
                      // No screen has fewer than 24 or more than 960 dpi.
                      ApproachCase{"Dpi24IsTheLeast", {G(10, 10, 1, 0, 60, 12, 24)}, true, true, 240, 48},
                      ApproachCase{"Dpi960IsTheMost", {G(10, 10, 1, 0, 1000, 20, 960)}, true, true, 100, 2},
                      ApproachCase{"Dpi23IsRefused", {G(10, 10, 1, 0, 200, 12, 23)}, false, false, 0, 0},
                      ApproachCase{"Dpi961IsRefused", {G(10, 10, 1, 0, 200, 12, 961)}, false, false, 0, 0},
                      ApproachCase{"DpiIntMaxIsRefused", {G(10, 10, 1, 0, 200, 12, INT_MAX)}, false, false, 0, 0},
                      ApproachCase{"NegativeDpiIsRefused", {G(10, 10, 1, 0, 200, 12, -96)}, false, false, 0, 0},
                      ApproachCase{"BadDpiSwitchesOffAPendingApproach",
                                   {G(10, 10, 1, 0, 200, 12), G(10, 10, 1, 0, 200, 12, INT_MAX)},
                                   true,
                                   false,
                                   0,
                                   0}),
    CaseName());

struct ClickCase {
    const char* name;
    bool approachFirst;
    int approachGap;
    double duration;
    float impactGap;
    float storedDuration;
};

class SceneClick : public ::testing::TestWithParam<ClickCase> {};

// With approachFirst the approach is taken by one Update before the click. The click then uses
// that approach's gap and switches the approach off.
TEST_P(SceneClick, StartsTheClickPhase) {
    const ClickCase& c = GetParam();
    Scene scene;
    if (c.approachFirst) {
        scene.Approach(G(100, 100, 1, 0, 200, c.approachGap));
        scene.Update();
    }
    scene.Click(G(100, 100, 1, 0, 200, 0), c.duration);
    scene.Update();
    EXPECT_TRUE(scene.Snapping());
    EXPECT_FLOAT_EQ(scene.State().impactGap, c.impactGap);
    EXPECT_FLOAT_EQ(scene.State().duration, c.storedDuration);
    EXPECT_FALSE(scene.State().approachOn) << "a click switches the pending approach off";
    // TakeClickStarted reports the start once and clears the flag, so a second call returns false.
    EXPECT_TRUE(scene.TakeClickStarted());
    EXPECT_FALSE(scene.TakeClickStarted());
}

// The impact gap takes a pending approach's gap, with a narrow 2 raised to 6, and is 12 with no
// approach. Durations are held between 0.06 and 5 s: zero, negatives, NaN and minus infinity
// become 0.06, and infinity and 1e300 become 5.
INSTANTIATE_TEST_SUITE_P(Table, SceneClick,
                         ::testing::Values(ClickCase{"DuringApproachWideGap", true, 20, 0.1, 20, 0.1f},
                                           ClickCase{"DuringApproachNarrowGap", true, 2, 0.1, 6, 0.1f},
                                           ClickCase{"WithoutApproach", false, 0, 0.1, 12, 0.1f},
                                           ClickCase{"ZeroDurationRaised", false, 0, 0, 12, 0.06f},
                                           ClickCase{"NegativeDurationRaised", false, 0, -3, 12, 0.06f},
                                           ClickCase{"NaNDurationRaised", false, 0, std::nan(""), 12, 0.06f},
                                           ClickCase{"FiveSecondsKept", false, 0, 5, 12, 5},
                                           ClickCase{"InfinityLimitedToFive", false, 0, HUGE_VAL, 12, 5},
                                           ClickCase{"HugeLimitedToFive", false, 0, 1e300, 12, 5},
                                           ClickCase{"MinusInfinityRaised", false, 0, -HUGE_VAL, 12, 0.06f}),
                         CaseName());

struct IgnoredClickCase {
    const char* name;
    Guide guide;
};

class SceneIgnoredClick : public ::testing::TestWithParam<IgnoredClickCase> {};

// A click whose guide the approach rules would refuse starts no click phase and leaves the scene
// idle.
TEST_P(SceneIgnoredClick, StartsNothing) {
    Scene scene;
    scene.Click(GetParam().guide, 0.1);
    scene.Update();
    EXPECT_FALSE(scene.Snapping());
    EXPECT_FALSE(scene.Busy());
}

INSTANTIATE_TEST_SUITE_P(Table, SceneIgnoredClick,
                         ::testing::Values(IgnoredClickCase{"ZeroNormal", G(100, 100, 0, 0, 200, 0)},
                                           IgnoredClickCase{"DpiIntMax", G(100, 100, 1, 0, 200, 0, INT_MAX)},
                                           IgnoredClickCase{"Dpi1", G(100, 100, 1, 0, 200, 0, 1)}),
                         CaseName());

// Whatever duration a click brings, the scene falls idle by itself, so the host's frame timer stops.
TEST(SceneTick, EndlessClickDurationsStillFallIdle) {
    // Each of these durations is held to the 5 s limit. 150 frames of 0.033 s make 4.95 s, so more
    // than 150 frames shows the click phase ran its full length.
    for (double duration : {HUGE_VAL, 1e300, 1e9}) {
        Scene scene;
        RecordingCanvas canvas;
        scene.Click(G(640, 400, 1, 0, 220, 0), duration);
        int frames = 0;
        // 5 s of click phase and 1.2 s of impact at 33 ms frames, with room to spare.
        do {
            canvas.Clear();
            Frame(scene, canvas, 0.033f);
            ++frames;
        } while (scene.Busy() && frames < 400);
        EXPECT_FALSE(scene.Busy()) << duration;
        EXPECT_GT(frames, 150) << "the click phase lasted its 5 s";
    }
}

struct CentreCase {
    const char* name;
    std::vector<Guide> approaches;  // each taken in by a frame before the click; the last may switch off
    Guide click;
    float wantX, wantY;  // the centre in the last frames of the burst
};

class SceneCentre : public ::testing::TestWithParam<CentreCase> {};

// After the impact only burst sparks remain, drawn around the click's point: the host centres its image on
// Center, so it must stay near that point.
TEST_P(SceneCentre, StaysWhereTheBurstIsDrawn) {
    const CentreCase& c = GetParam();
    Scene scene;
    RecordingCanvas canvas;
    for (const Guide& g : c.approaches) {
        scene.Approach(g);
        Frame(scene, canvas, 1.0f / 60);
    }
    scene.Click(c.click, 0.06);
    const snapfx::SceneState& s = scene.State();
    int afterImpact = 0;
    bool impacted = false;
    for (int i = 0; i < 400; ++i) {
        // ended is taken before this frame's tick, so the frame that turns the impact off is not
        // checked. Only frames that begin with the impact already over are checked.
        impacted = impacted || s.impactOn;
        bool ended = impacted && !s.impactOn;
        Frame(scene, canvas, 1.0f / 60);
        // Stops once the scene goes idle. The later iterations would only tick an empty scene.
        if (!scene.Busy()) break;
        if (!ended) continue;
        ++afterImpact;
        float x, y;
        scene.Center(x, y);
        EXPECT_EQ(x, c.wantX) << "frame " << i;
        EXPECT_EQ(y, c.wantY) << "frame " << i;
    }
    EXPECT_GT(afterImpact, 3) << "burst sparks outlive the impact";
}

// With no approach, or with an old approach elsewhere that an invalid Guide{} has switched off,
// the burst centres on the click. When approaches close in beside the click, the centre stays at
// the last approach's point (640, 390), not at the click's point (650, 400).
INSTANTIATE_TEST_SUITE_P(
    Table, SceneCentre,
    ::testing::Values(CentreCase{"PartnerWithoutAnyApproach", {}, G(900, 700, -1, 0, 220, 0), 900, 700},
                      CentreCase{"PartnerWithAnOldApproachElsewhere",
                                 {G(100, 100, 1, 0, 220, 30), Guide{}},
                                 G(900, 700, -1, 0, 220, 0),
                                 900,
                                 700},
                      CentreCase{"DraggedWindowMovesToItsLastApproach",
                                 {G(640, 380, 1, 0, 220, 30), G(640, 390, 1, 0, 220, 10)},
                                 G(650, 400, 1, 0, 220, 0),
                                 640,
                                 390}),
    CaseName());

struct StrengthCase {
    const char* name;
    int gap;
    float pull, focus, seam;
    bool fieldLines;
};

class SceneStrengths : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(SceneStrengths, FollowTheGap) {
    const StrengthCase& c = GetParam();
    Scene scene;
    RecordingCanvas canvas;
    scene.Attach(canvas);
    // One approach frame is enough: the strengths below are read from the state after its tick.
    scene.Approach(G(600, 600, 1, 0, 200, c.gap));
    Frame(scene, canvas, 1.0f / 60);
    EXPECT_NEAR(scene.State().pull, c.pull, 1e-3);
    EXPECT_NEAR(scene.State().focus, c.focus, 1e-4);
    EXPECT_NEAR(scene.State().seamWeight, c.seam, 1e-4);
    EXPECT_EQ(canvas.Count(RecordingCanvas::kDashedCurve) > 0, c.fieldLines);
    // The seam is drawn at every gap: its core (the third lens layer) has the intensity as alpha.
    EXPECT_GE(canvas.CountSprite(scene.State().sprites.lens), 2);
    EXPECT_TRUE(canvas.faults.empty()) << canvas.faults.front();
}

// Pull, focus and seam weight drop from their touching values (1, 1, 1.4) to 0 at a gap of 64. A
// negative gap pushes pull past 1 (1.19 at -10) while focus and seam stay at 1 and 1.4. Dashed
// field lines appear at a gap of 20 but not at 0, 2, -10 or 64.
INSTANTIATE_TEST_SUITE_P(Table, SceneStrengths,
                         ::testing::Values(StrengthCase{"FarAway", 64, 0, 0, 0, false},
                                           StrengthCase{"Touching", 0, 1, 1, 1.4f, false},
                                           StrengthCase{"Overlapping", -10, 1.190316f, 1, 1.4f, false},
                                           StrengthCase{"TwoPixelsNoFieldLines", 2, 0.9626f, 1, 1.370378f, false},
                                           StrengthCase{"Near", 20, 0.637863f, 0.998329f, 1.139750f, true}),
                         CaseName());

TEST(SceneSeam, FarApproachDrawsAFaintShortSeam) {
    Scene scene;
    RecordingCanvas canvas;
    scene.Attach(canvas);
    scene.Approach(G(600, 600, 1, 0, 200, 100));
    Frame(scene, canvas, 1.0f / 60);
    // Weight 0: length 0.22 * 200, intensity 0.2, so the core's alpha is 0.2.
    int lens = scene.State().sprites.lens;
    std::vector<RecordingCanvas::Call> seam;
    for (const auto& c : canvas.calls) {
        // Only sprites drawn with the lens mask belong to the seam, and at this gap there are
        // three of them.
        if (c.op == RecordingCanvas::kSprite && c.id == lens) seam.push_back(c);
    }
    ASSERT_EQ(seam.size(), 3u);
    EXPECT_NEAR(seam[2].alpha, 0.2f, 1e-5);
    // The core's height y1 - y0 is the seam length: 0.22 * 200 = 44 pixels.
    EXPECT_NEAR(seam[2].y1 - seam[2].y0, 0.22f * 200, 1e-3);
}

// ---------------------------------------------------------------- fresh-process scenarios

BWC_FRESH_TEST(SceneChild, FirstDraws) {
    // The first five values drawn in a new process, to within 5e-8. An earlier test in the same
    // process would have moved the generator on, so this runs as a child.
    const float want[5] = {0.87946641f, 0.54532552f, 0.39406890f, 0.00035512f, 0.94796342f};
    for (float w : want) EXPECT_NEAR(snapfx::Draw(), w, 5e-8);
}
TEST(SceneRandom, FirstDrawsOfTheProcess) {
    RunFreshChild("SceneChild.FirstDraws");
}

// Reads the byte at column x and row y of a mask stored row by row. Each index is widened to
// size_t before the multiply.
int At(const RecordingCanvas::Mask& m, int x, int y) {
    return m.bytes[static_cast<size_t>(y) * static_cast<size_t>(m.width) + static_cast<size_t>(x)];
}

BWC_FRESH_TEST(SceneChild, Masks) {
    Scene scene;
    RecordingCanvas canvas;
    scene.Attach(canvas);
    // Attach gives the canvas all 33 masks, and each of the 24 shard ids must index one of them.
    ASSERT_EQ(canvas.masks.size(), 33u);
    const snapfx::Sprites& sp = scene.State().sprites;
    for (int i = 0; i < 24; ++i) {
        ASSERT_GE(sp.shard[i], 0);
        ASSERT_LT(sp.shard[i], 33);
    }
    const auto& disc = canvas.masks[static_cast<size_t>(sp.disc)];
    EXPECT_GE(At(disc, 32, 32), 245);
    EXPECT_EQ(At(disc, 0, 0), 0);
    EXPECT_EQ(At(disc, 63, 63), 0);
    // Glow at d = 0.35: pixel 32 + 0.35 * 32 = 43.2 across from the centre's corner.
    const auto& glow = canvas.masks[static_cast<size_t>(sp.glow)];
    EXPECT_NEAR(At(glow, 43, 31), 102, 8);
    // The streak and kite masks must be empty at all four corners.
    for (int id : {sp.streak, sp.kite}) {
        const auto& m = canvas.masks[static_cast<size_t>(id)];
        EXPECT_EQ(At(m, 0, 0), 0);
        EXPECT_EQ(At(m, m.width - 1, 0), 0);
        EXPECT_EQ(At(m, 0, m.height - 1), 0);
        EXPECT_EQ(At(m, m.width - 1, m.height - 1), 0);
    }
    const auto& lens = canvas.masks[static_cast<size_t>(sp.lens)];
    // Column 16 of the lens mask is dark at rows 0 and 255 and bright at row 127, its middle.
    EXPECT_LE(At(lens, 16, 0), 10);
    EXPECT_LE(At(lens, 16, 255), 10);
    EXPECT_GE(At(lens, 16, 127), 245);
    const auto& bar = canvas.masks[static_cast<size_t>(sp.bar)];
    // Row 2 of the bar is full at column 128 and nearly dark at its left end.
    EXPECT_EQ(At(bar, 128, 2), 255);
    EXPECT_LE(At(bar, 0, 2), 12);

    // Every byte against the stored masks (one step of rounding allowed).
    std::string bytes;
    // Each mask is stored as a "WxH" line followed by its raw bytes, so a change of size also
    // changes the total length checked below.
    for (const auto& m : canvas.masks) {
        bytes += std::to_string(m.width) + "x" + std::to_string(m.height) + "\n";
        bytes.append(reinterpret_cast<const char*>(m.bytes.data()), m.bytes.size());
    }
    if (UpdatingGoldens()) WriteAll(GoldenPath("masks.bin"), bytes);
    std::string stored = ReadAll(GoldenPath("masks.bin"));
    // The sizes must match exactly. Only byte values may differ, and by at most one step.
    ASSERT_EQ(stored.size(), bytes.size());
    int worst = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        worst = std::max(worst, std::abs(int(uint8_t(stored[i])) - int(uint8_t(bytes[i]))));
    }
    EXPECT_LE(worst, 1);
}
TEST(SceneSprites, MasksMatchTheirShapes) {
    RunFreshChild("SceneChild.Masks");
}

BWC_FRESH_TEST(SceneChild, Timeline) {
    Scene scene;
    RecordingCanvas canvas;
    scene.Attach(canvas);
    scene.SetStyle(0x00FF88, false);
    scene.Click(G(640, 400, 1, 0, 220, 0), 0.06);
    const snapfx::SceneState& s = scene.State();
    int frame = 0;
    // Ticks of 0.016 s bring t to 0.016, 0.032, 0.048 and 0.064, so 0.06 is first reached on the
    // fourth frame.
    while (!s.impactOn && frame < 10) {
        Frame(scene, canvas, 0.016f);
        ++frame;
    }
    EXPECT_EQ(frame, 4) << "a 0.06 s click impacts once t reaches 0.064";
    EXPECT_GE(s.rays.size(), 36u);
    EXPECT_LE(s.rays.size(), 49u);
    EXPECT_GE(s.rings.size(), 5u);
    EXPECT_LE(s.rings.size(), 7u);
    EXPECT_EQ(s.glass.size(), 44u);
    EXPECT_EQ(s.debris.size(), 18u);
    EXPECT_EQ(s.sparks.size(), 110u);

    int flashFrames = 0, bursts = 0, afterEnd = 0, framesToIdle = 0;
    bool wasFired = false;
    int kite = s.sprites.kite, bar = s.sprites.bar;
    while (scene.Busy() && framesToIdle < 400) {
        // ended is read before the tick, so the checks below apply only to frames that begin after
        // the impact has ended.
        bool ended = !s.impactOn;
        canvas.Clear();
        Frame(scene, canvas, 0.033f);
        ++framesToIdle;
        // FlashWindow adds 0 or 1 for each frame. At 0.033 s a frame, 9 to 10 frames means a
        // window of about 0.30 to 0.33 s.
        flashFrames += s.FlashWindow();
        // A burst counts on the frame where burstFired turns true. At that frame, 90 of the sparks
        // carry the burst flag.
        if (s.burstFired && !wasFired) {
            ++bursts;
            int burstSparks = 0;
            for (const auto& k : s.sparks) burstSparks += k.burst;
            EXPECT_EQ(burstSparks, 90);
        }
        wasFired = s.burstFired;
        if (ended) {
            ++afterEnd;
            EXPECT_EQ(canvas.CountSprite(kite), 0) << "no rays after the impact";
            EXPECT_EQ(canvas.CountSprite(bar), 0) << "no burst line after the impact";
            EXPECT_EQ(canvas.Count(RecordingCanvas::kFillEllipse), 0) << "no black hole or squeeze";
            EXPECT_EQ(canvas.Count(RecordingCanvas::kLine), 0) << "no rings";
        }
    }
    EXPECT_GE(flashFrames, 9);
    EXPECT_LE(flashFrames, 10);
    EXPECT_EQ(bursts, 1);
    EXPECT_GT(afterEnd, 0);
    EXPECT_FALSE(scene.Busy()) << "idle by itself";
    EXPECT_TRUE(s.rings.empty() && s.rays.empty() && s.glass.empty() && s.debris.empty());
    EXPECT_TRUE(canvas.faults.empty()) << canvas.faults.front();
}
TEST(SceneTick, PhaseTimelineOfAClick) {
    RunFreshChild("SceneChild.Timeline");
}

// Approach, click and the whole impact in one style; returns every call made.
void PlayWholeSnap(Scene& scene, RecordingCanvas& canvas, uint32_t rgb, bool light) {
    scene.Attach(canvas);
    scene.SetStyle(rgb, light);
    // Gaps 40, 36 and so on down to 0 give eleven approach frames closing in, and then a 0.1 s
    // click at the touching guide.
    for (int gap = 40; gap >= 0; gap -= 4) {
        scene.Approach(G(640, 400, 0, 1, 300, gap));
        Frame(scene, canvas, 1.0f / 60);
    }
    scene.Click(G(640, 400, 0, 1, 300, 0), 0.1);
    // 300 frames at 1/60 s give 5 s for the impact to finish. The check below fails if it has not.
    for (int i = 0; i < 300 && scene.Busy(); ++i) Frame(scene, canvas, 1.0f / 60);
    EXPECT_FALSE(scene.Busy());
}

BWC_FRESH_TEST(SceneChild, LightStyle) {
    Scene scene;
    RecordingCanvas canvas;
    PlayWholeSnap(scene, canvas, 0x3366CC, true);
    const snapfx::Sprites& sp = scene.State().sprites;
    int white = 0, additive = 0, holes = 0;
    // SetAdditive calls only count how often additive blending was switched on. Every other call
    // is checked for pure white, and for ellipses whose red is 20/255, the dark grey hole.
    for (const auto& c : canvas.calls) {
        if (c.op == RecordingCanvas::kSetAdditive) {
            additive += c.additive;
            continue;
        }
        white += c.colour.r == 1 && c.colour.g == 1 && c.colour.b == 1;
        holes += c.op == RecordingCanvas::kFillEllipse && std::abs(c.colour.r - 20 / 255.f) < 1e-6f;
    }
    EXPECT_EQ(white, 0) << "no white hot dots, cores or lines";
    EXPECT_EQ(canvas.CountSprite(sp.triBar), 0) << "no flare";
    EXPECT_EQ(additive, 0) << "normal blending throughout";
    EXPECT_GT(holes, 0) << "the black hole is dark grey";
    EXPECT_TRUE(canvas.faults.empty()) << canvas.faults.front();
}
TEST(SceneStyle, LightLookHasNoWhiteAndNoFlare) {
    RunFreshChild("SceneChild.LightStyle");
}

BWC_FRESH_TEST(SceneChild, DarkStyle) {
    Scene scene;
    RecordingCanvas canvas;
    PlayWholeSnap(scene, canvas, 0x3366CC, false);
    int normal = 0, holes = 0, white = 0;
    // The calls are split by the blending they were drawn with. Only ellipses filled pure black,
    // the hole, may use normal blending.
    for (const auto& c : canvas.calls) {
        if (c.op == RecordingCanvas::kSetAdditive) continue;
        white += c.colour.r == 1 && c.colour.g == 1 && c.colour.b == 1;
        if (c.additive) continue;
        ++normal;
        holes += c.op == RecordingCanvas::kFillEllipse && c.colour.r == 0 && c.colour.g == 0 && c.colour.b == 0;
    }
    EXPECT_GT(holes, 0);
    EXPECT_EQ(normal, holes) << "only the hole is drawn with normal blending";
    EXPECT_GT(white, 0);
    EXPECT_GT(canvas.CountSprite(scene.State().sprites.triBar), 0) << "the flare";
    EXPECT_TRUE(canvas.faults.empty()) << canvas.faults.front();
}
TEST(SceneStyle, DarkLookAddsAllButTheHole) {
    RunFreshChild("SceneChild.DarkStyle");
}

BWC_FRESH_TEST(SceneChild, DropClearsAll) {
    Scene scene;
    RecordingCanvas canvas;
    scene.Attach(canvas);
    scene.Click(G(640, 400, 1, 0, 220, 0), 0.06);
    const snapfx::SceneState& s = scene.State();
    for (int i = 0; i < 12; ++i) Frame(scene, canvas, 1.0f / 60);
    ASSERT_TRUE(s.impactOn);
    ASSERT_FALSE(s.rings.empty());
    scene.Drop();
    EXPECT_FALSE(scene.Busy());
    EXPECT_TRUE(s.particles.empty() && s.sparks.empty() && s.rings.empty() && s.rays.empty() && s.glass.empty() &&
                s.debris.empty());
    // The next approach shows the approach alone, nothing of the dropped impact at its old place.
    scene.Approach(G(100, 100, 1, 0, 200, 30));
    canvas.Clear();
    Frame(scene, canvas, 1.0f / 60);
    EXPECT_EQ(canvas.Count(RecordingCanvas::kLine), 0);
    EXPECT_EQ(canvas.Count(RecordingCanvas::kStroke), 0);
    EXPECT_EQ(canvas.Count(RecordingCanvas::kFill), 0);
    EXPECT_EQ(canvas.CountSprite(s.sprites.kite), 0);
}
TEST(SceneDrop, ClearsEveryKindOfImpactMatter) {
    RunFreshChild("SceneChild.DropClearsAll");
}

// Exact logs of our own arithmetic for fixed inputs: an approach frame in full, and the sizes and hashes of
// frames of the impact, the flash window and the burst.
BWC_FRESH_TEST(SceneChild, CallLogs) {
    Scene scene;
    RecordingCanvas canvas;
    scene.Attach(canvas);
    scene.SetStyle(0xFF8800, false);
    scene.Approach(G(500, 400, 1, 0, 240, 20));
    for (int i = 0; i < 3; ++i) {
        // Call text is kept only for the third approach frame, so the approach golden holds one
        // frame.
        canvas.keepText = i == 2;
        Frame(scene, canvas, 1.0f / 60);
    }
    std::string approach;
    for (const auto& line : canvas.text) approach += line + "\n";
    scene.Click(G(500, 400, 1, 0, 240, 0), 0.1);
    std::string summary;
    const snapfx::SceneState& s = scene.State();
    // Each impact frame is summed up by its P, its call count and a hash of its call text. The
    // golden stays small, yet any change to any call shows up.
    for (int i = 0; i < 120 && scene.Busy(); ++i) {
        canvas.Clear();
        canvas.keepText = true;
        Frame(scene, canvas, 1.0f / 60);
        char line[128];
        std::snprintf(line, sizeof line, "frame %d P %.4f calls %zu hash %016llx\n", i, static_cast<double>(s.P),
                      canvas.text.size(), static_cast<unsigned long long>(Fnv(canvas.text)));
        summary += line;
    }
    if (UpdatingGoldens()) {
        WriteAll(GoldenPath("approach_frame.txt"), approach);
        WriteAll(GoldenPath("snap_frames.txt"), summary);
    }
    EXPECT_EQ(approach, ReadAll(GoldenPath("approach_frame.txt")));
    EXPECT_EQ(summary, ReadAll(GoldenPath("snap_frames.txt")));
    EXPECT_TRUE(canvas.faults.empty()) << canvas.faults.front();
}
TEST(SceneGolden, CallLogsOfFixedInputs) {
    RunFreshChild("SceneChild.CallLogs");
}

// ---------------------------------------------------------------- fuzz

int32_t PickInt(std::mt19937& rng) {
    static const int32_t extremes[] = {0, 1, -1, 2, 64, -64, 1000000, -1000000, INT_MAX, INT_MIN};
    std::uniform_int_distribution<int> kind(0, 3);
    if (kind(rng) == 0) return extremes[std::uniform_int_distribution<int>(0, 9)(rng)];
    return std::uniform_int_distribution<int32_t>(-2000, 2000)(rng);
}

Guide RandomGuide(std::mt19937& rng) {
    Guide g;
    // About one guide in five is invalid.
    g.valid = std::uniform_int_distribution<int>(0, 4)(rng) != 0;
    g.x = PickInt(rng);
    g.y = PickInt(rng);
    static const int normals[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0, 0}, {1, 1}, {2, 0}, {INT_MIN, 0}};
    // In a draw of 0 to 11 mod 8, each of the first four normals is twice as likely as each of the
    // last four. Then two times in three n is folded onto the first four, so about one guide in
    // nine has a bad normal (4/12 * 1/3).
    int n = std::uniform_int_distribution<int>(0, 11)(rng) % 8;
    if (std::uniform_int_distribution<int>(0, 2)(rng) != 0) n %= 4;
    g.nx = normals[n][0];
    g.ny = normals[n][1];
    g.length = PickInt(rng);
    g.gap = PickInt(rng);
    // 96 appears twice, so it is drawn twice as often as any other entry. The other entries try 0,
    // allowed values and refused ones.
    static const int32_t dpis[] = {96, 96, 0, 192, 48, 1, -96, INT_MAX, INT_MIN};
    g.dpi = dpis[std::uniform_int_distribution<int>(0, 8)(rng)];
    return g;
}

TEST(SceneFuzz, RandomInputScriptsDrawOnlyValidCalls) {
    // The fixed seed makes every run play the same scripts, so a reported script and step can be
    // run again.
    std::mt19937 rng(20261214);
    // One scene for every script, as the program has one for its whole life; each script starts by dropping
    // what the last one left.
    Scene scene;
    RecordingCanvas canvas;
    scene.Attach(canvas);
    const snapfx::SceneState& s = scene.State();
    for (int script = 0; script < 200; ++script) {
        scene.Drop();
        // An invalid guide switches off any approach the last script left pending.
        scene.Approach(Guide{});
        int steps = std::uniform_int_distribution<int>(10, 40)(rng);
        for (int step = 0; step < steps; ++step) {
            // Values 5 to 9 run frames, so six steps in ten move time on. Within case 4, a Drop
            // happens only one time in four.
            switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
                case 0:
                    // rng() gives a full 32-bit value, so random colours with their top byte set
                    // reach SetStyle.
                    scene.SetStyle(rng(), rng() & 1);
                    break;
                case 1:
                case 2:
                    scene.Approach(RandomGuide(rng));
                    break;
                case 3: {
                    static const double durations[] = {0, 0.06, 0.1, 0.3, -1, 5, std::nan("")};
                    scene.Click(RandomGuide(rng), durations[std::uniform_int_distribution<int>(0, 6)(rng)]);
                    break;
                }
                case 4:
                    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) scene.Drop();
                    break;
                default: {
                    // Several frames at a time so impacts get through their phases.
                    int frames = std::uniform_int_distribution<int>(1, 8)(rng);
                    for (int f = 0; f < frames; ++f) {
                        // dt ranges from 0 up to 0.033 s, including frames close to zero length.
                        float dt = std::uniform_real_distribution<float>(0.0f, 0.033f)(rng);
                        canvas.Clear();
                        Frame(scene, canvas, dt);
                        // However the inputs fall, the particle pool never holds more than 170
                        // after a frame.
                        ASSERT_LE(s.particles.size(), 170u);
                    }
                }
            }
            // faults holds the recording canvas's reasons for rejecting calls. The first one is
            // reported with the script and step that led to it.
            ASSERT_TRUE(canvas.faults.empty())
                << "script " << script << " step " << step << ": " << canvas.faults.front();
        }
    }
}

}  // namespace
