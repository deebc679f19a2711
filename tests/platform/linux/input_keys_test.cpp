// The virtual-key table and the key names without a keyboard layout.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <vector>

#include "platform/linux/linux_input.h"
#include "support/case_name.h"

namespace {

// One row of a lookup table: name labels the generated test case, in is the value given to the
// function under test and out is the result it must return.
struct LookupCase {
    const char* name;
    int in;
    int out;
};

class VkToEvdevTest : public ::testing::TestWithParam<LookupCase> {};
// VkToEvdev answers -1 for anything without a code: values outside 0..255, mouse buttons such as
// 1, and unassigned slots such as 7. Generic Shift (16) and Ctrl (17) go to the left-hand codes,
// and both 44 and 42 go to the same code, 210.
TEST_P(VkToEvdevTest, Maps) { EXPECT_EQ(VkToEvdev(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Table, VkToEvdevTest,
                         ::testing::Values(LookupCase{"Enter", 13, 28}, LookupCase{"GenericShiftIsLeft", 16, 42},
                                           LookupCase{"GenericCtrlIsLeft", 17, 29}, LookupCase{"SnapshotIsPrint", 44, 210},
                                           LookupCase{"PrintIsPrint", 42, 210}, LookupCase{"LetterA", 65, 30},
                                           LookupCase{"Digit0", 48, 11}, LookupCase{"F24", 135, 194},
                                           LookupCase{"Oem102", 226, 86}, LookupCase{"TooLarge", 256, -1},
                                           LookupCase{"Negative", -1, -1}, LookupCase{"MouseButtonHasNone", 1, -1},
                                           LookupCase{"Unmapped", 7, -1}),
                         CaseName());

class EvdevToVkTest : public ::testing::TestWithParam<LookupCase> {};
// EvdevToVk answers 0, not -1, when a code has no virtual key, including 272 (a mouse button), 768
// and negatives. Left modifiers read back as their side-specific keys (42 gives 160, not the
// generic 16), and keypad Enter and SysRq fold onto Enter (13) and 44.
TEST_P(EvdevToVkTest, Maps) { EXPECT_EQ(EvdevToVk(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Table, EvdevToVkTest,
                         ::testing::Values(LookupCase{"LeftShiftReadsLeft", 42, 160},
                                           LookupCase{"LeftCtrlReadsLeft", 29, 162},
                                           LookupCase{"LeftAltReadsLeft", 56, 164}, LookupCase{"KeypadEnter", 96, 13},
                                           LookupCase{"PrintReadsSnapshot", 210, 44}, LookupCase{"SysRq", 99, 44},
                                           LookupCase{"MouseButton", 272, 0}, LookupCase{"TooLarge", 768, 0},
                                           LookupCase{"Negative", -1, 0}, LookupCase{"Select", 353, 41}),
                         CaseName());

// The loop bounds are the first values the tables above show as out of range (256 and 768), so
// every mapped value is counted once.
TEST(KeyTable, MapsTheDocumentedNumberOfCodes) {
    int vks = 0, codes = 0;
    // The comparison adds 1 for each key with a code, since -1 marks a key without one.
    for (int vk = 0; vk < 256; ++vk) vks += VkToEvdev(vk) >= 0;
    // The comparison adds 1 for each code with a virtual key, since 0 marks a code without one.
    for (int code = 0; code < 768; ++code) codes += EvdevToVk(code) != 0;
    EXPECT_EQ(vks, 133);
    EXPECT_EQ(codes, 131);
}

// A key the capture reports as vk is sent back as the same evdev code when a macro replays it; the only
// exceptions are the two codes that share a virtual key with another: keypad Enter with Enter, and a keyboard's
// SysRq (its Print Screen key) with Print, as SysRq is the kernel's own and never sent.
TEST(KeyTable, EveryCapturedCodeIsSentAsTheSameCode) {
    // Collects codes whose round trip lands on another code, for example keypad Enter: 96 reads as
    // 13, and 13 is sent as 28.
    std::vector<int> mismatched;
    // The scan runs upward, so mismatched comes out in ascending order: KEY_KPENTER (96) before
    // KEY_SYSRQ (99), matching the order of the expected vector.
    for (int code = 0; code < 768; ++code) {
        const int vk = EvdevToVk(code);
        if (vk != 0 && VkToEvdev(vk) != code) mismatched.push_back(code);
    }
    EXPECT_EQ(mismatched, (std::vector<int>{KEY_KPENTER, KEY_SYSRQ})) << "codes that a replay would send as another key";
}

// One naming row: vk is the key and text is the exact name OsKeyName must return with no keyboard
// layout in play.
struct NameCase {
    const char* name;
    int vk;
    const char* text;
};

class KeyNameTest : public ::testing::TestWithParam<NameCase> {};
// The rows show that a key without a name falls back to "Key[n]" with the raw number, negatives
// and values past 255 included. Left and generic Shift both read "Shift", while the right one is
// spelled out.
TEST_P(KeyNameTest, Names) { EXPECT_EQ(OsKeyName(GetParam().vk), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(
    NoLayout, KeyNameTest,
    ::testing::Values(NameCase{"LeftMouse", 1, "Left Mouse"}, NameCase{"SideMouse", 6, "Mouse 5 (Side)"},
                      NameCase{"Grave", 192, "`"}, NameCase{"F1", 112, "F1"}, NameCase{"F24", 135, "F24"},
                      NameCase{"Num0", 96, "Num 0"}, NameCase{"Num9", 105, "Num 9"},
                      NameCase{"GenericShift", 16, "Shift"}, NameCase{"LeftShift", 160, "Shift"},
                      NameCase{"RightShift", 161, "Right Shift"}, NameCase{"Escape", 27, "Esc"},
                      NameCase{"Super", 91, "Super"}, NameCase{"NumDivide", 111, "Num /"},
                      NameCase{"LetterA", 65, "A"}, NameCase{"Digit7", 55, "7"},
                      NameCase{"Backslash", 220, "Backslash"}, NameCase{"Oem102", 226, "<"},
                      NameCase{"Zero", 0, "Key[0]"}, NameCase{"NotAMouseButton", 3, "Key[3]"},
                      NameCase{"Clear", 12, "Key[12]"}, NameCase{"Negative", -5, "Key[-5]"},
                      NameCase{"TooLarge", 300, "Key[300]"}, NameCase{"KeypadSeparator", 108, "Key[108]"}),
    CaseName());

}  // namespace
