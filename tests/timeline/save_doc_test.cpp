// The save-document reader as one table from document to outcome, generated documents at the event limit,
// the list validation and the exact comparison.
#include "timeline/save_doc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/case_name.h"

namespace {

// Fixed head of a document: the nonce "a1", the loadNonce "b2" and the events key in their usual
// order. It is 40 characters long. Doc() closes it with "}", and some cases append only part of an
// events value to it so the text ends early on purpose.
const std::string kHead = R"({"nonce":"a1","loadNonce":"b2","events":)";

// A document with the usual nonces around the events text.
std::string Doc(const std::string& events) { return kHead + events + "}"; }

// One row of the parse table. The name labels the generated test, text is the raw document, and
// error is the exact sentence the parser must return.
struct DocCase {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
};

// Value-parameterised fixture, so each DocCase row runs as its own named test.
class SaveDocTable : public ::testing::TestWithParam<DocCase> {};

TEST_P(SaveDocTable, ReadsOrRefusesWithItsSentence) {
    TimelineSaveDoc doc;
    // Preset the nonce to a marker value. A refused document must leave the output exactly as it
    // was, and a partly filled nonce would reveal a half-finished read.
    doc.nonce = "untouched";
    // The parser returns its outcome as a sentence: the empty string means accepted, and any other
    // text is the first problem found. The whole sentence is compared, including its event number.
    EXPECT_EQ(ParseTimelineSaveDoc(GetParam().text, doc), GetParam().error);
    // The untouched check runs only for refusals, because an accepted document overwrites the
    // nonce with "a1".
    if (!GetParam().error.empty()) {
        EXPECT_EQ(doc.nonce, "untouched");
    }
}

// A 257-character key is refused only as unknown, while 258 characters is refused as too long.
// That pins the key length limit at exactly 257.
const std::string k257(257, 'k');
const std::string k258(258, 'k');
// A 64-character nonce is accepted and a 65-character one is refused as malformed, so 64 is the
// longest nonce the parser takes.
const std::string kHex64(64, 'a');
const std::string kHex65(65, 'a');

// Rows are grouped by the part of the reader they reach. Several refusals fire before any nonce or
// events are seen, as in {"nonce":"a1",} or {"events":{}}. So missing-field checks are made only
// after the object closes. Among the value-range rows, the first failing field in type, x/y,
// flags, vk, down, wheel order gives the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveDocTable,
    ::testing::Values(
        // must accept
        DocCase{"usual_order", Doc("[[3,1.5,0,0,0,65,1,0]]"), ""},
        DocCase{"reversed_order", R"({"events":[],"loadNonce":"b2","nonce":"a1"})", ""},
        DocCase{"white_space_everywhere", " {\r\n\t\"nonce\" : \"a1\" ,\"loadNonce\":\"B2\",\"events\":[ [ 0 , 0 , "
                                          "1 , 2 , 3 , 4 , 0 , 5 ] ] } \n", ""},
        DocCase{"empty_events", Doc("[]"), ""},
        DocCase{"whole_written_as_fraction_and_exponent", Doc("[[1.0,0,1e2,-0,0,0,0,0],[1e0,0,0,0,0,0,0,0]]"), ""},
        DocCase{"largest_flags", Doc("[[2,0,0,0,4294967295,0,0,0]]"), ""},
        DocCase{"equal_times", Doc("[[0,1,0,0,0,0,0,0],[0,1,0,0,0,0,0,0]]"), ""},
        DocCase{"latest_time", Doc("[[0,1000000,0,0,0,0,0,0]]"), ""},
        DocCase{"nonce_of_64", R"({"nonce":")" + kHex64 + R"(","loadNonce":"b2","events":[]})", ""},
        // document shape
        DocCase{"empty_text", "", "The edited macro is not in the expected format."},
        DocCase{"only_white", " \n\t", "The edited macro is not in the expected format."},
        DocCase{"not_an_object", "[]", "The edited macro is not in the expected format."},
        DocCase{"form_feed_between_members", R"({"nonce":"a1")" "\f" R"(,"loadNonce":"b2","events":[]})",
                "The edited macro is not in the expected format."},
        DocCase{"nul_inside_a_string", std::string("{\"nonce\":\"a\0\"}", 14),
                "The edited macro is not in the expected format."},
        DocCase{"empty_object", "{}", "The edited macro is missing a field."},
        DocCase{"no_events", R"({"nonce":"a1","loadNonce":"b2"})", "The edited macro is missing a field."},
        DocCase{"trailing_comma_in_object", R"({"nonce":"a1",})", "Expected a string."},
        DocCase{"missing_colon", R"({"nonce" "a1"})", "Malformed document."},
        DocCase{"ends_after_key", R"({"nonce")", "Malformed document."},
        DocCase{"ends_after_value", R"({"nonce":"a1")", "The edited macro is not in the expected format."},
        DocCase{"junk_after_value", R"({"nonce":"a1";})", "The edited macro is not in the expected format."},
        DocCase{"data_after_object", Doc("[]") + " x", "Unexpected data after the edited macro."},
        DocCase{"second_object", Doc("[]") + "{}", "Unexpected data after the edited macro."},
        // strings and keys
        DocCase{"backslash_in_key", R"({"no\nce":"a1"})", "Unexpected character in a string."},
        DocCase{"non_ascii_in_key", "{\"n\xc3\xa9\":\"a1\"}", "Unexpected character in a string."},
        DocCase{"key_of_258", "{\"" + k258 + "\":1}", "A string is too long."},
        DocCase{"key_of_257", "{\"" + k257 + "\":1}", "Unexpected key in the edited macro."},
        DocCase{"unterminated_key", "{\"nonce", "Unterminated string."},
        DocCase{"empty_key", R"({"":1})", "Unexpected key in the edited macro."},
        DocCase{"unknown_key", R"({"profile":"x"})", "Unexpected key in the edited macro."},
        DocCase{"key_case_matters", R"({"Nonce":"a1"})", "Unexpected key in the edited macro."},
        // nonces
        DocCase{"duplicate_nonce", R"({"nonce":"a1","nonce":"a1"})", "Duplicate key: nonce."},
        DocCase{"duplicate_events", R"({"events":[],"events":[]})", "Duplicate key: events."},
        DocCase{"nonce_of_65", R"({"nonce":")" + kHex65 + R"("})", "Malformed nonce."},
        DocCase{"nonce_as_number", R"({"nonce":12})", "Malformed nonce."},
        DocCase{"nonce_with_x", R"({"nonce":"0x1"})", "Malformed nonce."},
        DocCase{"empty_load_nonce", R"({"loadNonce":""})", "Malformed loadNonce."},
        // the events list
        DocCase{"events_not_a_list", R"({"events":{}})", "events must be a list."},
        DocCase{"events_end_early", R"({"events":)", "events must be a list."},
        DocCase{"event_not_a_list", Doc("[1]"), "Event 1: expected [type, time, x, y, flags, vk, down, wheel]."},
        DocCase{"comma_after_last_event", Doc("[[0,0,0,0,0,0,0,0],]"),
                "Event 2: expected [type, time, x, y, flags, vk, down, wheel]."},
        DocCase{"list_without_comma", Doc("[[0,0,0,0,0,0,0,0] [0,0,0,0,0,0,0,0]]"), "events list is malformed."},
        DocCase{"list_ends_early", kHead + "[[0,0,0,0,0,0,0,0]", "events list is malformed."},
        DocCase{"seven_values", Doc("[[0,0,0,0,0,0,0]]"), "Event 1: needs exactly 8 values."},
        DocCase{"nine_values", Doc("[[0,0,0,0,0,0,0,0,0]]"), "Event 1: needs exactly 8 values."},
        DocCase{"values_without_comma", Doc("[[0 0,0,0,0,0,0,0]]"), "Event 1: needs exactly 8 values."},
        DocCase{"event_ends_early", kHead + "[[0,0", "Event 1: needs exactly 8 values."},
        // numbers
        DocCase{"plus_sign", Doc("[[+1,0,0,0,0,0,0,0]]"), "Event 1: has a value that is not a number."},
        DocCase{"leading_point", Doc("[[0,.5,0,0,0,0,0,0]]"), "Event 1: has a value that is not a number."},
        DocCase{"trailing_point", Doc("[[0,5.,0,0,0,0,0,0]]"), "Event 1: has a value that is not a number."},
        DocCase{"leading_zero", Doc("[[0,01,0,0,0,0,0,0]]"), "Event 1: has a value that is not a number."},
        DocCase{"bare_exponent", Doc("[[0,1e,0,0,0,0,0,0]]"), "Event 1: has a value that is not a number."},
        DocCase{"string_value", Doc(R"([[0,"1",0,0,0,0,0,0]])"), "Event 1: has a value that is not a number."},
        DocCase{"missing_value", Doc("[[0,,0,0,0,0,0,0]]"), "Event 1: has a value that is not a number."},
        DocCase{"infinite_value", Doc("[[0,1e999,0,0,0,0,0,0]]"), "Event 1: has a value that is not a number."},
        DocCase{"token_of_41", Doc("[[0,1." + std::string(39, '0') + ",0,0,0,0,0,0]]"),
                "Event 1: has a value that is not a number."},
        DocCase{"token_of_40", Doc("[[0,1." + std::string(38, '0') + ",0,0,0,0,0,0]]"), ""},
        DocCase{"nan_word", Doc("[[0,NaN,0,0,0,0,0,0]]"), "Event 1: has a value that is not a number."},
        DocCase{"second_event_named", Doc("[[0,0,0,0,0,0,0,0],[0,x,0,0,0,0,0,0]]"),
                "Event 2: has a value that is not a number."},
        // value ranges, checked in field order
        DocCase{"type_fraction", Doc("[[1.5,0,0,0,0,0,0,0]]"), "Event 1: unknown event type."},
        DocCase{"type_six", Doc("[[6,0,0,0,0,0,0,0]]"), "Event 1: unknown event type."},
        DocCase{"type_negative", Doc("[[-1,0,0,0,0,0,0,0]]"), "Event 1: unknown event type."},
        DocCase{"x_too_far", Doc("[[0,0,1000001,0,0,0,0,0]]"), "Event 1: position is out of range."},
        DocCase{"y_too_far", Doc("[[0,0,0,-1000001,0,0,0,0]]"), "Event 1: position is out of range."},
        DocCase{"flags_too_large", Doc("[[2,0,0,0,4294967296,0,0,0]]"), "Event 1: mouse flags are out of range."},
        DocCase{"flags_negative", Doc("[[2,0,0,0,-1,0,0,0]]"), "Event 1: mouse flags are out of range."},
        DocCase{"vk_256", Doc("[[3,0,0,0,0,256,0,0]]"), "Event 1: key code is out of range."},
        DocCase{"down_two", Doc("[[3,0,0,0,0,65,2,0]]"), "Event 1: the down flag must be 0 or 1."},
        DocCase{"wheel_too_far", Doc("[[4,0,0,0,0,0,0,1000001]]"), "Event 1: scroll amount is out of range."},
        DocCase{"first_bad_field_wins", Doc("[[9,0,5000000,0,0,999,0,0]]"), "Event 1: unknown event type."},
        // whole-list validation
        DocCase{"times_out_of_order", Doc("[[0,2,0,0,0,0,0,0],[0,1,0,0,0,0,0,0]]"), "Event 2: times are out of order."},
        DocCase{"time_negative", Doc("[[0,-0.5,0,0,0,0,0,0]]"), "Event 1: time is out of range."},
        DocCase{"time_past_limit", Doc("[[0,1000000.5,0,0,0,0,0,0]]"), "Event 1: time is out of range."}),
    CaseName());

// Checks that an accepted document fills every output field and keeps the events in document
// order.
TEST(SaveDoc, StoresEveryFieldOfAnEvent) {
    TimelineSaveDoc doc;
    ASSERT_EQ(ParseTimelineSaveDoc(Doc("[[2,1.25,-7,8,6,0,1,-120],[3,2,0,0,0,255,0,0]]"), doc), "");
    EXPECT_EQ(doc.nonce, "a1");
    EXPECT_EQ(doc.loadNonce, "b2");
    ASSERT_EQ(doc.events.size(), 2u);
    // The braced order type, time, x, y, flags, vk, down, wheel matches the eight values of a
    // document event. The down value 1 becomes true.
    const UnifiedEvent want{2, 1.25, -7, 8, 6, 0, true, -120};
    EXPECT_EQ(doc.events[0], want);
    EXPECT_EQ(doc.events[1].vk, 255);
    EXPECT_FALSE(doc.events[1].down);
}

// Builds a document with count identical, valid events. This lets the event-count limit be tested
// with real text rather than a hand-filled vector.
std::string Generated(size_t count) {
    std::string events = "[";
    // Each event adds 17 characters plus a comma, so 20 per event is a safe upper bound. For a
    // million events the finished document is 40 + 18,000,001 + 1 = 18,000,042 bytes, and because
    // it is accepted, the byte limit cannot be below that.
    events.reserve(count * 20 + 2);
    for (size_t i = 0; i < count; ++i) {
        if (i) events += ',';
        events += "[0,0,1,2,0,0,0,0]";
    }
    return Doc(events + "]");
}

// Exactly kTimelineMaxEvents events parse. One more is refused, which shows the limit is
// inclusive.
TEST(SaveDoc, TakesAMillionEventsAndRefusesOneMore) {
    TimelineSaveDoc doc;
    ASSERT_EQ(ParseTimelineSaveDoc(Generated(kTimelineMaxEvents), doc), "");
    EXPECT_EQ(doc.events.size(), kTimelineMaxEvents);
    TimelineSaveDoc refused;
    // The parser's message states only the limit. ValidateTimelineEvents, tested below, also
    // states the count it found.
    EXPECT_EQ(ParseTimelineSaveDoc(Generated(kTimelineMaxEvents + 1), refused),
              "Too many events (the limit is 1000000).");
    // A list that is too long is refused before anything is stored, so the output event vector
    // stays empty.
    EXPECT_TRUE(refused.events.empty());
}

// The text is all spaces. At normal size it would give the "not in the expected format" sentence,
// as in the only_white row, so the distinct size sentence shows the length is checked before any
// character is read.
TEST(SaveDoc, RefusesAboveTheByteLimitBeforeReading) {
    std::string text(kTimelineMaxDocBytes + 1, ' ');
    TimelineSaveDoc doc;
    EXPECT_EQ(ParseTimelineSaveDoc(text, doc), "The edited macro is too large to save.");
}

// One row of the validation table. It runs the same per-event checks on already-built events,
// without any document text.
struct ListCase {
    const char* name;
    std::vector<UnifiedEvent> events;
    std::string error;
};

class ValidateTable : public ::testing::TestWithParam<ListCase> {};

// Validation reports only the first problem, numbered from 1.
TEST_P(ValidateTable, FindsTheFirstProblem) { EXPECT_EQ(ValidateTimelineEvents(GetParam().events), GetParam().error); }

// A NaN time is used twice below: it must fail the time range check, and it must make a list
// unequal to itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// These rows reach values a document cannot express: NaN, infinity, a negative key code and type
// 7. In the second_event_x row, event 1 passes, so the report names event 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTable,
    ::testing::Values(ListCase{"empty", {}, ""},
                      ListCase{"nan_time", {{0, kNaN, 0, 0, 0, 0, false, 0}}, "Event 1: time is out of range."},
                      ListCase{"infinite_time", {{0, INFINITY, 0, 0, 0, 0, false, 0}}, "Event 1: time is out of range."},
                      ListCase{"vk_negative", {{3, 0, 0, 0, 0, -1, false, 0}}, "Event 1: key code is out of range."},
                      ListCase{"type_seven", {{7, 0, 0, 0, 0, 0, false, 0}}, "Event 1: unknown event type."},
                      ListCase{"second_event_x",
                               {{0, 0, 0, 0, 0, 0, false, 0}, {0, 1, 2000000, 0, 0, 0, false, 0}},
                               "Event 2: position is out of range."}),
    CaseName());

// The vector holds 1,000,001 valid events, so the count is the only problem validation can report.
TEST(ValidateTimelineEvents, CountsAListAboveTheLimit) {
    std::vector<UnifiedEvent> events(kTimelineMaxEvents + 1, UnifiedEvent{0, 0, 0, 0, 0, 0, false, 0});
    EXPECT_EQ(ValidateTimelineEvents(events), "Too many events (1000001; the limit is 1000000).");
}

// Each change below alters exactly one thing, so a false result can come only from that
// difference.
TEST(SameTimelineEvents, ComparesEveryFieldExactly) {
    const std::vector<UnifiedEvent> a{{3, 1, 0, 0, 0, 65, true, 0}, {3, 2, 0, 0, 0, 65, false, 0}};
    std::vector<UnifiedEvent> b = a;
    EXPECT_TRUE(SameTimelineEvents(a, b));
    // Only the down flag of the second event differs, so every field must take part in the
    // comparison.
    b[1].down = true;
    EXPECT_FALSE(SameTimelineEvents(a, b));
    b = a;
    // Lists whose shared events are equal still differ when their lengths differ.
    b.pop_back();
    EXPECT_FALSE(SameTimelineEvents(a, b));
    const std::vector<UnifiedEvent> nan{{0, kNaN, 0, 0, 0, 0, false, 0}};
    // The same NaN-time list compares unequal to itself. Times are compared as floating-point
    // values, not as stored bits.
    EXPECT_FALSE(SameTimelineEvents(nan, nan));
}

}  // namespace
