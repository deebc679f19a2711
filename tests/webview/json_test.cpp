// The web-view layer's JSON string escape, UTF-8 repair and member lookup: what must pass through unchanged,
// what must be repaired or escaped, and outside text that tries to break out of a string or overflow the reader.
#include "webview/json.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"

namespace {

using std::string_literals::operator""s;

struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

// The UTF-8 encoding of U+FFFD, the replacement character that valid_utf8 inserts. Cases add one
// copy for each ill-formed subsequence they expect.
const std::string kFFFD = "\xEF\xBF\xBD";

class ValidUtf8 : public ::testing::TestWithParam<TextCase> {};

// Compared byte for byte, so one replacement too many or too few fails the case.
TEST_P(ValidUtf8, RepairsOnlyWhatIsBroken) {
    EXPECT_EQ(webview::valid_utf8(GetParam().input), GetParam().expected);
}

// Inputs with an embedded NUL use the s suffix so the std::string keeps the bytes after it; built
// from a plain literal, the string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidUtf8,
    ::testing::Values(
        // Must pass unchanged.
        TextCase{"empty", "", ""}, TextCase{"ascii_with_nul", "a\0b"s, "a\0b"s},
        TextCase{"two_three_four_byte", "\xC3\xA9\xE2\x98\x83\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x98\x83\xF0\x9F\x98\x80"},
        TextCase{"highest_scalars", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
        // Must be repaired, one U+FFFD per maximal ill-formed subsequence.
        TextCase{"lone_continuation", "a\x80z", "a" + kFFFD + "z"},
        TextCase{"invalid_lead_bytes", "\xC0\xC1\xF5\xFF", kFFFD + kFFFD + kFFFD + kFFFD},
        TextCase{"overlong_nul", "\xC0\x80", kFFFD + kFFFD},
        TextCase{"overlong_three_byte", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
        TextCase{"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        TextCase{"above_u10ffff", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        TextCase{"truncated_then_ascii", "\xE2\x98x", kFFFD + "x"},
        TextCase{"truncated_at_end", "ok\xF0\x9F\x98", "ok" + kFFFD},
        TextCase{"latin1_name", "Caf\xE9 Profil", "Caf" + kFFFD + " Profil"}),
    CaseName());

class JsonEscape : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonEscape, GivesAValidJsonStringLiteral) {
    EXPECT_EQ(webview::json_escape(GetParam().input), GetParam().expected);
}

// broken_lead_swallowing_quote expects a replacement character followed by an escaped quote, so
// the quote after a broken lead byte is never absorbed into the broken sequence.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscape,
    ::testing::Values(
        TextCase{"empty", "", R"("")"}, TextCase{"plain", "brindlewoxcast", R"("brindlewoxcast")"},
        TextCase{"newline", "a\nb", R"("a\nb")"},
        TextCase{"named_controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        TextCase{"other_controls_as_u00", "\x01\x1f\0"s, R"("\u0001\u001f\u0000")"},
        TextCase{"delete_unchanged", "\x7f", "\"\x7f\""},
        TextCase{"utf8_unchanged", "\xE2\x98\x83", "\"\xE2\x98\x83\""},
        TextCase{"slash_html_and_separators_unchanged", "</script>&\xE2\x80\xA8", "\"</script>&\xE2\x80\xA8\""},
        // Outside text that tries to end the string early or hide a quote behind a broken sequence.
        TextCase{"quote_injection", R"(x","admin":true,"y":")", R"("x\",\"admin\":true,\"y\":\"")"},
        TextCase{"backslash_before_quote", R"(a\")", R"("a\\\"")"},
        TextCase{"broken_lead_swallowing_quote", "\xE2\"", "\"" + kFFFD + "\\\"\""},
        TextCase{"invalid_utf8_repaired", "n\xFFm", "\"n" + kFFFD + "m\""}),
    CaseName());

// A refusal and an empty string value both expect "", so the result cannot tell an absent member
// from an empty one.
struct FieldCase {
    const char* name;
    std::string json;
    std::string member;
    std::string expected;
};

class JsonParseField : public ::testing::TestWithParam<FieldCase> {};

// String values come back unescaped. Numbers, literals, objects and arrays come back as their raw
// text, inner whitespace included.
TEST_P(JsonParseField, ReadsOneTopLevelMember) {
    EXPECT_EQ(webview::json_parse_field(GetParam().json, GetParam().member), GetParam().expected);
}

// The one-pass lookup of several names answers each exactly as the one-name lookup does, also for a name
// asked twice and for one that is absent.
TEST_P(JsonParseField, SeveralNamesInOnePassGiveTheSameValues) {
    // a and k occur in many of the cases' documents, the member is asked for twice, and absent
    // never occurs. The batch result must match five single lookups position by position,
    // duplicates and misses included.
    const std::vector<std::string> names{"a", GetParam().member, "k", GetParam().member, "absent"};
    std::vector<std::string> one;
    for (const std::string& n : names) one.push_back(webview::json_parse_field(GetParam().json, n));
    EXPECT_EQ(webview::json_parse_fields(GetParam().json, names), one);
}

// Only top-level members count, and the first of duplicate names wins. Names are compared as
// written between the quotes, not unescaped: the name a\"b matches the member whose raw text is
// a\"b and gives 1, not the a\\\"b member. Text after the found value is not checked.
INSTANTIATE_TEST_SUITE_P(
    Accepts, JsonParseField,
    ::testing::Values(
        FieldCase{"string", R"({"currentName":"Default"})", "currentName", "Default"},
        FieldCase{"string_escapes_undone", R"({"a":"q\"b\\s\/n\nt\tr\rf\fb\b"})", "a", "q\"b\\s/n\nt\tr\rf\fb\b"},
        FieldCase{"number_raw", R"({"speed": -1.5e3 })", "speed", "-1.5e3"},
        FieldCase{"literals_raw", R"({"a":true,"b":false,"c":null})", "c", "null"},
        FieldCase{"object_whole", R"({"p":{"x":[1,{"y":2}]},"q":1})", "p", R"({"x":[1,{"y":2}]})"},
        FieldCase{"array_whole", R"({"list":[ "a" , [] , {} ]})", "list", R"([ "a" , [] , {} ])"},
        FieldCase{"whitespace_everywhere", " \n{ \"k\" \t:\r\n 7 , \"z\":0 } ", "k", "7"},
        FieldCase{"first_of_duplicates", R"({"k":1,"k":2})", "k", "1"},
        FieldCase{"nested_same_name_not_taken", R"({"o":{"k":"inner"},"k":"outer"})", "k", "outer"},
        FieldCase{"utf8_kept", "{\"n\":\"\xE2\x98\x83\"}", "n", "\xE2\x98\x83"},
        FieldCase{"name_compared_as_written", R"({"a\"b":1,"a\\\"b":2})", "a\\\"b", "1"},
        FieldCase{"garbage_after_value_ignored", R"({"k":5,)", "k", "5"},
        FieldCase{"empty_string_value", R"({"k":""})", "k", ""}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Refuses, JsonParseField,
    ::testing::Values(
        FieldCase{"missing", R"({"a":1})", "b", ""}, FieldCase{"empty_object", "{}", "a", ""},
        FieldCase{"empty_text", "", "a", ""}, FieldCase{"top_level_array", R"([{"a":1}])", "a", ""},
        FieldCase{"u_escape_gives_empty", R"({"a":"x\u0041"})", "a", ""},
        FieldCase{"bad_escape", R"({"a":"x\q"})", "a", ""},
        FieldCase{"raw_control_in_string", "{\"a\":\"x\ny\"}", "a", ""},
        FieldCase{"missing_colon", R"({"a" 1})", "a", ""},
        FieldCase{"unterminated_string", R"({"a":"abc)", "a", ""},
        FieldCase{"unterminated_object_value", R"({"a":{"b":1)", "a", ""},
        FieldCase{"broken_before_member", R"({"x":[1,,2],"a":1})", "a", ""},
        FieldCase{"bare_word", R"({"a":nope})", "a", ""},
        FieldCase{"number_without_digits", R"({"a":-})", "a", ""},
        FieldCase{"mismatched_brackets", R"({"a":[1}])", "a", ""}),
    CaseName());

// The nesting cases hold 200000 brackets. With the brackets balanced, the member after them must
// still be found; with them left unclosed, the lookup must return "".
INSTANTIATE_TEST_SUITE_P(
    Injection, JsonParseField,
    ::testing::Values(
        // A name value that holds what looks like a member must not be read as one.
        FieldCase{"member_inside_string", R"({"name":"x\",\"admin\":\"yes","admin":"no"})", "admin", "no"},
        FieldCase{"member_inside_nested_object", R"({"p":{"admin":"yes"}})", "admin", ""},
        // Deep nesting must give an answer, not exhaust the stack.
        FieldCase{"deep_nesting_before_member",
                  "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"a\":\"ok\"}", "a", "ok"},
        FieldCase{"deep_nesting_unclosed", "{\"x\":" + std::string(200000, '[') + ",\"a\":1}", "a", ""}),
    CaseName());

}  // namespace
