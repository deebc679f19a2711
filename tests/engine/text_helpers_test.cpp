#include "engine/text_helpers.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

#include <cmath>

namespace {

using Pieces = std::vector<std::string>;

TEST(ParseJSString, StripsBracketsAndQuotesOnly) {
    EXPECT_EQ(ParseJSString(R"(["alwaysOnTop",1])"), "alwaysOnTop,1");
    EXPECT_EQ(ParseJSString(R"(["alwaysOnTop,1"])"), "alwaysOnTop,1");
    EXPECT_EQ(ParseJSString(R"(["a\"b"])"), "a\\b");  // the escape's backslash stays
    EXPECT_EQ(ParseJSString(R"([["x","y"]])"), "x,y");
    EXPECT_EQ(ParseJSString("[]"), "");
    EXPECT_EQ(ParseJSString(R"(["a\\nb"])"), "a\\\\nb");
}

struct SplitCase {
    const char* name;
    const char* text;
    char delimiter;
    Pieces pieces;
};

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, Pieces) { EXPECT_EQ(SplitString(GetParam().text, GetParam().delimiter), GetParam().pieces); }

INSTANTIATE_TEST_SUITE_P(Cases, SplitStringTest,
                         ::testing::Values(SplitCase{"empty_inner", "1,,2", ',', {"1", "", "2"}},
                                           SplitCase{"leading", ",1", ',', {"", "1"}},
                                           SplitCase{"trailing", "1,", ',', {"1"}},
                                           SplitCase{"delimiter_only", ",", ',', {""}},
                                           SplitCase{"empty_text", "", ',', {}},
                                           SplitCase{"no_delimiter", "abc", ',', {"abc"}},
                                           SplitCase{"spaces_kept", " a | b ", '|', {" a ", " b "}},
                                           SplitCase{"two_trailing", "a,,", ',', {"a", ""}}),
                         CaseName());

struct NumberCase {
    const char* name;
    const char* text;
    double expected;  // NAN means: the fallback
};

class FieldNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(FieldNumberTest, ReadsOrFallsBack) {
    double got = FieldNumber(GetParam().text, -1234.5);
    if (std::isnan(GetParam().expected)) {
        EXPECT_EQ(got, -1234.5);
    } else {
        EXPECT_DOUBLE_EQ(got, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldNumberTest,
                         ::testing::Values(NumberCase{"spaces_around", " 12.5 ", 12.5},
                                           NumberCase{"leading_tab", "\t7", 7}, NumberCase{"trailing_tab", "7\t", NAN},
                                           NumberCase{"unit", "12px", NAN}, NumberCase{"comma", "1,5", NAN},
                                           NumberCase{"empty", "", NAN}, NumberCase{"spaces_only", "   ", NAN},
                                           NumberCase{"inf", "inf", NAN}, NumberCase{"nan", "nan", NAN},
                                           NumberCase{"too_large", "1e400", NAN}, NumberCase{"hex", "0x10", NAN},
                                           NumberCase{"exponent", "2e9", 2e9}, NumberCase{"negative", "-3", -3}),
                         CaseName());

}  // namespace
