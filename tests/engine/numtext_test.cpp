/*
 * Checks the number-text helpers through tables of inputs and expected outputs. FormatG6 and
 * FormatG15 write a double in printf %g style with 6 or 15 significant digits and write NaN and
 * infinities as "0". FormatShortest must read back through ParseDoublePrefix to exactly the same
 * double. The prefix parsers skip leading whitespace, read a leading number, ignore trailing text,
 * and report failure on empty, non-numeric, out-of-range, non-finite or hex-float input.
 * ParseInt32Whole also refuses any trailing text.
 */
#include "engine/numtext.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

#include <cmath>
#include <limits>

namespace {

// A value and its expected text; the G15 table reuses the same struct.
struct FormatCase {
    const char* name;
    double value;
    const char* g6;
};

class FormatG6Test : public ::testing::TestWithParam<FormatCase> {};

// Under %g rules, 1e6 has exponent 6, which is not below the precision of 6, so it is written
// "1e+06". 0.0001 stays in fixed form, while 0.00001, with exponent −5 below −4, switches to
// "1e-05".
TEST_P(FormatG6Test, WritesSixSignificantDigitsWithPoint) { EXPECT_EQ(FormatG6(GetParam().value), GetParam().g6); }

// 12.345678 rounds to 12.3457 at six significant digits. Trailing zeros and a bare point are
// dropped, so 1.0 is written "1".
INSTANTIATE_TEST_SUITE_P(Cases, FormatG6Test,
                         ::testing::Values(FormatCase{"one", 1.0, "1"}, FormatCase{"half", 1.5, "1.5"},
                                           FormatCase{"third", 1.0 / 3.0, "0.333333"},
                                           FormatCase{"million", 1e6, "1e+06"},
                                           FormatCase{"rounding", 12.345678, "12.3457"},
                                           FormatCase{"long_time", 1234.5678, "1234.57"},
                                           FormatCase{"tiny", 0.00001, "1e-05"},
                                           FormatCase{"small", 0.0001, "0.0001"},
                                           FormatCase{"negative", -2.5, "-2.5"},
                                           FormatCase{"nan_written_as_zero", std::nan(""), "0"},
                                           FormatCase{"inf_written_as_zero", INFINITY, "0"}),
                         CaseName());

class FormatG15Test : public ::testing::TestWithParam<FormatCase> {};

// 1e6 stays "1000000" because its exponent 6 is below 15, while 1e15 becomes "1e+15". 0.1+0.2 is
// slightly above 0.3 but rounds to "0.3" at fifteen digits.
TEST_P(FormatG15Test, WritesFifteenSignificantDigits) { EXPECT_EQ(FormatG15(GetParam().value), GetParam().g6); }

// The field "g6" holds the expected %.15g text here.
INSTANTIATE_TEST_SUITE_P(Cases, FormatG15Test,
                         ::testing::Values(FormatCase{"one", 1.0, "1"}, FormatCase{"half", 1.5, "1.5"},
                                           FormatCase{"tenth", 0.1, "0.1"},
                                           FormatCase{"third", 1.0 / 3.0, "0.333333333333333"},
                                           FormatCase{"million", 1e6, "1000000"},
                                           FormatCase{"big", 1e15, "1e+15"},
                                           FormatCase{"rounded_at_15", 0.1 + 0.2, "0.3"},
                                           FormatCase{"tiny", 0.00001, "1e-05"},
                                           FormatCase{"negative", -2.25, "-2.25"},
                                           FormatCase{"nan_written_as_zero", std::nan(""), "0"},
                                           FormatCase{"minus_inf_written_as_zero", -INFINITY, "0"}),
                         CaseName());

TEST(FormatShortest, ReadsBackExactly) {
    // The comparison is exact equality, not near-equality, so the text must carry enough digits to
    // single out the same double.
    for (double v : {0.1, 12.345678901234, 3599.9999999, 1e-7, 86400.000001, 123456789.123}) {
        double back = 0;
        // Stops at the first unparsable text, so back is never compared while still holding a
        // stale value.
        ASSERT_TRUE(ParseDoublePrefix(FormatShortest(v), back)) << FormatShortest(v);
        EXPECT_EQ(back, v) << FormatShortest(v);
    }
    // The shortest text that reads back is expected, with no padding digits.
    EXPECT_EQ(FormatShortest(12.5), "12.5");
}

struct IntCase {
    const char* name;
    const char* text;
    bool ok;
    int32_t value;
};

class Int32PrefixTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(Int32PrefixTest, ReadsLikeStrtolWithinRange) {
    // Preset to −999; v is only checked when the text is accepted.
    int32_t v = -999;
    EXPECT_EQ(ParseInt32Prefix(GetParam().text, v), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(v, GetParam().value);
    }
}

// INT32_MAX and INT32_MIN are accepted, and one past either fails instead of clamping. "0x10"
// reads 0 and stops at the x, since only base 10 is read. A sign with no digits, or two signs,
// fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, Int32PrefixTest,
    ::testing::Values(IntCase{"plain", "42", true, 42}, IntCase{"negative", "-7", true, -7},
                      IntCase{"plus", "+7", true, 7}, IntCase{"leading_space", " \t 12", true, 12},
                      IntCase{"trailing_text", "12abc", true, 12}, IntCase{"max", "2147483647", true, 2147483647},
                      IntCase{"min", "-2147483648", true, INT32_MIN}, IntCase{"over_max", "2147483648", false, 0},
                      IntCase{"under_min", "-2147483649", false, 0}, IntCase{"huge", "99999999999999999999999", false, 0},
                      IntCase{"empty", "", false, 0}, IntCase{"letters", "abc", false, 0},
                      IntCase{"sign_only", "-", false, 0}, IntCase{"double_sign", "--1", false, 0},
                      IntCase{"hex_reads_zero", "0x10", true, 0}),
    CaseName());

struct DoubleCase {
    const char* name;
    const char* text;
    bool ok;
    double value;
};

class DoublePrefixTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoublePrefixTest, RefusesNonFiniteAndHex) {
    double v = -999;
    EXPECT_EQ(ParseDoublePrefix(GetParam().text, v), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_DOUBLE_EQ(v, GetParam().value);
    }
}

// "1,5" reads 1 and stops at the comma. nan, inf, -infinity, hex floats, "1e400" (beyond double
// range) and a lone point are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoublePrefixTest,
    ::testing::Values(DoubleCase{"decimal", "1.5", true, 1.5}, DoubleCase{"exponent", "2.5e3", true, 2500},
                      DoubleCase{"leading_point", ".25", true, 0.25}, DoubleCase{"trailing_text", "3.5px", true, 3.5},
                      DoubleCase{"negative", "-0.5", true, -0.5}, DoubleCase{"space", "  7", true, 7},
                      DoubleCase{"comma_stops", "1,5", true, 1}, DoubleCase{"nan", "nan", false, 0},
                      DoubleCase{"inf", "inf", false, 0}, DoubleCase{"neg_infinity", "-infinity", false, 0},
                      DoubleCase{"hex_float", "0x1p3", false, 0}, DoubleCase{"too_large", "1e400", false, 0},
                      DoubleCase{"empty", "", false, 0}, DoubleCase{"point_only", ".", false, 0}),
    CaseName());

// Reads up to 18446744073709551615, the uint64 maximum, and one more fails. Any minus sign is
// refused, even on "-0". A single plus after whitespace is allowed, but "+-4" is not.
TEST(UInt64Prefix, RefusesMinusAndReadsFullRange) {
    uint64_t v = 0;
    EXPECT_TRUE(ParseUInt64Prefix("18446744073709551615", v));
    EXPECT_EQ(v, std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(ParseUInt64Prefix("18446744073709551616", v));
    EXPECT_FALSE(ParseUInt64Prefix("-1", v));
    EXPECT_FALSE(ParseUInt64Prefix("-0", v));
    EXPECT_FALSE(ParseUInt64Prefix("+-4", v));
    EXPECT_TRUE(ParseUInt64Prefix(" +4", v));  // the integer rule allows a sign
    EXPECT_EQ(v, 4U);
}

// Leading whitespace is allowed, but trailing space, a fractional part or empty text fails.
TEST(Int32Whole, NeedsTheWholeText) {
    int32_t v = 0;
    EXPECT_TRUE(ParseInt32Whole(" -12", v));
    EXPECT_EQ(v, -12);
    EXPECT_FALSE(ParseInt32Whole("1.5", v));
    EXPECT_FALSE(ParseInt32Whole("12 ", v));
    EXPECT_FALSE(ParseInt32Whole("", v));
}

}  // namespace
