/*
 * Tests the panel-order parser and the panel id syntax check. Each parse case starts from the
 * order {"panel-flick"}, so a refused text must leave that order untouched, while an accepted one
 * replaces it entirely.
 */
#include "shell/panel_order.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace {

using Order = std::vector<std::string>;

struct OrderCase {
    const char* name;
    const char* text;
    bool ok;
    Order expected;  // the order afterwards (starts as {"panel-flick"})
};

class PanelOrder : public ::testing::TestWithParam<OrderCase> {};

// A false result must leave `order` as it was, and a true one must leave exactly the parsed ids,
// even none.
TEST_P(PanelOrder, Parses) {
    Order order{"panel-flick"};
    EXPECT_EQ(ParsePanelOrder(GetParam().text, order), GetParam().ok);
    EXPECT_EQ(order, GetParam().expected);
}

// Ids must match exactly, including case and spacing, and each known id may appear only once;
// empty fields between commas are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelOrder,
    ::testing::Values(OrderCase{"two_ids", "panel-ui,panel-spammer", true, {"panel-ui", "panel-spammer"}},
                      OrderCase{"empty", "", true, {}}, OrderCase{"only_commas", ",,,", true, {}},
                      OrderCase{"repeated", "panel-ui,panel-ui", false, {"panel-flick"}},
                      OrderCase{"unknown", "panel-ui,panel-x", false, {"panel-flick"}},
                      OrderCase{"space_after_comma", "panel-ui, panel-spammer", false, {"panel-flick"}},
                      OrderCase{"all_six",
                                "panel-profile,panel-spammer,panel-keyspam,panel-tracker,panel-flick,panel-ui",
                                true,
                                {"panel-profile", "panel-spammer", "panel-keyspam", "panel-tracker", "panel-flick",
                                 "panel-ui"}},
                      OrderCase{"case_matters", "Panel-ui", false, {"panel-flick"}}),
    CaseName());

TEST(PanelIds, ValidIdSyntax) {
    EXPECT_TRUE(IsValidPanelId("panel-ui"));
    // Forty characters is the longest id accepted; forty-one is refused.
    EXPECT_TRUE(IsValidPanelId(std::string(40, 'a')));
    EXPECT_FALSE(IsValidPanelId(std::string(41, 'a')));
    EXPECT_FALSE(IsValidPanelId(""));
    // Spaces, dots, slashes and the pipe fail the syntax check.
    EXPECT_FALSE(IsValidPanelId("panel ui"));
    EXPECT_FALSE(IsValidPanelId("../x"));
    EXPECT_FALSE(IsValidPanelId("a|b"));
}

}  // namespace
