// Hostile peer requests handed straight to the request handler of a window process that has not started its
// coordination (nothing is posted, nothing is sent): every number field at the ends of the 32-bit range and
// beyond, read without undefined arithmetic. Built also under ASan+UBSan, where any overflow or negation of the
// smallest int32 stops the test.
#include <gtest/gtest.h>

#include <string>

#include "panels/window_coordination.h"
#include "support/case_name.h"

namespace {

struct HostileCase {
    const char* name;
    const char* request;
    const char* reply;
};

class HostileRequests : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRequests, AreReadWithoutUndefinedArithmetic) {
    EXPECT_EQ(HandlePeer(GetParam().request), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileRequests,
    ::testing::Values(
        HostileCase{"ApproachNormalXSmallestInt", "fx|a|0|0|-2147483648|0|100|0", ""},
        HostileCase{"ApproachNormalYSmallestInt", "fx|a|0|0|0|-2147483648|100|0", ""},
        HostileCase{"ApproachBothNormalsSmallestInt", "fx|a|0|0|-2147483648|-2147483648|100|0", ""},
        HostileCase{"ApproachNormalLargestInt", "fx|a|0|0|2147483647|0|100|0", ""},
        HostileCase{"ApproachNormalBeyond32Bits", "fx|a|0|0|-2147483649|0|100|0", ""},
        HostileCase{"ClickNormalSmallestInt", "fx|c|0|0|0|-2147483648|100|0|100", ""},
        HostileCase{"ClickTimeSmallestInt", "fx|c|0|0|1|0|100|0|-2147483648", ""},
        HostileCase{"ApproachEveryFieldSmallestInt",
                    "fx|a|-2147483648|-2147483648|-2147483648|-2147483648|-2147483648|-2147483648", ""},
        HostileCase{"ApproachEveryFieldLargestInt",
                    "fx|a|2147483647|2147483647|2147483647|2147483647|2147483647|2147483647", ""},
        HostileCase{"GlowStripSmallestInts", "glow|255|-2147483648,-2147483648,2147483647,2147483647,1", ""},
        HostileCase{"GlowColourLargest64Bits", "glow|18446744073709551615|1,2,3,4,1", ""},
        HostileCase{"GlowColourBeyond64Bits", "glow|18446744073709551616|1,2,3,4,1", ""},
        HostileCase{"MoveToSmallestInts", "moveTo|-2147483648|-2147483648", ""},
        HostileCase{"MoveToLargestInts", "moveTo|2147483647|2147483647", ""},
        HostileCase{"DockHeightSmallestInt", "dock|-2147483648|panel-a", "0"},
        HostileCase{"TornOffUnknown", "tornOff|panel-a", "0"}),
    CaseName());

}  // namespace
