/*
 * Checks ReadPanelArgument against tables of raw argument strings. Each ArgumentCase row gives a
 * '|'-separated argument and every field the reader must return. The Reads test compares those
 * fields, and also expects Placed() and Hidden() to follow from the corners and the arming field.
 * SpareFieldTest runs a second table that looks only at the spare flag.
 */
#include "panels/panel_argument.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace {

// Short alias so the table's left and top columns can mark a corner that was not read.
constexpr int U = kPanelCornerUnset;

// One row: the raw argument and every value the reader must produce from it.
struct ArgumentCase {
    const char* name;
    const char* argument;
    const char* title;
    const char* panelId;
    // Expected left corner: the x from the third field less 150, so 800 gives 650 and " -12abc"
    // (read as -12) gives -162. It is U when x is unreadable or beyond one million either way.
    int left;
    // Expected top: the y from the fourth field less 20, so 300 gives 280 and 1000000 gives
    // 999980. It is U when y is unreadable or out of range, and also whenever x was not read, as
    // in x_unreadable.
    int top;
    // The fifth field; rows without one expect the default theme.
    const char* theme;
    // The last arm: field from the sixth on, kept whole with its prefix, so a bare "arm:" still
    // counts. An arm: in an earlier field, or a field like arms:x, leaves it empty.
    const char* arming;
    // Read from a from: field. A later unreadable from:x keeps the earlier 77, a value too big
    // gives 0, and " 42x" gives 42.
    int sourcePid;
};

class PanelArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(PanelArgumentTest, Reads) {
    const ArgumentCase& c = GetParam();
    const PanelArgument a = ReadPanelArgument(c.argument);
    EXPECT_EQ(a.title, c.title);
    EXPECT_EQ(a.panelId, c.panelId);
    EXPECT_EQ(a.left, c.left);
    EXPECT_EQ(a.top, c.top);
    // Placed() is expected only when both corners were read, so one missing corner is enough to
    // make it false.
    EXPECT_EQ(a.Placed(), c.left != U && c.top != U);
    EXPECT_EQ(a.theme, c.theme);
    EXPECT_EQ(a.arming, c.arming);
    // Hidden() is expected whenever arming is non-empty, which includes the bare "arm:" row.
    EXPECT_EQ(a.Hidden(), std::string(c.arming) != "");
    EXPECT_EQ(a.sourcePid, c.sourcePid);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, PanelArgumentTest, ::testing::Values(
    // name                      argument                                   title     panelId          left    top   theme             arming        pid
    ArgumentCase{"empty",        "",                                        "Panel",  "",              U,      U,    "brindlewoxcast", "",           0},
    ArgumentCase{"title_only",   "Timer",                                   "Timer",  "",              U,      U,    "brindlewoxcast", "",           0},
    ArgumentCase{"full",         "Auto|panel-spammer|800|300|dark",         "Auto",   "panel-spammer", 650,    280,  "dark",           "",           0},
    ArgumentCase{"y_unreadable", "Auto|panel-spammer|800|x|dark",           "Auto",   "panel-spammer", 650,    U,    "dark",           "",           0},
    ArgumentCase{"x_unreadable", "Auto|panel-spammer|x|300|dark",           "Auto",   "panel-spammer", U,      U,    "dark",           "",           0},
    ArgumentCase{"no_theme",     "Auto|panel-spammer|800|300",              "Auto",   "panel-spammer", 650,    280,  "brindlewoxcast", "",           0},
    ArgumentCase{"two_fields",   "Auto|panel-spammer",                      "Auto",   "panel-spammer", U,      U,    "brindlewoxcast", "",           0},
    // Three fields: the coordinates need four, so a lone x is not read.
    ArgumentCase{"three_fields", "Auto|panel-spammer|800",                  "Auto",   "panel-spammer", U,      U,    "brindlewoxcast", "",           0},
    ArgumentCase{"strtol_style", "A|p| -12abc|+7 |t",                       "A",      "p",             -162,   -13,  "t",              "",           0},
    ArgumentCase{"empty_fields", "|||",                                     "",       "",              U,      U,    "brindlewoxcast", "",           0},
    ArgumentCase{"quotes",       "\"My \"Timer\"|pa\"nel-timer|1\"0|5|\"dark\"", "My Timer", "panel-timer", -140, -15, "dark",         "",           0},
    ArgumentCase{"quoted_bar",   "\"a|b\"|p",                               "a",      "b",             U,      U,    "brindlewoxcast", "",           0},
    ArgumentCase{"arm_and_from", "A|p|1|2|t|from:77|arm:5,6,7",             "A",      "p",             -149,   -18,  "t",              "arm:5,6,7",  77},
    ArgumentCase{"two_arms",     "A|p|1|2|t|arm:first|arm:second",          "A",      "p",             -149,   -18,  "t",              "arm:second", 0},
    ArgumentCase{"bare_arm",     "A|p|1|2|t|arm:",                          "A",      "p",             -149,   -18,  "t",              "arm:",       0},
    ArgumentCase{"from_bad",     "A|p|1|2|t|from:77|from:x",                "A",      "p",             -149,   -18,  "t",              "",           77},
    ArgumentCase{"from_too_big", "A|p|1|2|t|from:99999999999",              "A",      "p",             -149,   -18,  "t",              "",           0},
    ArgumentCase{"from_spaced",  "A|p|1|2|t|from: 42x",                     "A",      "p",             -149,   -18,  "t",              "",           42},
    // Optional fields count only from the sixth on.
    ArgumentCase{"arm_early",    "A|p|1|arm:x|t",                           "A",      "p",             -149,   U,    "t",              "",           0},
    ArgumentCase{"other_field",  "A|p|1|2|t|arms:x|fromage:1",              "A",      "p",             -149,   -18,  "t",              "",           0},
    // Coordinates count only within one million either way.
    ArgumentCase{"at_limits",    "A|p|-1000000|1000000|t",                  "A",      "p",             -1000150, 999980, "t",          "",           0},
    ArgumentCase{"x_past_limit", "A|p|1000001|5|t",                         "A",      "p",             U,      U,    "t",              "",           0},
    ArgumentCase{"y_past_limit", "A|p|5|-1000001|t",                        "A",      "p",             -145,   U,    "t",              "",           0},
    ArgumentCase{"int_min",      "A|p|-2147483648|-2147483648|t",           "A",      "p",             U,      U,    "t",              "",           0},
    ArgumentCase{"beyond_int",   "A|p|99999999999999999999|5|t",            "A",      "p",             U,      U,    "t",              "",           0},
    // The shift of an in-range x can never produce the unset marker.
    ArgumentCase{"marker_plus",  "A|p|-2147483498|-2147483628|t",           "A",      "p",             U,      U,    "t",              "",           0}),
    CaseName());
// clang-format on

struct SpareCase {
    const char* name;
    const char* argument;
    // True when some field from the sixth on is exactly spare once quotes are removed; "spares", a
    // title or a theme named spare does not count.
    bool spare;
};

class SpareFieldTest : public ::testing::TestWithParam<SpareCase> {};

TEST_P(SpareFieldTest, Reads) {
    // Only the spare flag is compared here; the first table covers the other fields.
    EXPECT_EQ(ReadPanelArgument(GetParam().argument).spare, GetParam().spare);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SpareFieldTest, ::testing::Values(
    SpareCase{"spare_argument",   "Panel||||dark|spare",            true},
    SpareCase{"after_other",      "A|p|1|2|t|from:7|spare",         true},
    SpareCase{"not_a_spare",      "A|p|1|2|t|arm:1:2:3:4:5",        false},
    // Only a whole field from the sixth on: a title, a theme or a longer word is not the marker.
    SpareCase{"as_title",         "spare|p|1|2|t",                  false},
    SpareCase{"as_theme",         "A|p|1|2|spare",                  false},
    SpareCase{"longer_word",      "A|p|1|2|t|spares",               false},
    SpareCase{"quoted_away",      "A|p|1|2|t|\"spare\"",            true}),
    CaseName());
// clang-format on

}  // namespace
