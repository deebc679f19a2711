// The theme file rules: members and their reasons, skin gating, caps, strict base64, the piece-name scanner,
// and reading files (regular files only, size before reading, each piece name checked once).
#include "themes/theme_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness/temp_root.h"
#include "support/case_name.h"
#include "themes/theme_fixtures.h"

using namespace theme_fixtures;

namespace {

const std::string kSans = Json("'Segoe UI', Tahoma, Geneva, Verdana, sans-serif");
// A font stack other than the theme default; the mono_font row expects it to be accepted as well.
const std::string kMono = Json("'Consolas', 'Courier New', monospace");

// One row of the validator table. reason is compared only when ok is false and hasSkin only when
// ok is true, so each row fills just the field its outcome reads.
struct ValidateCase {
    const char* name;
    ThemeText theme;
    bool ok;
    const char* reason = "";  // on failure
    bool hasSkin = false;     // on success
};

// The default theme with one member replaced, or appended if new; the value "-" makes Text() drop
// the member, which is how the *_missing rows remove it.
ThemeText With(const std::string& k, const std::string& v) { return ThemeText().Set(k, v); }
// Sets format 2 and a template-1 skin holding the given raw piece values; an empty font leaves
// skin.font out of the text.
ThemeText Skinned(const std::vector<std::pair<std::string, std::string>>& pieces, const std::string& font = "") {
    return ThemeText().Skin(pieces, font);
}

class ThemeValidate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ThemeValidate, AcceptsOrRefusesWithTheReason) {
    CustomThemeDef def;
    // Seeded so a success can show the validator left the reason alone; on a mismatch the ASSERT
    // prints it and stops before def is read.
    std::string reason = "untouched";
    const bool ok = ValidateBwcThemeData(GetParam().theme.Text(), def, &reason);
    ASSERT_EQ(ok, GetParam().ok) << reason;
    if (ok) {
        EXPECT_EQ(reason, "untouched");
        EXPECT_EQ(def.hasSkin, GetParam().hasSkin);
    } else {
        EXPECT_EQ(reason, GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Members, ThemeValidate,
    ::testing::Values(
        ValidateCase{"plain", ThemeText(), true, "", false},
        ValidateCase{"mono_font", With("font", kMono), true, "", false},
        ValidateCase{"name_40_bytes", With("name", Json(std::string(40, 'n'))), true, "", false},
        ValidateCase{"name_41_bytes", With("name", Json(std::string(41, 'n'))), false, "invalid or missing name"},
        ValidateCase{"name_utf8", With("name", "\"Ozean \xc3\xa4\xc3\xb6\""), true, "", false},
        ValidateCase{"name_tab", With("name", "\"a\\tb\""), false, "invalid or missing name"},
        ValidateCase{"name_del", With("name", "\"a\x7f\""), false, "invalid or missing name"},
        ValidateCase{"name_number_is_its_text", With("name", "7"), true, "", false},
        ValidateCase{"name_u_escape_reads_empty", With("name", "\"\\u0041bc\""), false, "invalid or missing name"},
        ValidateCase{"name_missing", With("name", "-"), false, "invalid or missing name"},
        ValidateCase{"colour_short_hex", With("bgMain", "\"#ABC\""), true, "", false},
        ValidateCase{"colour_rgb_spaces", With("bgMain", "\"rgb( 12 , 0,255)\""), true, "", false},
        ValidateCase{"colour_four_hex", With("bgMain", "\"#abcd\""), false, "invalid or missing bgMain"},
        ValidateCase{"colour_non_hex", With("bgPanel", "\"#abg\""), false, "invalid or missing bgPanel"},
        ValidateCase{"colour_word", With("bgHeader", "\"red\""), false, "invalid or missing bgHeader"},
        ValidateCase{"colour_leading_space", With("accent", "\" #abc\""), false, "invalid or missing accent"},
        ValidateCase{"colour_empty_part", With("accentHover", "\"rgb(1,,2,3)\""), false,
                     "invalid or missing accentHover"},
        ValidateCase{"colour_trailing_comma", With("text", "\"rgb(1,2,3,)\""), false, "invalid or missing text"},
        ValidateCase{"colour_two_parts", With("text", "\"rgb(1,2)\""), false, "invalid or missing text"},
        ValidateCase{"colour_four_parts", With("text", "\"rgb(1,2,3,4)\""), false, "invalid or missing text"},
        ValidateCase{"colour_256", With("text", "\"rgb(1,2,256)\""), false, "invalid or missing text"},
        ValidateCase{"colour_four_digits", With("text", "\"rgb(1,2,0255)\""), false, "invalid or missing text"},
        ValidateCase{"colour_upper_rgb", With("text", "\"RGB(1,2,3)\""), false, "invalid or missing text"},
        ValidateCase{"colour_tab_in_part", With("text", "\"rgb(1,\\t2,3)\""), false, "invalid or missing text"},
        ValidateCase{"colour_first_failure_named", ThemeText().Set("bgPanel", "\"x\"").Set("bgMain", "\"y\""), false,
                     "invalid or missing bgMain"},
        ValidateCase{"font_other_stack", With("font", Json("Arial")), false, "invalid or missing font stack"},
        ValidateCase{"font_missing", With("font", "-"), false, "invalid or missing font stack"}),
    CaseName());

// Only format 2, as the number or the string "2", makes the skin be read; format 3 or 2.0 leaves
// even a broken skin unread with hasSkin false. A template of true skips the skin (its pieces
// value 7 is never checked), while "1" reads it. Sizes are inclusive: 24 header bytes plus 1048576
// - 24 padding give exactly 1 MiB and pass, one full MiB of padding does not; fonts pass at
// 2097152 bytes and fail at 2097153. A 1023-byte font with the TrueType-looking start is refused
// with the magic-bytes reason, like a WOFF one.
INSTANTIATE_TEST_SUITE_P(
    Skins, ThemeValidate,
    ::testing::Values(
        ValidateCase{"format_2_number", Skinned({{"window", PieceOf(1024, 768)}}), true, "", true},
        ValidateCase{"format_2_string", Skinned({{"window", PieceOf(1024, 768)}}).Set("format", "\"2\""), true, "",
                     true},
        ValidateCase{"format_3_ignores_broken_skin", Skinned({{"nope", "1"}}).Set("format", "3"), true, "", false},
        ValidateCase{"format_2_0_ignores_skin", Skinned({{"nope", "1"}}).Set("format", "2.0"), true, "", false},
        ValidateCase{"skin_missing", With("format", "2"), true, "", false},
        ValidateCase{"template_true", ThemeText().Set("format", "2").Set("skin", "{\"template\":true,\"pieces\":7}"),
                     true, "", false},
        ValidateCase{"template_string_1", ThemeText().Set("format", "2").Set(
                         "skin", "{\"template\":\"1\",\"pieces\":{\"radio\":" + PieceOf(52, 52) + "}}"),
                     true, "", true},
        ValidateCase{"pieces_null", ThemeText().Set("format", "2").Set("skin", "{\"template\":1,\"pieces\":null}"),
                     false, "skin.pieces is not an object"},
        ValidateCase{"pieces_empty_object", Skinned({}), true, "", false},
        ValidateCase{"piece_unknown_on", Skinned({{"scroll-track.on", PieceOf(16, 256)}}), false,
                     "unknown skin piece name: scroll-track.on"},
        ValidateCase{"piece_wrong_size", Skinned({{"window", PieceOf(1023, 768)}}), false,
                     "invalid or wrong-size PNG for piece: window"},
        ValidateCase{"piece_not_png", Skinned({{"radio", Json(Base64(std::string(24, 'x')))}}), false,
                     "invalid or wrong-size PNG for piece: radio"},
        ValidateCase{"piece_bad_base64", Skinned({{"radio", "\"abc\""}}), false, "invalid base64 for piece: radio"},
        ValidateCase{"piece_number", Skinned({{"radio", "12"}}), false, "invalid base64 for piece: radio"},
        ValidateCase{"piece_over_1mib", Skinned({{"radio", Json(Base64(PngHeader(52, 52) + std::string(1048576, 0)))}}),
                     false, "piece exceeds the 1 MB decoded cap: radio"},
        ValidateCase{"piece_exactly_1mib",
                     Skinned({{"radio", Json(Base64(PngHeader(52, 52) + std::string(1048576 - 24, 0)))}}), true, "",
                     true},
        ValidateCase{"every_piece", Skinned([] {
                         // One piece for each entry of kSkinPieces, each at its listed width and
                         // height, so every known name and size is accepted together.
                         std::vector<std::pair<std::string, std::string>> all;
                         for (const auto& p : kSkinPieces) all.emplace_back(p.name, PieceOf(p.width, p.height));
                         return all;
                     }()),
                     true, "", true},
        ValidateCase{"font_only", Skinned({}, Json(Base64(FakeFont(1024)))), true, "", true},
        ValidateCase{"font_otto", Skinned({}, Json(Base64("OTTO" + std::string(2000, 'x')))), true, "", true},
        ValidateCase{"font_1023_bytes", Skinned({}, Json(Base64(FakeFont(1023)))), false, "invalid font magic bytes"},
        ValidateCase{"font_woff", Skinned({}, Json(Base64("wOFF" + std::string(4000, 'x')))), false,
                     "invalid font magic bytes"},
        ValidateCase{"font_over_2mib", Skinned({}, Json(Base64(FakeFont(2097153)))), false,
                     "font exceeds the 2 MB decoded cap"},
        ValidateCase{"font_exactly_2mib", Skinned({}, Json(Base64(FakeFont(2097152)))), true, "", true},
        ValidateCase{"font_bad_base64", Skinned({}, "\"AAAA=AAA\""), false, "invalid base64 for skin.font"}),
    CaseName());

// A default text padded with spaces to one byte past kThemeFileCap is refused; shrunk back to
// exactly kThemeFileCap it passes, so the cap is inclusive and blanks after the object are
// allowed.
TEST(ThemeValidateText, EmptyAndOverCapTexts) {
    CustomThemeDef def;
    std::string reason;
    EXPECT_FALSE(ValidateBwcThemeData("", def, &reason));
    EXPECT_EQ(reason, "file is empty");
    std::string big = ThemeText().Text();
    big.resize(kThemeFileCap + 1, ' ');
    EXPECT_FALSE(ValidateBwcThemeData(big, def, &reason));
    EXPECT_EQ(reason, "file exceeds the 12 MB cap");
    big.resize(kThemeFileCap);
    EXPECT_TRUE(ValidateBwcThemeData(big, def, &reason)) << reason;
}

// pieces starts at -1 and stays -1 for a theme without a skin, so the count is written only when a
// skin was read; the same call with a two-piece skin and a font gives 2 and true.
TEST(ThemeValidateText, CountsAcceptedPiecesAndFontOnlyWhenASkinWasRead) {
    CustomThemeDef def;
    int32_t pieces = -1;
    bool font = false;
    ASSERT_TRUE(ValidateBwcThemeData(ThemeText().Text(), def, nullptr, &pieces, &font));
    EXPECT_EQ(pieces, -1);
    const std::string text = Skinned({{"radio", PieceOf(52, 52)}, {"field", PieceOf(128, 64)}},
                                     Json(Base64(FakeFont(4096))))
                                 .Text();
    ASSERT_TRUE(ValidateBwcThemeData(text, def, nullptr, &pieces, &font));
    EXPECT_EQ(pieces, 2);
    EXPECT_TRUE(font);
    // The members outside the skin come from ThemeText's defaults and land in def unchanged.
    EXPECT_EQ(def.name, "Ocean");
    EXPECT_EQ(def.accentHover, "#60b0ff");
    EXPECT_EQ(def.font, "'Segoe UI', Tahoma, Geneva, Verdana, sans-serif");
}

// ---- Strict base64 and decoding.

struct Base64Case {
    const char* name;
    const char* text;
    bool strict;
    // Compared only for strict rows; the refused rows leave it empty and it is never read.
    const char* decoded;  // of a strict text
};

class ThemeBase64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(ThemeBase64, StrictRuleAndDecoding) {
    EXPECT_EQ(IsStrictBase64(GetParam().text), GetParam().strict);
    if (GetParam().strict) {
        // Decoding is tested only where the strict check passed, so the refused rows cover
        // IsStrictBase64 alone.
        EXPECT_EQ(Base64Decode(GetParam().text), GetParam().decoded);
    }
}

// Strict means non-empty, a length divisible by four, at most two '=' and only at the end, and
// only the standard alphabet with no blanks. Worked example: "+/+/" is 62, 63, 62, 63, i.e. bits
// 111110 111111 111110 111111, regrouped as the bytes fb ff bf.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeBase64,
    ::testing::Values(Base64Case{"three_bytes", "YWJj", true, "abc"}, Base64Case{"one_pad", "YWI=", true, "ab"},
                      Base64Case{"two_pads", "YQ==", true, "a"}, Base64Case{"plus_slash", "+/+/", true, "\xfb\xff\xbf"},
                      Base64Case{"empty", "", false, ""}, Base64Case{"length_not_four", "YWJjZ", false, ""},
                      Base64Case{"three_pads", "Y===", false, ""}, Base64Case{"letter_after_pad", "YQ=a", false, ""},
                      Base64Case{"pad_in_middle", "YQ==YWJj", false, ""}, Base64Case{"url_alphabet", "ab-_", false, ""},
                      Base64Case{"line_break", "YWJj\nYWJj", false, ""}, Base64Case{"space", "YW Jj", false, ""}),
    CaseName());

// Base64Decode alone has no strict check: one character outside the alphabet empties the result,
// and an '=' ends decoding, so YWJj gives "abc", YQ== gives "a" and the trailing YWJj is ignored.
TEST(ThemeBase64Decode, InvalidCharacterEmptiesTheWholeResult) {
    EXPECT_EQ(Base64Decode("YWJj*WJj"), "");
    EXPECT_EQ(Base64Decode("YWJjYQ==YWJj"), "abca") << "decoding stops at the first '='";
}

// ---- PNG header and font checks.

TEST(ThemeSkinBytes, PngHeaderMustMatchSignatureChunkAndSize) {
    EXPECT_TRUE(IsValidSkinPng(PngHeader(16, 256), 16, 256));
    // 23 bytes, one short of the header that carries the height.
    EXPECT_FALSE(IsValidSkinPng(PngHeader(16, 256).substr(0, 23), 16, 256));
    // Width and height swapped: the header must match the piece's size in order, not just as a
    // pair.
    EXPECT_FALSE(IsValidSkinPng(PngHeader(256, 16), 16, 256));
    std::string bad = PngHeader(16, 256);
    // Byte 12 is the first letter of the chunk type, after the 8-byte signature and the 4-byte
    // length.
    bad[12] = 'i';
    EXPECT_FALSE(IsValidSkinPng(bad, 16, 256));
    bad = PngHeader(16, 256);
    // Byte 11 is the low byte of the IHDR length, which must stay 13.
    bad[11] = 14;
    EXPECT_FALSE(IsValidSkinPng(bad, 16, 256));
    // A complete zlib-compressed image also passes, so the chunks after the header do not disturb
    // the check.
    EXPECT_TRUE(IsValidSkinPng(Png(16, 256, [](uint32_t, uint32_t) { return 0xff0000ffu; }), 16, 256));
}

// ---- The piece-name scanner.

struct KeysCase {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
};

class ThemeKeyScanner : public ::testing::TestWithParam<KeysCase> {};

TEST_P(ThemeKeyScanner, NamesInDocumentOrder) { EXPECT_EQ(EnumerateJsonObjectKeys(GetParam().text), GetParam().keys); }

// The expected names are the top-level ones of the first object, in order and with repeats. Nested
// values and strings containing brackets are skipped; a backslash in a name keeps the next
// character literally, so \n gives n; blanks and extra commas are passed over. Scanning stops at
// an unterminated name, a bare word or the object's closing brace, and text before the first brace
// is skipped. The 200000-deep row expects the brackets to be skipped without running out of stack.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeKeyScanner,
    ::testing::Values(
        KeysCase{"plain", R"({"a":1,"b":"x","c":null})", {"a", "b", "c"}},
        KeysCase{"no_object", "[1,2]", {}}, KeysCase{"empty_object", "{ }", {}},
        KeysCase{"nested_values_skipped", R"({"a":{"x":{"y":[1,{"z":2}]}},"b":[{"q":1},2]})", {"a", "b"}},
        KeysCase{"strings_with_brackets", R"({"a":"}],{","b":"\"}"})", {"a", "b"}},
        KeysCase{"escaped_name_taken_literally", R"({"a\"b":1,"c\\d":2,"e\nf":3})", {"a\"b", "c\\d", "enf"}},
        KeysCase{"blanks_and_extra_commas", "{\n\t\"a\" :\r 1 ,, \"b\":2}", {"a", "b"}},
        KeysCase{"unterminated_name", R"({"a":1,"b)", {"a"}},
        KeysCase{"bare_word_stops", R"({"a":1, b:2})", {"a"}},
        KeysCase{"text_before_object", R"(xx {"a":1})", {"a"}},
        KeysCase{"close_at_outer_level_stops", R"({"a":1}, "b":2})", {"a"}},
        KeysCase{"repeats_kept", R"({"w":1,"w":2})", {"w", "w"}},
        KeysCase{"deep_nesting_without_recursion", "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') +
                                                       ",\"b\":1}",
                 {"a", "b"}}),
    CaseName());

// ---- Reading files.

class ThemeFileRead : public ::testing::Test {
protected:
    TempRoot dir;
    std::string Path(const std::string& name) { return dir.path + "/" + name; }
};

TEST_F(ThemeFileRead, CapIsTestedOnTheSizeBeforeReading) {
    // Sparse files: exactly at the cap the file is read (and is valid: blanks after the object), one byte more is
    // refused without reading.
    std::string text = ThemeText().Text();
    // Both files start from the same short text; truncate grows each with zero bytes to its exact
    // size, so only the size differs between them.
    for (size_t size : {kThemeFileCap, kThemeFileCap + 1}) {
        const std::string p = Path("big" + std::to_string(size) + ".bwctheme");
        WriteFile(p, text);
        ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
    }
    CustomThemeDef def;
    std::string reason;
    std::string out;
    // Zero bytes after the object are not blanks, but the value lookups stop at the members they need.
    EXPECT_TRUE(ParseAndValidateBwcTheme(Path("big" + std::to_string(kThemeFileCap) + ".bwctheme"), def, &reason,
                                         nullptr, nullptr, &out))
        << reason;
    // out receives the whole file, zero padding included, exactly kThemeFileCap bytes.
    EXPECT_EQ(out.size(), kThemeFileCap);
    EXPECT_EQ(def.filePath, Path("big" + std::to_string(kThemeFileCap) + ".bwctheme"));
    // The refusal gives the same reason as an over-cap text handed to ValidateBwcThemeData
    // directly.
    EXPECT_FALSE(ParseAndValidateBwcTheme(Path("big" + std::to_string(kThemeFileCap + 1) + ".bwctheme"), def, &reason));
    EXPECT_EQ(reason, "file exceeds the 12 MB cap");
}

TEST_F(ThemeFileRead, OnlyRegularFilesAreOpened) {
    ASSERT_EQ(::mkfifo(Path("pipe.bwctheme").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("dir.bwctheme").c_str(), 0700), 0);
    WriteFile(Path("empty.bwctheme"), "");
    struct Row {
        const char* file;
        const char* reason;
    };
    // A pipe, a directory and a missing path all give one reason, while an existing empty regular
    // file is opened and then refused as empty. The FIFO row also returns at all only because the
    // file is not opened for reading, which would wait for a writer.
    for (const Row& row : {Row{"pipe.bwctheme", "could not open file"}, Row{"dir.bwctheme", "could not open file"},
                           Row{"missing.bwctheme", "could not open file"}, Row{"empty.bwctheme", "file is empty"}}) {
        // Fresh def and reason per row, so an earlier row's reason cannot satisfy a later check.
        CustomThemeDef def;
        std::string reason;
        EXPECT_FALSE(ParseAndValidateBwcTheme(Path(row.file), def, &reason)) << row.file;
        EXPECT_EQ(reason, row.reason) << row.file;
    }
}

TEST_F(ThemeFileRead, RepeatedPieceNameIsCheckedOnce) {
    // One piece of 1 MiB followed by two hundred thousand repeats of its name: looking each repeat up again
    // would scan the piece's text two hundred thousand times (hours); checked once it takes moments.
    std::string pieces = "{\"window\":" + Json(Base64(PngHeader(1024, 768) + std::string(1048576 - 24, '\0')));
    // Each repeat's value 0 would be refused as invalid base64 if it were checked, as the
    // piece_number row shows; success therefore proves the repeats are skipped.
    for (int i = 0; i < 200000; ++i) pieces += ",\"window\":0";
    pieces += "}";
    const std::string text =
        ThemeText().Set("format", "2").Set("skin", "{\"template\":1,\"pieces\":" + pieces + "}").Text();
    CustomThemeDef def;
    int32_t count = 0;
    std::string reason;
    ASSERT_TRUE(ValidateBwcThemeData(text, def, &reason, &count)) << reason;
    // The repeats are not counted either: one piece for one distinct name.
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(def.hasSkin);
}

}  // namespace
