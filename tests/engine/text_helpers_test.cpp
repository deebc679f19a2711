/*
 * Checks the helpers that read text from the pages: ParseJSString and SplitString for field lists,
 * and FieldNumber for numbers with a fallback. It also checks the profile name rules of
 * CleanProfileName and CutToValidCharacters, and NameDroppedRangesJson, the list of code points a
 * name loses. Most tests are parameter tables. The last test runs every Unicode scalar value
 * through CleanProfileName, using Utf8Of to encode each one, and compares the runs it loses with
 * that list.
 */
#include "engine/text_helpers.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

#include <cmath>

namespace {

using Pieces = std::vector<std::string>;

TEST(ParseJSString, StripsBracketsAndQuotesOnly) {
    // Only brackets and double quotes are removed, so commas between items and commas inside a
    // string read the same, and nested arrays flatten.
    EXPECT_EQ(ParseJSString(R"(["alwaysOnTop",1])"), "alwaysOnTop,1");
    EXPECT_EQ(ParseJSString(R"(["alwaysOnTop,1"])"), "alwaysOnTop,1");
    // Nothing is unescaped: the escaped quote is removed like any quote, its backslash stays, and
    // a doubled backslash stays doubled.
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
    size_t most = 0;  // 0: every piece
};

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, Pieces) {
    const SplitCase& c = GetParam();
    // A most of 0 in a row selects the two-argument call, which returns every piece.
    EXPECT_EQ(c.most == 0 ? SplitString(c.text, c.delimiter) : SplitString(c.text, c.delimiter, c.most), c.pieces);
}

// One trailing empty piece is dropped: "1," gives just "1", "," gives one empty piece, and "a,,"
// keeps one. Empty text gives no pieces and spaces are kept. With a most, pieces past it are not
// returned, an empty last one included.
INSTANTIATE_TEST_SUITE_P(Cases, SplitStringTest,
                         ::testing::Values(SplitCase{"empty_inner", "1,,2", ',', {"1", "", "2"}},
                                           SplitCase{"leading", ",1", ',', {"", "1"}},
                                           SplitCase{"trailing", "1,", ',', {"1"}},
                                           SplitCase{"delimiter_only", ",", ',', {""}},
                                           SplitCase{"empty_text", "", ',', {}},
                                           SplitCase{"no_delimiter", "abc", ',', {"abc"}},
                                           SplitCase{"spaces_kept", " a | b ", '|', {" a ", " b "}},
                                           SplitCase{"two_trailing", "a,,", ',', {"a", ""}},
                                           SplitCase{"first_pieces_only", "1,2,3,4", ',', {"1", "2"}, 2},
                                           SplitCase{"fewer_than_the_most", "1,,2", ',', {"1", "", "2"}, 5},
                                           SplitCase{"empty_last_piece_past_the_most", "1,2,", ',', {"1", "2"}, 2},
                                           SplitCase{"empty_piece_at_the_most", "1,,3", ',', {"1", ""}, 2}),
                         CaseName());

struct NumberCase {
    const char* name;
    const char* text;
    double expected;  // NAN means: the fallback
};

class FieldNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(FieldNumberTest, ReadsOrFallsBack) {
    // No row reads -1234.5, so a row expecting NAN passes only when the fallback came back.
    double got = FieldNumber(GetParam().text, -1234.5);
    if (std::isnan(GetParam().expected)) {
        EXPECT_EQ(got, -1234.5);
    } else {
        EXPECT_DOUBLE_EQ(got, GetParam().expected);
    }
}

// Leading spaces and tabs are accepted, and so are trailing spaces. A trailing tab, a unit, a
// comma, hex, empty or blank text, inf, nan, or a value too large for a double all give the
// fallback; an exponent and a minus sign are read.
INSTANTIATE_TEST_SUITE_P(Cases, FieldNumberTest,
                         ::testing::Values(NumberCase{"spaces_around", " 12.5 ", 12.5},
                                           NumberCase{"leading_tab", "\t7", 7}, NumberCase{"trailing_tab", "7\t", NAN},
                                           NumberCase{"unit", "12px", NAN}, NumberCase{"comma", "1,5", NAN},
                                           NumberCase{"empty", "", NAN}, NumberCase{"spaces_only", "   ", NAN},
                                           NumberCase{"inf", "inf", NAN}, NumberCase{"nan", "nan", NAN},
                                           NumberCase{"too_large", "1e400", NAN}, NumberCase{"hex", "0x10", NAN},
                                           NumberCase{"exponent", "2e9", 2e9}, NumberCase{"negative", "-3", -3}),
                         CaseName());

// Profile names: valid UTF-8 before counting, so a line of stray bytes is cut like any other text.
std::string Times(const std::string& s, size_t n) {
    // Repeats s n times to build the long inputs below.
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The UTF-8 bytes of U+FFFD, which each ill-formed sequence becomes.
const std::string kFFFD = "\xEF\xBF\xBD";

struct NameCase {
    const char* name;
    std::string text;
    // The limit counts characters after replacement, not bytes: 4096 stray bytes with a limit of
    // 80 give 80 replacements.
    size_t maxChars;
    std::string cleaned;  // CleanProfileName
    std::string cut;      // CutToValidCharacters
};

class ProfileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProfileNameTest, CleanedAndCut) {
    const NameCase& c = GetParam();
    EXPECT_EQ(CleanProfileName(c.text, c.maxChars), c.cleaned);
    EXPECT_EQ(CutToValidCharacters(c.text, c.maxChars), c.cut);
}

// CutToValidCharacters only replaces ill-formed bytes and cuts. CleanProfileName also removes C0
// controls, delete, C1 controls and the bidi override and isolate characters before it cuts. So
// 200 control bytes then 90 letters clean to 80 letters but cut to 80 control bytes, and a name
// made only of controls cleans to empty.
INSTANTIATE_TEST_SUITE_P(
    Names, ProfileNameTest,
    ::testing::Values(
        NameCase{"PlainTextStays", "Work 1", 80, "Work 1", "Work 1"},
        NameCase{"ContinuationBytesCountOneEach", Times("\x80", 4096), 80, Times(kFFFD, 80), Times(kFFFD, 80)},
        NameCase{"LetterThenContinuationBytes", "A" + Times("\xBF", 4096), 80, "A" + Times(kFFFD, 79),
                 "A" + Times(kFFFD, 79)},
        NameCase{"MultiByteCharacterCountsOnce", Times("n", 79) + "\xC3\xA9tail", 80, Times("n", 79) + "\xC3\xA9",
                 Times("n", 79) + "\xC3\xA9"},
        NameCase{"FourByteCharacterCountsOnce", "\xF0\x9F\x98\x80" "ab", 2, "\xF0\x9F\x98\x80" "a",
                 "\xF0\x9F\x98\x80" "a"},
        // One U+FFFD per maximal ill-formed sequence: a cut-off three-byte character is one, an overlong
        // encoding two, an encoded surrogate three.
        NameCase{"TruncatedSequenceIsOneReplacement", "a\xE2\x82z", 80, "a" + kFFFD + "z", "a" + kFFFD + "z"},
        NameCase{"OverlongSlashIsTwoReplacements", "\xC0\xAF", 80, kFFFD + kFFFD, kFFFD + kFFFD},
        NameCase{"SurrogateIsReplaced", "\xED\xA0\x80", 80, Times(kFFFD, 3), Times(kFFFD, 3)},
        NameCase{"C0AndDeleteRemoved", "A\tB\x1b[31mC\x7f", 80, "AB[31mC", "A\tB\x1b[31mC\x7f"},
        NameCase{"C1ControlsRemoved", "a\xC2\x80" "b\xC2\x85" "c\xC2\x9F", 80, "abc", "a\xC2\x80" "b\xC2\x85" "c\xC2\x9F"},
        NameCase{"NoBreakSpaceAfterC1Stays", "a\xC2\xA0" "b", 80, "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        NameCase{"BidiOverridesRemoved", "x\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAEy", 80, "xy",
                 "x\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAEy"},
        NameCase{"BidiIsolatesRemoved", "x\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9y", 80, "xy",
                 "x\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9y"},
        // Neighbours of the removed ranges stay: narrow no-break space U+202F, U+2065, U+206A.
        NameCase{"NeighboursOfTheBidiRangesStay", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", 80,
                 "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        // Removed characters do not count: the cut falls after 80 that stay.
        NameCase{"ControlsRemovedBeforeCounting", Times("\x01", 200) + Times("z", 90), 80, Times("z", 80),
                 Times("\x01", 80)},
        NameCase{"OnlyControlsLeaveNothing", "\x01\x02\xC2\x85", 80, "", "\x01\x02\xC2\x85"}),
    CaseName());

}  // namespace

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes chosen by range: marker bits in the leading byte, 6
// payload bits in each continuation byte. For example, 0xE9 gives 0xC3 0xA9. Surrogates are not
// skipped here; the caller skips them.
std::string Utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

// The pages' hint refuses exactly the characters a name loses: every code point is tried in a name, and the ones
// it loses must be those of the list the pages get, and no others.
TEST(NameDroppedRanges, AreExactlyWhatANameLoses) {
    std::string dropped = "[";
    char32_t runStart = 0;
    bool inRun = false;
    // Appends the run from runStart to last as [start,end], with a comma before every run but the
    // first, since dropped then holds more than its opening bracket.
    auto close = [&](char32_t last) {
        if (dropped.size() > 1) dropped += ',';
        dropped += "[" + std::to_string(static_cast<uint32_t>(runStart)) + "," +
                   std::to_string(static_cast<uint32_t>(last)) + "]";
    };
    // A code point counts as lost when "a", it and "b" clean to just "ab". The limit of 10 leaves
    // room for all three, so only removal can shrink the name.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // no character: UTF-8 has no form of it
        const bool loses = CleanProfileName("a" + Utf8Of(c) + "b", 10) == "ab";
        if (loses && !inRun) runStart = c;
        // A run closes at the code point before the first one kept; a run still open at the end
        // closes at 0x10FFFF after the loop.
        if (!loses && inRun) close(c - 1);
        inRun = loses;
    }
    if (inRun) close(0x10FFFF);
    dropped += "]";
    EXPECT_EQ(NameDroppedRangesJson(), dropped);
}
