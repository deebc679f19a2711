// The numbers that name what a window showed (a list's revision, a profile's id): no two processes of the program
// hand out the same one, so a window that outlived a main process never names something of the next one by chance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/state.h"
#include "harness/fresh_process.h"

namespace {

constexpr int kHandedOut = 2000;

// What one process names first, as a new main process does at start-up: its profiles, their lists, and numbers
// handed out after them. Prints them, one a line, as "ID:<n>".
BWC_FRESH_TEST(UniqueIdChild, HandOut) {
    std::vector<MacroProfile> made;
    for (int i = 0; i < 3; ++i) made.push_back(MacroProfile{"p" + std::to_string(i), "", {}});
    for (const MacroProfile& p : made)
        std::printf("ID:%llu\nID:%llu\n", static_cast<unsigned long long>(p.id),
                    static_cast<unsigned long long>(p.events.revision()));
    for (int i = 0; i < kHandedOut; ++i) std::printf("ID:%llu\n", static_cast<unsigned long long>(NextUniqueId()));
}

std::vector<uint64_t> IdsOf(const std::string& output) {
    std::vector<uint64_t> ids;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ID:", 0) == 0) ids.push_back(std::stoull(line.substr(3)));
    }
    return ids;
}

TEST(UniqueIds, TwoProcessesNeverNameTheSameAndNeverZero) {
    std::set<uint64_t> seen;
    for (int process = 0; process < 2; ++process) {
        FreshProcess child("UniqueIdChild.HandOut", {});
        ASSERT_EQ(child.Wait(), 0) << child.Output();
        const std::vector<uint64_t> ids = IdsOf(child.Output());
        ASSERT_EQ(ids.size(), static_cast<size_t>(6 + kHandedOut)) << child.Output();
        for (uint64_t id : ids) {
            EXPECT_NE(id, 0u);
            EXPECT_TRUE(seen.insert(id).second) << "process " << process << " named " << id << " again";
        }
    }
}

}  // namespace
