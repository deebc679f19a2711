// Magnetic placement, contact lines, touching, groups, canvas anchor and slide time, each as a table of cases.
#include "panels/snap_geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

#include "support/case_name.h"

namespace snap {

// Defined in namespace snap so that GoogleTest finds it by argument-dependent lookup and prints a
// mismatched Rect as its four edges.
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
// Same for Point, printed as "(x, y)", which is what a failing EXPECT_EQ on a Position result
// shows.
std::ostream& operator<<(std::ostream& os, const Point& p) {
    return os << "(" << p.x << ", " << p.y << ")";
}
// Prints every Contact field, so that a failing ContactFor or Approach row, and the extra message
// in the invalid branch of the Approach test, show the whole contact.
std::ostream& operator<<(std::ostream& os, const Contact& c) {
    return os << "{valid " << c.valid << ", at (" << c.x << ", " << c.y << "), normal (" << c.nx << ", " << c.ny
              << "), length " << c.length << ", gap " << c.gap << "}";
}

}  // namespace snap

namespace {

using snap::Contact;
using snap::Guides;
using snap::Point;
using snap::Rect;

// The int32_t limits feed the rows that check Position, Touching, SlideSeconds and
// KeepTitleReachable still answer when frames sit at the ends of the coordinate range.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Every case prints as its name, so that a failure says which row broke.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
// The constraint limits this overload to types with a name member, which every case struct below
// has; since it sits in their namespace, GoogleTest finds it for a parameter and prints just that
// name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The partner most cases snap to.
constexpr Rect kA{0, 0, 200, 200};

// An expected contact line: the rectangle Guides should hold, whether it is vertical, which
// partner it lies on and its side. In the rows below the line is one pixel thick, lies on the
// partner's edge and spans the stretch the snapped window shares with that partner; side is 1
// where the window ends up right of or below the partner and -1 where it ends up left of or above
// it, so RightEdgeOntoLeftEdgeBottomsAligned gives a line at x 300, the partner's left edge, with
// side -1.
struct Line {
    Rect line;
    bool vertical;
    int partner;  // index into the case's partners
    int32_t side;
};

// One row for Position: the partner frames, the proposed top-left corner x, y and size w, h of the
// moved window, the screen dpi, the reach, the point expected back and the contact lines expected
// in Guides, in order.
struct PositionCase {
    const char* name;
    std::vector<Rect> partners;
    int32_t x, y, w, h;
    // The rows scale the distances with dpi against 96: snap 8, 12 and 16 and alignment 28, 42 and
    // 56 at 96, 144 and 192 dpi, while zero and negative dpi behave as 96. At 144 dpi a left edge
    // 11 past kA's right edge (x 211) is pulled to 200, but 13 past (x 213) stays.
    int32_t dpi;
    // Reach 8 limits the pull to the snap distance, while 64 widens it to 64 at 96 dpi, 96 at 144
    // and 128 at 192: x 296 at 144 dpi is pulled 96 to 200, x 297 stays. Pulling a window out of a
    // partner keeps the snap distance whatever the reach, so NineInsideStays keeps x 191 even with
    // reach 64.
    int32_t reach;
    // Worked row LeftEdgeOntoRightEdgeTopsAligned: the left edge at 205 is 5 from kA's right edge
    // 200, within snap 8, so x becomes 200; the top at 10 is within alignment 28 of kA's top 0, so
    // y becomes 0. At top 29 (NoAlignmentAt29) only x moves.
    Point want;
    // Empty when the point is unchanged, and also when only corners meet, as in
    // CornerMovesBothAxesWithoutLines, where 203, 196 becomes 200, 200 with no line.
    std::vector<Line> lines;
};

class PositionTest : public ::testing::TestWithParam<PositionCase> {};

// Checks the snapped point and each expected contact line, then calls Position again without
// Guides to show the point does not depend on lines being collected.
TEST_P(PositionTest, PlacesAndDrawsContactLines) {
    const PositionCase& c = GetParam();
    Guides g;
    // With the count set to 2 beforehand, a row expecting fewer lines fails unless Position resets
    // the count itself.
    g.count = 2;  // stale entries from an earlier call must not survive
    const Point got = snap::Position(c.x, c.y, c.w, c.h, c.partners, c.dpi, &g, c.reach);
    EXPECT_EQ(got, c.want);
    // ASSERT rather than EXPECT, so that the loop below never reads entries beyond those the rows
    // describe when the count is wrong.
    ASSERT_EQ(g.count, static_cast<int32_t>(c.lines.size()));
    for (size_t i = 0; i < c.lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g.line[i], c.lines[i].line);
        EXPECT_EQ(g.vertical[i], c.lines[i].vertical);
        // Guides hold the partner rectangle itself, while the row names it by index into its
        // partners, so the index is resolved here.
        EXPECT_EQ(g.partner[i], c.partners[c.lines[i].partner]);
        EXPECT_EQ(g.side[i], c.lines[i].side);
    }
    // Passing nullptr for the guides must give the same point, so Position has to work with
    // nowhere to write lines.
    EXPECT_EQ(snap::Position(c.x, c.y, c.w, c.h, c.partners, c.dpi, nullptr, c.reach), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PositionTest,
    ::testing::Values(
        PositionCase{"NoPartnersLeavesTheProposal", {}, 205, 10, 100, 100, 96, 8, {205, 10}, {}},
        PositionCase{"LeftEdgeOntoRightEdgeTopsAligned",
                     {kA},
                     205,
                     10,
                     100,
                     100,
                     96,
                     8,
                     {200, 0},
                     {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{"StandOffPulledInByReach64TopNotAligned",
                     {kA},
                     250,
                     40,
                     100,
                     100,
                     96,
                     64,
                     {200, 40},
                     {{{200, 40, 201, 140}, true, 0, 1}}},
        PositionCase{"StandOffBeyondReach8Stays", {kA}, 250, 40, 100, 100, 96, 8, {250, 40}, {}},
        PositionCase{
            "FiveInsidePulledOut", {kA}, 195, 10, 100, 100, 96, 8, {200, 0}, {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{"NineInsideStays", {kA}, 191, 10, 100, 100, 96, 64, {191, 10}, {}},
        PositionCase{"CornerMovesBothAxesWithoutLines", {kA}, 203, 196, 100, 100, 96, 8, {200, 200}, {}},
        PositionCase{"TwoPartnersBothAxesNoAlignment",
                     {kA, {0, 110, 400, 300}},
                     205,
                     10,
                     100,
                     100,
                     96,
                     8,
                     {200, 10},
                     {{{200, 10, 201, 110}, true, 0, 1}, {{200, 110, 300, 111}, false, 1, -1}}},
        // The tie between the axes, where the window moved both ways would not lie along the second partner.
        PositionCase{"EqualDistancesBeyondSnapKeepHorizontal",
                     {kA, {305, 120, 405, 300}},
                     220,
                     0,
                     100,
                     100,
                     96,
                     64,
                     {200, 0},
                     {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{"RightEdgeOntoLeftEdgeBottomsAligned",
                     {{300, 0, 500, 200}},
                     195,
                     115,
                     100,
                     100,
                     96,
                     8,
                     {200, 100},
                     {{{300, 100, 301, 200}, true, 0, -1}}},
        PositionCase{
            "TopOntoBottomLeftsAligned", {kA}, 10, 205, 100, 100, 96, 8, {0, 200}, {{{0, 200, 100, 201}, false, 0, 1}}},
        PositionCase{
            "BottomOntoTopFromReach64", {kA}, 10, -130, 100, 100, 96, 64, {0, -100}, {{{0, 0, 100, 1}, false, 0, -1}}},
        PositionCase{"EqualPartnersFirstInListWins",
                     {kA, {0, -20, 200, 150}},
                     205,
                     10,
                     100,
                     100,
                     96,
                     8,
                     {200, 0},
                     {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{"EqualPartnersFirstInListWinsReversed",
                     {{0, -20, 200, 150}, kA},
                     205,
                     10,
                     100,
                     100,
                     96,
                     8,
                     {200, 10},
                     {{{200, 10, 201, 110}, true, 0, 1}}},
        PositionCase{"EqualMovesOfOnePartnerLeftEdgeFirst",
                     {{100, 0, 104, 200}},
                     98,
                     10,
                     8,
                     100,
                     96,
                     8,
                     {104, 0},
                     {{{104, 0, 105, 100}, true, 0, 1}}},
        // Overlap rule of the alignment: refused when it would push the window into a partner it stays clear of,
        // taken when the window overlaps a partner anyway.
        PositionCase{"AlignmentIntoAnotherPartnerRefused",
                     {kA, {200, -50, 400, 10}},
                     205,
                     20,
                     100,
                     100,
                     96,
                     8,
                     {200, 20},
                     {{{200, 20, 201, 120}, true, 0, 1}}},
        PositionCase{"AlignmentTakenWhenAlreadyOverlapping",
                     {kA, {250, 0, 300, 50}},
                     205,
                     10,
                     100,
                     100,
                     96,
                     8,
                     {200, 0},
                     {{{200, 0, 201, 100}, true, 0, 1}}},
        // After the alignment a second partner comes within the snap distance and gives the other line.
        PositionCase{"AlignedBottomThenSnapsOntoPartnerBelow",
                     {kA, {200, 206, 400, 300}},
                     205,
                     80,
                     100,
                     100,
                     96,
                     8,
                     {200, 106},
                     {{{200, 106, 201, 200}, true, 0, 1}, {{200, 206, 300, 207}, false, 1, -1}}},
        PositionCase{"AlignedRightThenSnapsOntoPartnerBeside",
                     {kA, {206, 200, 300, 400}},
                     80,
                     205,
                     100,
                     100,
                     96,
                     8,
                     {106, 200},
                     {{{206, 200, 207, 300}, true, 1, -1}, {{106, 200, 200, 201}, false, 0, 1}}},
        // The snap and alignment distances at 96 dpi are 8 and 28.
        PositionCase{"AlignsAt28", {kA}, 205, 28, 100, 100, 96, 8, {200, 0}, {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{"NoAlignmentAt29", {kA}, 205, 29, 100, 100, 96, 8, {200, 29}, {{{200, 29, 201, 129}, true, 0, 1}}},
        PositionCase{"Reach8At96StopsAt9", {kA}, 209, 10, 100, 100, 96, 8, {209, 10}, {}},
        PositionCase{"Dpi0LikeDpi96", {kA}, 205, 10, 100, 100, 0, 8, {200, 0}, {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{
            "Dpi0Reach64LikeDpi96", {kA}, 250, 40, 100, 100, 0, 64, {200, 40}, {{{200, 40, 201, 140}, true, 0, 1}}},
        PositionCase{
            "Dpi0NoAlignmentAt29", {kA}, 205, 29, 100, 100, 0, 8, {200, 29}, {{{200, 29, 201, 129}, true, 0, 1}}},
        PositionCase{"NegativeDpiLikeDpi96", {kA}, 209, 10, 100, 100, -144, 8, {209, 10}, {}},
        // 144 dpi: snap 12, alignment 42, reach 12 or 96.
        PositionCase{
            "Dpi144Reach8Pulls11", {kA}, 211, 10, 100, 100, 144, 8, {200, 0}, {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{"Dpi144Reach8Stops13", {kA}, 213, 10, 100, 100, 144, 8, {213, 10}, {}},
        PositionCase{"Dpi144AlignsAt42", {kA}, 205, 42, 100, 100, 144, 8, {200, 0}, {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{
            "Dpi144NoAlignmentAt43", {kA}, 205, 43, 100, 100, 144, 8, {200, 43}, {{{200, 43, 201, 143}, true, 0, 1}}},
        PositionCase{"Dpi144ElevenInsidePulledOut",
                     {kA},
                     189,
                     10,
                     100,
                     100,
                     144,
                     8,
                     {200, 0},
                     {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{
            "Dpi144Reach64Pulls96", {kA}, 296, 10, 100, 100, 144, 64, {200, 0}, {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{"Dpi144Reach64Stops97", {kA}, 297, 10, 100, 100, 144, 64, {297, 10}, {}},
        // 192 dpi: snap 16, alignment 56, reach 16 or 128.
        PositionCase{
            "Dpi192Reach8Pulls15", {kA}, 215, 10, 100, 100, 192, 8, {200, 0}, {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{"Dpi192Reach8Stops17", {kA}, 217, 10, 100, 100, 192, 8, {217, 10}, {}},
        PositionCase{"Dpi192AlignsAt56", {kA}, 205, 56, 100, 100, 192, 8, {200, 0}, {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{
            "Dpi192NoAlignmentAt57", {kA}, 205, 57, 100, 50, 192, 8, {200, 57}, {{{200, 57, 201, 107}, true, 0, 1}}},
        PositionCase{"Dpi192AlignsBottomsAt56",
                     {kA},
                     205,
                     104,
                     100,
                     40,
                     192,
                     8,
                     {200, 160},
                     {{{200, 160, 201, 200}, true, 0, 1}}},
        PositionCase{"Dpi192SixteenInsidePulledOut",
                     {kA},
                     184,
                     10,
                     100,
                     100,
                     192,
                     8,
                     {200, 0},
                     {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{"Dpi192SeventeenInsideStays", {kA}, 183, 10, 100, 100, 192, 8, {183, 10}, {}},
        PositionCase{
            "Dpi192Reach64Pulls128", {kA}, 328, 10, 100, 100, 192, 64, {200, 0}, {{{200, 0, 201, 100}, true, 0, 1}}},
        PositionCase{"Dpi192Reach64Stops129", {kA}, 329, 10, 100, 100, 192, 64, {329, 10}, {}},
        // Frames come from other processes: extreme numbers must give an answer, not an overflow.
        PositionCase{"PartnerSpanningTheWholeRange", {{kMin, kMin, kMax, kMax}}, 0, 0, 100, 100, 96, 64, {0, 0}, {}},
        PositionCase{"WindowHangingPastTheLargestCoordinate",
                     {{kMax - 200, kMax - 150, kMax - 55, kMax}},
                     kMax - 50,
                     kMax - 50,
                     100,
                     100,
                     96,
                     8,
                     {kMax - 55, kMax - 50},
                     {{{kMax - 55, kMax - 50, kMax - 54, kMax}, true, 0, 1}}},
        PositionCase{"HugeDpiSnapsBothAxesAtOnce", {kA}, 205, 10, 100, 100, kMax, 8, {200, -100}, {}},
        PositionCase{"HugeReachAndSize",
                     {{kMin, kMin, kMin + 1, kMin + 1}},
                     kMax,
                     kMax,
                     kMax,
                     kMax,
                     kMax,
                     kMax,
                     {kMax, kMax},
                     {}}),
    CaseName());

// The release of a drag (reach 64) in a column of panels beside the main window (its outer frame first, then the
// panel snapped to its right edge), as the whole program lays them out: a panel dropped under the other is pulled
// into contact with both, the nearer edge no longer taking it alone.
constexpr Rect kMain{429, 219, 851, 804};
// kMain is the main window's outer frame and kUpper the panel snapped to its right edge, 450 wide
// like the dropped panel, so the horizontal line spans it whole.
constexpr Rect kUpper{851, 30, 1301, 306};
// Worked row TenRightOfTheMain: the left edge 861 is 10 from kMain's right 851 and the top 331 is
// 25 under kUpper's bottom 306, both within reach 64 at 96 dpi, so both axes move to 851, 306 with
// two lines, each of side 1. In BothInReachButTheMoveLeavesTheUpper the top gap of 30 beats the
// side gap of 50, so y goes to 100, and the right edge aligns from 350 to the narrow partner's
// 360, giving x 260.
INSTANTIATE_TEST_SUITE_P(
    ReleaseInAColumn, PositionTest,
    ::testing::Values(
        PositionCase{"TenRightOfTheMainTwentyFiveUnderTheUpper",
                     {kMain, kUpper}, 861, 331, 450, 174, 96, 64, {851, 306},
                     {{{851, 306, 852, 480}, true, 0, 1}, {{851, 306, 1301, 307}, false, 1, 1}}},
        PositionCase{"InTheColumnFortyUnderTheUpper",
                     {kMain, kUpper}, 851, 346, 450, 174, 96, 64, {851, 306},
                     {{{851, 306, 852, 480}, true, 0, 1}, {{851, 306, 1301, 307}, false, 1, 1}}},
        PositionCase{"EqualDistancesBeyondSnapAlongBothMakeBoth",
                     {{0, 0, 200, 200}, {220, 120, 320, 300}}, 220, 0, 100, 100, 96, 64, {200, 20},
                     {{{200, 20, 201, 120}, true, 0, 1}, {{220, 120, 300, 121}, false, 1, -1}}},
        PositionCase{"InTheColumnFiveUnderTheUpper",
                     {kMain, kUpper}, 851, 311, 450, 174, 96, 64, {851, 306},
                     {{{851, 306, 852, 480}, true, 0, 1}, {{851, 306, 1301, 307}, false, 1, 1}}},
        // Its bottom within the alignment distance of the main window's: aligning it there pushed it farther off.
        PositionCase{"FortyUnderTheUpperNearTheMainsBottom",
                     {{429, 219, 851, 540}, kUpper}, 851, 346, 450, 174, 96, 64, {851, 306},
                     {{{851, 306, 852, 480}, true, 0, 1}, {{851, 306, 1301, 307}, false, 1, 1}}},
        // While it follows the pointer (reach 8) the gaps are out of reach.
        PositionCase{"TwentyFiveUnderTheUpperFollowingThePointer",
                     {kMain, kUpper}, 851, 331, 450, 174, 96, 8, {851, 331}, {{{851, 331, 852, 505}, true, 0, 1}}},
        // Moved onto the main window's edge it would no longer lie under the narrow upper one: only the nearer
        // contact is made, and the other axis aligned as before.
        PositionCase{"BothInReachButTheMoveLeavesTheUpper",
                     {{0, 0, 200, 600}, {300, 0, 360, 100}}, 250, 130, 100, 100, 96, 64, {260, 100},
                     {{{300, 100, 360, 101}, false, 1, 1}}}),
    CaseName());

// One row for Touching: two rectangles and whether they count as touching.
struct TouchCase {
    const char* name;
    Rect a, b;
    bool want;
};

class TouchingTest : public ::testing::TestWithParam<TouchCase> {};

// Each row is checked both ways round, so Touching must give the same answer for a, b as for b, a.
TEST_P(TouchingTest, SharesAnEdgeEitherWayRound) {
    const TouchCase& c = GetParam();
    EXPECT_EQ(snap::Touching(c.a, c.b), c.want);
    EXPECT_EQ(snap::Touching(c.b, c.a), c.want);
}

// The rows bound the rule: edges 1 apart, 0 apart or overlapping by 1 touch, while 2 apart or
// overlapping by 2 do not. The other axis must share more than a point, so CornerOnly and
// DiagonalOnePixelOff fail, and DeepOverlap fails too. The last two rows put edges at the ends of
// the int32_t range.
INSTANTIATE_TEST_SUITE_P(
    Edges, TouchingTest,
    ::testing::Values(TouchCase{"OnePixelApart", {0, 0, 100, 100}, {101, 50, 200, 150}, true},
                      TouchCase{"CornerOnly", {0, 0, 100, 100}, {100, 100, 200, 200}, false},
                      TouchCase{"SharedVerticalEdge", {0, 0, 100, 100}, {100, 0, 200, 100}, true},
                      TouchCase{"SharedHorizontalEdge", {0, 0, 100, 100}, {20, 100, 80, 200}, true},
                      TouchCase{"OnePixelOverlap", {0, 0, 100, 100}, {99, 10, 200, 90}, true},
                      TouchCase{"OnePixelApartAbove", {0, 0, 100, 100}, {0, -50, 100, -1}, true},
                      TouchCase{"TwoPixelsApart", {0, 0, 100, 100}, {102, 0, 200, 100}, false},
                      TouchCase{"TwoPixelsOverlap", {0, 0, 100, 100}, {98, 0, 200, 100}, false},
                      TouchCase{"DiagonalOnePixelOff", {0, 0, 100, 100}, {101, 100, 200, 200}, false},
                      TouchCase{"DeepOverlap", {0, 0, 100, 100}, {50, 50, 150, 150}, false},
                      TouchCase{"FarApartAtTheExtremes", {kMin, 0, -5, 10}, {kMax - 10, 0, kMax, 10}, false},
                      TouchCase{"EdgesAtTheExtremes", {kMin, kMin, 0, kMax}, {0, kMin, kMax, kMax}, true}),
    CaseName());

// One row for Joined: the rectangle the walk starts from, the other rectangles and the indices
// expected back, in the order found.
struct JoinedCase {
    const char* name;
    Rect self;
    std::vector<Rect> rects;
    std::vector<int> want;
};

class JoinedTest : public ::testing::TestWithParam<JoinedCase> {};

// Compares the whole vector, so the order of discovery matters and not only the set.
TEST_P(JoinedTest, FloodsThroughTouchingRectangles) {
    const JoinedCase& c = GetParam();
    EXPECT_EQ(snap::Joined(c.self, c.rects), c.want);
}

// A chain of two to the right of self and two below it, a window one pixel beyond the end of the right-hand
// chain, a loose window far off and one that touches self at a corner only. The walk takes the last window
// found first, so the chain below is followed before the second window on the right.
const std::vector<Rect> kChain{
    {200, 100, 300, 200},  // 0: right of self
    {300, 100, 400, 200},  // 1: right of 0
    {100, 200, 200, 300},  // 2: below self
    {100, 300, 200, 400},  // 3: below 2
    {600, 600, 700, 700},  // 4: loose
    {401, 120, 500, 180},  // 5: one pixel right of 1
    {0, 0, 100, 100},      // 6: corner of self only
};

// Trace of ChainBesideLooseRectangles: self touches 0 and 2, while 6 meets it only at a corner,
// giving 0, 2. The walk continues from 2, the last one found, and adds 3. Since 3 adds nothing, it
// goes back to 0, which adds 1, and 1 reaches 5 across a one-pixel gap. SameRectangleTwice keeps
// both duplicates, and ReachedOnlyThroughALaterIndex shows the result is not sorted.
INSTANTIATE_TEST_SUITE_P(
    Groups, JoinedTest,
    ::testing::Values(
        JoinedCase{"ChainBesideLooseRectangles", {100, 100, 200, 200}, kChain, {0, 2, 3, 1, 5}},
        JoinedCase{"NothingElse", {100, 100, 200, 200}, {}, {}},
        JoinedCase{"OnlyLooseAndCorner", {100, 100, 200, 200}, {kChain[4], kChain[6]}, {}},
        JoinedCase{"SameRectangleTwice", {0, 0, 100, 100}, {{100, 0, 200, 100}, {100, 0, 200, 100}}, {0, 1}},
        JoinedCase{
            "ReachedOnlyThroughALaterIndex", {0, 0, 100, 100}, {{200, 0, 300, 100}, {100, 0, 200, 100}}, {1, 0}}),
    CaseName());

// One row for CanvasAnchor: self and whether it is the main window, the rectangles with their main
// flags (the flags may be fewer than the rectangles), the group as indices into rects, and the
// index expected, -1 meaning self.
struct AnchorCase {
    const char* name;
    Rect self;
    bool selfIsMain;
    std::vector<Rect> rects;
    std::vector<bool> isMain;
    std::vector<int> group;
    int want;
};

class CanvasAnchorTest : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(CanvasAnchorTest, PicksTheCanvasOrigin) {
    const AnchorCase& c = GetParam();
    EXPECT_EQ(snap::CanvasAnchor(c.self, c.selfIsMain, c.rects, c.isMain, c.group), c.want);
}

// kSelf's top-left corner 100, 100 is what the members of kAround are compared against.
constexpr Rect kSelf{100, 100, 200, 200};
const std::vector<Rect> kAround{
    {0, 0, 100, 100},      // 0: above left
    {100, 0, 200, 100},    // 1: above
    {0, 100, 100, 200},    // 2: left, same top as self
    {-100, 100, 0, 200},   // 3: further left, same top as self
    {100, 200, 200, 300},  // 4: below
};

// The rows give the order of the rules. When self is main, the result is -1. Otherwise the first
// group member, in group order, with a true flag wins wherever it lies, so {2, 1} gives 2; missing
// flags count as false, and indices outside rects, such as 7 and -1, are skipped. With no main
// member, the smallest top, then the smallest left, wins only when strictly before self's corner,
// and the first of equal corners stays: {2, 4, 3} gives 3, since left -100 beats 0 at top 100.
INSTANTIATE_TEST_SUITE_P(
    Anchors, CanvasAnchorTest,
    ::testing::Values(
        AnchorCase{"SelfIsMain", kSelf, true, kAround, {true, true}, {0, 1}, -1},
        AnchorCase{"EmptyGroup", kSelf, false, kAround, {true}, {}, -1},
        AnchorCase{"FirstMainInGroupOrder", kSelf, false, kAround, {false, true, true}, {2, 1}, 2},
        AnchorCase{"MainBelowStillWins", kSelf, false, kAround, {false, false, false, false, true}, {0, 4}, 4},
        AnchorCase{"FlagsShorterThanIndices", kSelf, false, kAround, {false}, {4, 3}, 3},
        AnchorCase{"SmallestTopThenLeft", kSelf, false, kAround, {}, {1, 2, 0, 4}, 0},
        AnchorCase{"SameTopSmallerLeft", kSelf, false, kAround, {}, {2, 4, 3}, 3},
        AnchorCase{"FirstOfEqualCornersStays", kSelf, false, {{0, 0, 50, 50}, {0, 0, 90, 90}}, {}, {1, 0}, 1},
        AnchorCase{"SameCornerAsSelfStaysSelf", kSelf, false, {{100, 100, 300, 150}}, {}, {0}, -1},
        AnchorCase{"NoMemberAboveOrLeft", kSelf, false, kAround, {}, {4}, -1},
        AnchorCase{"IndicesNamingNoRectangleSkipped",
                   kSelf,
                   false,
                   kAround,
                   {false, false, false, false, false, false, false, true},
                   {7, -1, 4, 2},
                   2}),
    CaseName());

// One row for SlideSeconds: a distance in pixels, the dpi and the expected seconds.
struct SlideCase {
    const char* name;
    int32_t distance, dpi;
    double want;
};

class SlideSecondsTest : public ::testing::TestWithParam<SlideCase> {};

TEST_P(SlideSecondsTest, GrowsToTheCeiling) {
    const SlideCase& c = GetParam();
    // The 1e-12 tolerance allows for rounding in the double arithmetic while still separating the
    // expected values from one another.
    EXPECT_NEAR(snap::SlideSeconds(c.distance, c.dpi), c.want, 1e-12);
}

// The rows fit 0.1 plus 0.12 times the distance, scaled to 96 dpi and divided by 64, capped at
// 0.22: 32 at 96 dpi gives 0.1 + 0.12 * 32 / 64 = 0.16, and 32 at 192 dpi counts as 16, giving
// 0.13. Negative distances count by size, so -64 reaches the ceiling, and dpi 0 or -1 acts as 96.
// The smallest int32_t, whose size does not fit in int32_t, still gives 0.22.
INSTANTIATE_TEST_SUITE_P(Durations, SlideSecondsTest,
                         ::testing::Values(SlideCase{"NoDistance", 0, 96, 0.1}, SlideCase{"Half", 32, 96, 0.16},
                                           SlideCase{"NegativeAtCeiling", -64, 96, 0.22},
                                           SlideCase{"Far", 500, 96, 0.22},
                                           SlideCase{"JustBelowCeiling", 63, 96, 0.1 + 0.12 * 63.0 / 64.0},
                                           SlideCase{"Dpi192", 32, 192, 0.13}, SlideCase{"Dpi144", 48, 144, 0.16},
                                           SlideCase{"Dpi0LikeDpi96", 32, 0, 0.16},
                                           SlideCase{"NegativeDpiLikeDpi96", 32, -1, 0.16},
                                           SlideCase{"SmallestInt", kMin, 96, 0.22}),
                         CaseName());

// Two hand-made lines for ContactFor: a vertical one 5 long at x 300, from y -5 to 0, with side
// -1, and a horizontal one 100 long at y 110, with side 1.
Guides TwoLines() {
    Guides g;
    g.count = 2;
    g.line[0] = {300, -5, 301, 0};
    g.vertical[0] = true;
    g.side[0] = -1;
    g.line[1] = {200, 110, 300, 111};
    g.vertical[1] = false;
    g.side[1] = 1;
    return g;
}

// One row for ContactFor: the guides, the index of the line to reduce and the contact expected.
struct ContactCase {
    const char* name;
    Guides guides;
    int32_t index;
    Contact want;
};

class ContactForTest : public ::testing::TestWithParam<ContactCase> {};

TEST_P(ContactForTest, ReducesALine) {
    const ContactCase& c = GetParam();
    EXPECT_EQ(snap::ContactFor(c.guides, c.index), c.want);
}

// Count 1 with the second entry still filled, so the contact for index 1 must follow the count,
// not what the arrays hold.
Guides OneLineOfTwo() {
    Guides g = TwoLines();
    g.count = 1;
    return g;
}

// In these rows the contact sits at the middle of the line and its normal points by side along the
// line's axis. The vertical line gives normal (-1, 0), length 5 and y -2, the midpoint -2.5 cut
// toward zero; the horizontal one gives 250, 110, normal (0, 1), length 100. Any index outside 0
// to count - 1 gives the default contact.
INSTANTIATE_TEST_SUITE_P(
    Lines, ContactForTest,
    ::testing::Values(ContactCase{"VerticalHalfTruncatesTowardZero", TwoLines(), 0, {true, 300, -2, -1, 0, 5, 0}},
                      ContactCase{"Horizontal", TwoLines(), 1, {true, 250, 110, 0, 1, 100, 0}},
                      ContactCase{"IndexAtCount", OneLineOfTwo(), 1, {}}, ContactCase{"NoLines", Guides{}, 0, {}},
                      ContactCase{"NegativeIndex", TwoLines(), -1, {}},
                      ContactCase{"IndexBeyondTheEntries", TwoLines(), 2, {}}),
    CaseName());

// One row for Approach: partners, the window's frame, the reach passed to Position and the contact
// expected.
struct ApproachCase {
    const char* name;
    std::vector<Rect> partners;
    int32_t x, y, w, h;
    int32_t reach;
    Contact want;  // for an invalid contact only the flag and the gap are compared
};

class ApproachTest : public ::testing::TestWithParam<ApproachCase> {};

// Position at 96 dpi only collects the guides; Approach then measures from the proposed frame, not
// from the point Position returns.
TEST_P(ApproachTest, MeasuresFromTheWindowOnItsWay) {
    const ApproachCase& c = GetParam();
    Guides g;
    snap::Position(c.x, c.y, c.w, c.h, c.partners, 96, &g, c.reach);
    const Contact got = snap::Approach(c.x, c.y, c.w, c.h, g);
    if (c.want.valid) {
        EXPECT_EQ(got, c.want);
    } else {
        // The printer above shows the whole contact when the invalid branch fails.
        EXPECT_FALSE(got.valid) << got;
        EXPECT_EQ(got.gap, 0) << got;
    }
}

// Traced row StandingOffLeftPartly: the window's right edge at 270 is 30 short of the partner's
// left edge 300, so gap 30 and normal (-1, 0). The window covers y 150 to 250, but the partner
// reaches only 200, so the contact covers 150 to 200, length 50, middle 175. In
// OnePixelPastStaysValid the window overlaps kA by 1 and the gap reads 0, while 2 pixels past
// makes the contact invalid.
INSTANTIATE_TEST_SUITE_P(
    Contacts, ApproachTest,
    ::testing::Values(
        ApproachCase{"OnePixelPastStaysValid", {kA}, 199, 10, 100, 100, 8, {true, 200, 60, 1, 0, 100, 0}},
        ApproachCase{"TwoPixelsPastInvalid", {kA}, 198, 10, 100, 100, 8, {false, 0, 0, 1, 0, 0, 0}},
        ApproachCase{"MiddleOfWhatTheWindowCoversNow", {kA}, 205, 10, 100, 100, 8, {true, 200, 60, 1, 0, 100, 5}},
        ApproachCase{"StandingOffRight", {kA}, 230, 40, 100, 100, 64, {true, 200, 90, 1, 0, 100, 30}},
        ApproachCase{
            "StandingOffLeftPartly", {{300, 0, 500, 200}}, 170, 150, 100, 100, 64, {true, 300, 175, -1, 0, 50, 30}},
        ApproachCase{"Below", {kA}, 40, 220, 100, 100, 64, {true, 90, 200, 0, 1, 100, 20}},
        ApproachCase{"Above", {kA}, 40, -130, 100, 100, 64, {true, 90, 0, 0, -1, 100, 30}},
        ApproachCase{"NothingInReach", {kA}, 300, 300, 100, 100, 64, {}}),
    CaseName());

TEST(ApproachTest, NoGuidesGiveTheDefaultContact) {
    // "NothingInReach" above is invalid too; here every field must be the default.
    EXPECT_EQ(snap::Approach(300, 300, 100, 100, Guides{}), Contact{});
}

// ---------------------------------------------------------------- a moved window's title band

struct TitleCase {
    // One row for KeepTitleReachable: the window's top-left corner and size, the height of its
    // title band, the screen areas and the corner expected.
    const char* name;
    int32_t x, y, w, h, band;
    std::vector<Rect> areas;
    Point want;
};

class KeepTitleTest : public ::testing::TestWithParam<TitleCase> {};

// x and y are compared one by one, so a failure reports each axis on its own.
TEST_P(KeepTitleTest, LeavesTheBandWithinReach) {
    const TitleCase& c = GetParam();
    const Point got = snap::KeepTitleReachable(c.x, c.y, c.w, c.h, c.band, c.areas);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
}

// kScreen and kRightScreen sit side by side, the right one 56 pixels taller, so a band below 1024
// can still lie within the right area.
const Rect kScreen{0, 0, 1280, 1024};
const Rect kRightScreen{1280, 0, 3200, 1080};

// Horizontally, 64 pixels of the window stay within the area: x -1000000 at width 420 becomes -356
// (-356 + 420 = 64), and a far-right x becomes 1280 - 64 = 1216, while a window narrower than 64
// stays whole inside, -50 going to 0 at width 40. Vertically the whole band stays inside, so y
// 1000 with band 40 gives 1024 - 40 = 984, and a window shorter than its band counts as its own
// height. With no area known, the corner stays.
INSTANTIATE_TEST_SUITE_P(
    Table, KeepTitleTest,
    ::testing::Values(
        TitleCase{"OnScreenStays", 100, 100, 420, 560, 40, {kScreen}, {100, 100}},
        TitleCase{"PartlyOffRightKeepsItsGrip", 1216, 300, 420, 560, 40, {kScreen}, {1216, 300}},
        TitleCase{"FarLeftPulledToTheGrip", -1000000, -1000000, 420, 560, 40, {kScreen}, {-356, 0}},
        TitleCase{"FarRightPulledToTheGrip", 1000000, 500, 420, 560, 40, {kScreen}, {1216, 500}},
        TitleCase{"BandBelowTheBottom", 100, 1000, 420, 560, 40, {kScreen}, {100, 984}},
        TitleCase{"BandAboveTheTop", 100, -5, 420, 560, 40, {kScreen}, {100, 0}},
        TitleCase{"NarrowWindowKeepsAllOfItsWidth", -50, 10, 40, 100, 32, {kScreen}, {0, 10}},
        TitleCase{"BandTallerThanTheWindowIsTheWindow", 100, 1020, 300, 20, 40, {kScreen}, {100, 1004}},
        TitleCase{"OnTheSecondMonitor", 2000, 500, 420, 560, 40, {kScreen, kRightScreen}, {2000, 500}},
        TitleCase{"BetweenTwoMonitorsHeightsTheNearest", 1500, 1060, 420, 560, 40, {kScreen, kRightScreen},
                  {1500, 1040}},
        TitleCase{"NoAreaKnownStays", -1000000, -1000000, 420, 560, 40, {}, {-1000000, -1000000}},
        TitleCase{"ExtremeCornersClampNotOverflow", INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                  {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}, {INT32_MIN, 0}}),
    CaseName());

}  // namespace
