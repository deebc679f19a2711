// Helpers shared by the input layer's tests: a clean fake kernel and input layer per test, and event
// comparisons that print readably.
#pragma once

#include <gtest/gtest.h>
#include <linux/input.h>

#include <ostream>
#include <string>
#include <vector>

#include "fakes/fake_input_kernel.h"
#include "fakes/fake_input_taps.h"
#include "fakes/fake_linux_pointer.h"
#include "platform/linux/input_internal.h"

// type, code, value: what a test compares.
struct Ev3 {
    int type, code, value;
    bool operator==(const Ev3&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Ev3& e) {
    return os << "{" << e.type << "," << e.code << "," << e.value << "}";
}

inline std::vector<Ev3> Flat(const std::vector<input_event>& events) {
    std::vector<Ev3> out;
    for (const auto& e : events) out.push_back(Ev3{e.type, e.code, e.value});
    return out;
}

inline std::vector<std::vector<Ev3>> Batches(int node) {
    std::vector<std::vector<Ev3>> out;
    for (const auto& b : fake_kernel::Writes(node)) out.push_back(Flat(b));
    return out;
}

inline std::vector<Ev3> AllWritten(int node) {
    std::vector<Ev3> out;
    for (const auto& b : fake_kernel::Writes(node)) {
        for (const auto& e : Flat(b)) out.push_back(e);
    }
    return out;
}

constexpr Ev3 kSyn{EV_SYN, SYN_REPORT, 0};

// A loaded test machine can keep the capture thread off the processor for a second; only the tests of the
// watchdog itself use the real threshold.
inline void UseGenerousStallThreshold() { g_StallNs = 30'000'000'000; }
inline void UseRealStallThreshold() { g_StallNs = kStallNs; }

class InputLayerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }
    static void ResetAll() {
        UseGenerousStallThreshold();
        LinuxInputForgetDevicesForTests();
        fake_kernel::Reset();
        fake_pointer::Reset();
        fake_taps::Reset();
    }
    static int InjectNode() { return fake_kernel::UinputNode(kInjectPhys); }
    static int PointerNode() { return fake_kernel::UinputNode(kPointerPhys); }
};
