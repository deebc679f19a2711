// The arithmetic and style text behind the window operations, checked without a display: page placement,
// centring, the clamped resizes, work-area tests, the title-bar weight rule and style sheet, the corner style,
// the decoration layout rule, the save-name rule and the title-bar band.
#include <gtest/gtest.h>

#include <climits>

#include "platform/linux/os_window_internal.h"
#include "support/case_name.h"

namespace {

// Each row gives the page's allocation inside a frame of frameW by frameH and the placement
// expected back; haveView false stands for a window with no web view.
struct PageCase {
    const char* name;
    bool haveView;
    WindowRect allocation;
    int frameW, frameH;
    PagePlace expected;
};

class PageInFrameTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageInFrameTest, PlacesThePage) {
    const PageCase& c = GetParam();
    EXPECT_EQ(PlacePageInFrame(c.haveView, c.allocation, c.frameW, c.frameH), c.expected);
}

// Across the rows the page is centred across the gap with the odd pixel dropped (403 - 400 = 3
// gives x = 1, 405 - 400 = 5 gives 2) and set flush to the bottom (337 - 300 = 37). When the
// allocation sits further in than that place, the difference becomes the margins (26 - 0 and 60 -
// 37 = 23). When it sits short of that place the margins stay 0, and a page taller than the frame
// starts at y = 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PageInFrameTest,
    ::testing::Values(
        PageCase{"FrameOnePxWiderStartsAtZero", true, {0, 37, 400, 300}, 401, 337, {{0, 37, 400, 300}, 0, 0}},
        PageCase{"FrameThreePxWiderStartsAtOne", true, {0, 37, 400, 300}, 403, 337, {{1, 37, 400, 300}, 0, 0}},
        PageCase{"OddGapRoundsDown", true, {0, 0, 400, 300}, 405, 300, {{2, 0, 400, 300}, 0, 0}},
        PageCase{"ShadowBecomesMargins", true, {26, 60, 400, 300}, 400, 337, {{0, 37, 400, 300}, 26, 23}},
        PageCase{"PageTallerThanFrameSticksToTop", true, {0, 0, 400, 500}, 400, 300, {{0, 0, 400, 500}, 0, 0}},
        PageCase{"PageWiderThanFrameStartsAtZero", true, {0, 0, 500, 300}, 400, 300, {{0, 0, 500, 300}, 0, 0}},
        PageCase{"AllocationBeforeThePlaceGivesNoNegativeMargin", true, {0, 0, 300, 200}, 400, 300,
                 {{50, 100, 300, 200}, 0, 0}},
        PageCase{"NoWebViewIsTheWholeFrame", false, {5, 5, 10, 10}, 640, 480, {{0, 0, 640, 480}, 0, 0}}),
    CaseName());

// One axis of centring: the offset of a size within an area.
struct CentreCase {
    const char* name;
    int area, size, expected;
};

class CentreTest : public ::testing::TestWithParam<CentreCase> {};

TEST_P(CentreTest, Offset) { EXPECT_EQ(CentreOffset(GetParam().area, GetParam().size), GetParam().expected); }

// The offset is half the spare room, rounded down: (1920 - 420) / 2 = 750 and (1041 - 560) / 2 =
// 240. A size larger than the area gives 0, never a negative offset.
INSTANTIATE_TEST_SUITE_P(Table, CentreTest,
                         ::testing::Values(CentreCase{"EvenGap", 1920, 420, 750}, CentreCase{"OddGap", 1041, 560, 240},
                                           CentreCase{"GapOfOne", 421, 420, 0}, CentreCase{"GapOfTwo", 422, 420, 1},
                                           CentreCase{"LargerThanArea", 1080, 1200, 0}),
                         CaseName());

// The expected plan reads width, height, whether the window moves, and the y it moves to, which is
// only meaningful when it moves.
struct X11ResizeCase {
    const char* name;
    WindowRect workArea;
    int y, w, h;
    bool keepTop;
    X11ResizePlan expected;
};

class X11ResizeTest : public ::testing::TestWithParam<X11ResizeCase> {};

TEST_P(X11ResizeTest, Plan) {
    const X11ResizeCase& c = GetParam();
    EXPECT_EQ(PlanX11Resize(c.workArea, c.y, c.w, c.h, c.keepTop), c.expected);
}

// With keepTop the window keeps its y and shrinks to the room left below it, as long as that room
// is at least 120 px: 1040 - 900 = 140 is kept, while 1040 - 950 = 90 instead moves the window up
// to 1040 - 600 = 440 at full height. Without keepTop it always moves. The size is cut to the work
// area first, and the move target stays at or below the area's top (30 + 1000 - 1000 = 30).
INSTANTIATE_TEST_SUITE_P(
    Table, X11ResizeTest,
    ::testing::Values(
        X11ResizeCase{"KeepTopShrinksTo140", {0, 0, 1920, 1040}, 900, 420, 600, true, {420, 140, false, 0}},
        X11ResizeCase{"TooLittleRoomMovesUp", {0, 0, 1920, 1040}, 950, 420, 600, true, {420, 600, true, 440}},
        X11ResizeCase{"ExactlyMinimumRoomIsKept", {0, 0, 1920, 1040}, 920, 420, 600, true, {420, 120, false, 0}},
        X11ResizeCase{"WithoutKeepTopMovesUp", {0, 0, 1920, 1040}, 900, 420, 600, false, {420, 600, true, 440}},
        X11ResizeCase{"FitsAsAsked", {0, 0, 1920, 1040}, 100, 420, 560, true, {420, 560, false, 0}},
        X11ResizeCase{"CutToTheWorkArea", {0, 0, 1920, 1080}, 0, 2000, 1200, false, {1920, 1080, false, 0}},
        X11ResizeCase{"MoveNeverAboveTheArea", {0, 30, 1920, 1000}, 500, 400, 1000, false, {400, 1000, true, 30}}),
    CaseName());

// The kept top and the height expected after ShellKeptTop may shorten h in place.
struct ShellResizeCase {
    const char* name;
    WindowRect workArea;
    int frameY, h;
    int expectedTop, expectedH;
};

class ShellKeptTopTest : public ::testing::TestWithParam<ShellResizeCase> {};

// h is passed by reference, so the same check covers both the returned top and the shortened
// height.
TEST_P(ShellKeptTopTest, KeptTop) {
    const ShellResizeCase& c = GetParam();
    int h = c.h;
    EXPECT_EQ(ShellKeptTop(c.workArea, c.frameY, h), c.expectedTop);
    EXPECT_EQ(h, c.expectedH);
}

// INT_MIN is the result for no kept top, and h is then left as asked. With 1040 - 1000 = 40 px
// below the frame there is too little room, while 900 leaves 140 and the height becomes 140. A
// frame that already fits keeps its own top and its height.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellKeptTopTest,
    ::testing::Values(ShellResizeCase{"FewerThan120LeftKeepsNoTop", {0, 0, 1920, 1040}, 1000, 600, INT_MIN, 600},
                      ShellResizeCase{"RoomEnoughShortens", {0, 0, 1920, 1040}, 900, 600, 900, 140},
                      ShellResizeCase{"FitsKeepsHeight", {0, 0, 1920, 1040}, 100, 600, 100, 600}),
    CaseName());

// The area's right and bottom edges pull the frame back: 1920 - 400 = 1520 and 1040 - 300 = 740.
// With a kept top of 900, y stays 900 while x is still pulled in from -50 to 0.
TEST(ClampFrameToArea, PullsTheFrameIntoTheAreaUnlessTheTopIsKept) {
    int x = 0, y = 0;
    ClampFrameToArea({0, 0, 1920, 1040}, {1800, 1000, 400, 300}, INT_MIN, x, y);
    EXPECT_EQ(x, 1520);
    EXPECT_EQ(y, 740);
    ClampFrameToArea({0, 0, 1920, 1040}, {-50, 900, 400, 140}, 900, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 900);
    // A frame larger than the area starts at the area's corner.
    ClampFrameToArea({10, 20, 300, 200}, {100, 100, 400, 300}, INT_MIN, x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
}

struct PointCase {
    const char* name;
    int x, y;
    bool inside;
};

class PointInAreaTest : public ::testing::TestWithParam<PointCase> {};

// An area {0, 0, 1920, 1040} contains x from 0 to 1919 and y from 0 to 1039. Points on the far
// edges, and far beyond them at INT_MAX, are outside.
TEST_P(PointInAreaTest, RightAndBottomEdgesAreExclusive) {
    EXPECT_EQ(PointInArea({0, 0, 1920, 1040}, GetParam().x, GetParam().y), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Table, PointInAreaTest,
                         ::testing::Values(PointCase{"Origin", 0, 0, true}, PointCase{"RightEdge", 1920, 10, false},
                                           PointCase{"LastColumn", 1919, 1039, true},
                                           PointCase{"BottomEdge", 10, 1040, false},
                                           PointCase{"LeftOf", -1, 10, false},
                                           PointCase{"FarAway", INT_MAX, INT_MAX, false}),
                         CaseName());

// colors holds the background red, green and blue, then the text red, green and blue.
struct DarkCase {
    const char* name;
    TitleBarColors colors;
    bool dark;
};

class TitleBarWeightTest : public ::testing::TestWithParam<DarkCase> {};

TEST_P(TitleBarWeightTest, DarkBelowTheLimit) {
    EXPECT_EQ(TitleBarPrefersDark(GetParam().colors), GetParam().dark);
}

// The background alone decides, as a weighted brightness compared against 128: grey 127 is dark
// and grey 128 is not. The channels are not weighted equally, because full green reads as light
// while full red reads as dark.
INSTANTIATE_TEST_SUITE_P(Table, TitleBarWeightTest,
                         ::testing::Values(DarkCase{"NearBlackBlue", {13, 14, 21, 255, 255, 255}, true},
                                           DarkCase{"White", {255, 255, 255, 0, 0, 0}, false},
                                           DarkCase{"Grey128IsExactlyTheLimit", {128, 128, 128, 0, 0, 0}, false},
                                           DarkCase{"Grey127", {127, 127, 127, 0, 0, 0}, true},
                                           DarkCase{"TextColourDoesNotCount", {255, 255, 255, 255, 255, 255}, false},
                                           DarkCase{"PureGreenIsLight", {0, 255, 0, 0, 0, 0}, false},
                                           DarkCase{"PureRedIsDark", {255, 0, 0, 0, 0, 0}, true}),
                         CaseName());

// Cuts text at every occurrence of sep and keeps any empty pieces between separators, so the
// result always has at least one element, the text after the last separator.
std::vector<std::string> Split(const std::string& text, const std::string& sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size()) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Selectors are joined with ", ". The indices show groups of four states per button, starting with
// the plain one and then :hover, which gives eight groups. The true form is the same list with "
// image" added to each selector, in the same order.
TEST(TitleButtonSelectors, ThirtyTwoInWindowButtonStateOrder) {
    auto a = Split(TitleButtonSelectors(false), ", ");
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(a.front(), "window .titlebar button.titlebutton");
    EXPECT_EQ(a[1], "window .titlebar button.titlebutton:hover");
    EXPECT_EQ(a[4], "window .titlebar button.titlebutton.close");
    EXPECT_EQ(a.back(), "window.maximized .titlebar button.titlebutton.maximize:backdrop");
    auto b = Split(TitleButtonSelectors(true), ", ");
    ASSERT_EQ(b.size(), 32u);
    for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], a[i] + " image") << i;
}

// Colours are written as decimal rgb() in every rule. The title-bar, title and button rules come
// first, and the image rules for the buttons come last. The bare selector list from
// TitleButtonSelectors(false) also appears once, clearing background-image.
TEST(TitleBarCss, ColoursAsDecimalRgbInEveryRule) {
    std::string css = TitleBarCss({13, 14, 21, 200, 201, 202});
    const std::string head =
        ".titlebar, .titlebar:backdrop { background: rgb(13,14,21); background-image: none; color: "
        "rgb(200,201,202); border: none; box-shadow: none; }.titlebar .title, .titlebar:backdrop .title { color: "
        "rgb(200,201,202); }.titlebar button, .titlebar button:backdrop { color: rgb(200,201,202); "
        "background-color: transparent; border: none; box-shadow: none; }.titlebar button:hover { "
        "background-color: alpha(rgb(200,201,202), 0.15); }window .titlebar button.titlebutton, ";
    EXPECT_EQ(css.substr(0, head.size()), head);
    const std::string tail = "window.maximized .titlebar button.titlebutton.maximize:backdrop image { color: "
                             "rgb(200,201,202); -gtk-icon-shadow: none; }";
    ASSERT_GE(css.size(), tail.size());
    EXPECT_EQ(css.substr(css.size() - tail.size()), tail);
    EXPECT_NE(css.find(TitleButtonSelectors(false) + " { background-image: none; }"), std::string::npos);
}

// Round corners of 8 px go only to a client-decorated window that is not marked square, maximized,
// fullscreen or tiled, and only the title bar's top corners are rounded. A square window gets a
// radius of 0 on its decoration and header bar.
TEST(CornerCss, RoundsOnlyUnsquaredFloatingWindows) {
    const std::string s = "window.bwc-corners.csd:not(.bwc-square):not(.maximized):not(.fullscreen):not(.tiled)";
    const std::string expected =
        "window.bwc-corners { background-color: transparent; }" + s + " decoration { border-radius: 8px; }" + s +
        " > .titlebar, " + s +
        " > .titlebar:backdrop { border-radius: 8px 8px 0 0; }window.bwc-square decoration, window.bwc-square.csd "
        "> .titlebar, window.bwc-square.csd > .titlebar headerbar, window.bwc-square headerbar.titlebar, "
        "window.bwc-square headerbar.titlebar:backdrop { border-radius: 0; }";
    EXPECT_EQ(CornerCss(), expected);
}

struct LayoutCase {
    const char* name;
    const char* layout;
    bool needsOwn;
};

class DecorationLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The layout string is checked for the minimize and maximize buttons. Naming either one is enough
// for the result to be false, while a layout that is unset (null) or empty counts as lacking both.
TEST_P(DecorationLayoutTest, OwnButtonsOnlyWhenNeitherIsNamed) {
    EXPECT_EQ(DecorationLayoutLacksButtons(GetParam().layout), GetParam().needsOwn);
}

INSTANTIATE_TEST_SUITE_P(Table, DecorationLayoutTest,
                         ::testing::Values(LayoutCase{"Unset", nullptr, true},
                                           LayoutCase{"MenuAndClose", "menu:close", true},
                                           LayoutCase{"NamesMinimize", "menu:minimize,close", false},
                                           LayoutCase{"NamesMaximize", ":maximize,close", false},
                                           LayoutCase{"Empty", "", true}),
                         CaseName());

struct SaveCase {
    const char* name;
    const char* chosen;
    const char* expected;
};

class SaveNameTest : public ::testing::TestWithParam<SaveCase> {};

// The extension is appended with a dot unless the name already ends in "." followed by it. The
// match is case-sensitive, and the letters without a dot do not count.
TEST_P(SaveNameTest, AppendsTheExtensionUnlessPresent) {
    EXPECT_EQ(SaveNameWithExtension(GetParam().chosen, "bwcmacro"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveNameTest,
    ::testing::Values(SaveCase{"Bare", "/home/u/profile", "/home/u/profile.bwcmacro"},
                      SaveCase{"AlreadyThere", "/home/u/profile.bwcmacro", "/home/u/profile.bwcmacro"},
                      SaveCase{"CaseMatters", "/home/u/profile.BWCMACRO", "/home/u/profile.BWCMACRO.bwcmacro"},
                      SaveCase{"WithoutDot", "/home/u/profilebwcmacro", "/home/u/profilebwcmacro.bwcmacro"},
                      SaveCase{"OtherExtension", "/home/u/profile.txt", "/home/u/profile.txt.bwcmacro"}),
    CaseName());

// The preset gains the extension once, an empty preset stays empty, and passing the result through
// SaveNameWithExtension adds nothing more.
TEST(SuggestedSaveName, PresetCarriesTheExtensionSoTheUsualCaseNeverAppends) {
    EXPECT_EQ(SuggestedSaveName("Default", "bwcmacro"), "Default.bwcmacro");
    EXPECT_EQ(SuggestedSaveName("Default.bwcmacro", "bwcmacro"), "Default.bwcmacro");
    EXPECT_EQ(SuggestedSaveName("", "bwcmacro"), "");
    EXPECT_EQ(SaveNameWithExtension(SuggestedSaveName("Default", "bwcmacro"), "bwcmacro"), "Default.bwcmacro");
}

struct BandCase {
    const char* name;
    double x, y;
    bool inBand;
};

class TitleBandTest : public ::testing::TestWithParam<BandCase> {};

// With the page at {10, 80, 400, 300}, the band runs from y = 16 (80 - 64) up to, but not
// including, 80, and from x = 10 up to, but not including, 410. Fractional coordinates just
// outside either edge, such as 15.5 or 9.5, fall out of it.
TEST_P(TitleBandTest, SixtyFourPxAboveThePage) {
    EXPECT_EQ(InTitleBand({10, 80, 400, 300}, GetParam().x, GetParam().y), GetParam().inBand);
}

INSTANTIATE_TEST_SUITE_P(Table, TitleBandTest,
                         ::testing::Values(BandCase{"MiddleOfTheTitleBar", 200, 50, true},
                                           BandCase{"TopOfTheBand", 10, 16, true},
                                           BandCase{"AboveTheBand", 200, 15.5, false},
                                           BandCase{"OnThePage", 200, 80, false},
                                           BandCase{"LeftOfThePage", 9.5, 50, false},
                                           BandCase{"RightEdgeExclusive", 410, 50, false}),
                         CaseName());

}  // namespace
