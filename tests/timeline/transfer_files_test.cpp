// Transfer-file primitives: nonces, the path beside the events file, the bounded reader, the atomic writer,
// reply matching and the result texts; the export texts; the editor's state line, page script and window size.
#include "timeline/transfer_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include "harness/temp_root.h"
#include "support/case_name.h"
#include "support/fifo_trap.h"
#include "timeline/editor_texts.h"
#include "timeline/export_doc.h"
#include "timeline/save_doc.h"

namespace {

struct NonceCase {
    const char* name;
    std::string text;
    bool ok;
};

class NonceTable : public ::testing::TestWithParam<NonceCase> {};

// The test checks only the verdict; the rows below fix the accepted alphabet as 0-9, a-f and A-F,
// with a length from 1 to 64.
TEST_P(NonceTable, AcceptsOneToSixtyFourHexCharacters) { EXPECT_EQ(IsTimelineNonce(GetParam().text), GetParam().ok); }

// The boundaries: "7" is the shortest accepted text and 64 'f' the longest, while "" and 65 'f'
// fall just outside. "0x12", "ab cd" and "g" each hold one character outside the hex alphabet.
INSTANTIATE_TEST_SUITE_P(Cases, NonceTable,
                         ::testing::Values(NonceCase{"one_digit", "7", true}, NonceCase{"lower_hex", "abcdef", true},
                                           NonceCase{"upper_and_digits", "AB12CD", true},
                                           NonceCase{"sixty_four", std::string(64, 'f'), true},
                                           NonceCase{"empty", "", false},
                                           NonceCase{"sixty_five", std::string(65, 'f'), false},
                                           NonceCase{"letter_x", "0x12", false}, NonceCase{"space", "ab cd", false},
                                           NonceCase{"letter_g", "g", false}),
                         CaseName());

// The result keeps the events path up to its last separator and appends the name. Both '/' and
// '\\' count as separators, and a bare file name with no separator yields the name alone.
TEST(TimelinePathBeside, UsesTheEventsFilesFolder) {
    EXPECT_EQ(TimelinePathBeside("/data/bwc/macroevents.txt", "timeline.pid"), "/data/bwc/timeline.pid");
    EXPECT_EQ(TimelinePathBeside("C:\\bwc\\macroevents.txt", "timeline.pid"), "C:\\bwc\\timeline.pid");
    EXPECT_EQ(TimelinePathBeside("macroevents.txt", "timeline.pid"), "timeline.pid");
}

// Binary mode lets embedded NUL bytes and exact byte counts reach the file. The temporary stream
// is destroyed at the end of the statement, which flushes and closes it before any later read.
void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The bound is inclusive: a 5-byte file reads with bound 5 and fails with bound 4. On every
// failure `out` keeps its earlier value. An empty file with bound 0 succeeds and empties `out`.
TEST(ReadTimelineFile, ReadsUpToTheBoundAndLeavesOutAloneBeyondIt) {
    TempRoot root;
    const std::string path = root.path + "/f";
    // The (pointer, length) constructor keeps the NUL at index 2; the plain const char* form would
    // stop at "ab". This checks that the reader counts raw bytes, not a C string.
    Put(path, std::string("ab\0cd", 5));
    std::string out = "old";
    EXPECT_TRUE(ReadTimelineFile(path, out, 5));
    EXPECT_EQ(out, std::string("ab\0cd", 5));
    out = "old";
    EXPECT_FALSE(ReadTimelineFile(path, out, 4));
    EXPECT_EQ(out, "old");
    EXPECT_FALSE(ReadTimelineFile(root.path + "/missing", out, 100));
    EXPECT_EQ(out, "old");
    Put(path, "");
    EXPECT_TRUE(ReadTimelineFile(path, out, 0));
    EXPECT_EQ(out, "");
}

struct NotAFileCase {
    const char* name;
    std::function<bool(const std::string&)> plant;  // puts something other than a regular file at the path
};

class ReadTimelineFileRefuses : public ::testing::TestWithParam<NotAFileCase> {};

// A transfer file is read by the command server and by the editor's GTK and watcher threads: what stands at
// its path must never hold them.
TEST_P(ReadTimelineFileRefuses, AnythingButARegularFileAtOnce) {
    TempRoot root;
    const std::string path = root.path + "/timeline-save.json";
    ASSERT_TRUE(GetParam().plant(path));
    std::string out = "old";
    bool read = true;
    // The read is wrapped so the expectation holds only if ReadTimelineFile comes back with no
    // peer on the writing side of the fifo.
    EXPECT_TRUE(fifo_test::ReturnsWithoutAPeer(path, fifo_test::Side::kReads,
                                               [&] { read = ReadTimelineFile(path, out, kTimelineResultBound); }));
    EXPECT_FALSE(read);
    EXPECT_EQ(out, "old");
}

// Three kinds are planted: a fifo, a folder, and a symbolic link whose target is a fifo. The last
// shows that putting a link in front of a fifo does not get it past the check.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadTimelineFileRefuses,
    ::testing::Values(NotAFileCase{"fifo", fifo_test::PlantFifo},
                      NotAFileCase{"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
                      NotAFileCase{"link_to_a_fifo",
                                   [](const std::string& p) {
                                       // The fifo goes at p + ".fifo" in the same temporary root,
                                       // and the link at p points to it. Both steps must succeed
                                       // for the plant to report true.
                                       return fifo_test::PlantFifo(p + ".fifo") && ::symlink((p + ".fifo").c_str(),
                                                                                             p.c_str()) == 0;
                                   }}),
    CaseName());

TEST(ReadTimelineFile, AFileThatGrowsPastTheBoundWhileReadIsRefused) {
    // The bound holds for what is read, not only for the size at the open: /proc files report size 0.
    std::string out = "old";
    // The maps listing of a running process holds far more than 8 bytes, so a bound of 8 must fail
    // even though the reported size would pass.
    EXPECT_FALSE(ReadTimelineFile("/proc/self/maps", out, 8));
    EXPECT_EQ(out, "old");
    // 1 << 20 is 1048576 bytes, room for the whole listing. The same file then reads fully, which
    // shows that the failure at 8 came from the bound and not from the file's type.
    EXPECT_TRUE(ReadTimelineFile("/proc/self/maps", out, 1 << 20));
    EXPECT_GT(out.size(), 8u);
}

// Replacing a longer file with "new" must leave exactly "new", with no leftover tail from the old
// text. The folder then holds one entry, so the temporary used for the swap is gone.
TEST(WriteTimelineFileAtomic, ReplacesWholeAndLeavesNoTemporary) {
    TempRoot root;
    const std::string path = root.path + "/timeline-load.txt";
    Put(path, "old text that is longer");
    ASSERT_TRUE(WriteTimelineFileAtomic(path, "new"));
    EXPECT_EQ(ReadFile(path), "new");
    size_t entries = 0;
    // [[maybe_unused]] silences the unused-variable warning, since only the count of entries
    // matters.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root.path)) ++entries;
    EXPECT_EQ(entries, 1u);
}

// At mode 0500 no new entry can be created in the folder, so the writer cannot make its temporary
// and must fail with the old content intact. Root ignores permission bits, hence the skip.
TEST(WriteTimelineFileAtomic, KeepsTheOldFileWhenTheFolderIsReadOnly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    TempRoot root;
    const std::string path = root.path + "/timeline-state.txt";
    Put(path, "1 0");
    ::chmod(root.path.c_str(), 0500);
    // The write runs between the two chmod calls. Mode 0700 is restored before the read so that
    // this read and TempRoot's cleanup can reach the folder.
    EXPECT_FALSE(WriteTimelineFileAtomic(path, "2 1"));
    ::chmod(root.path.c_str(), 0700);
    EXPECT_EQ(ReadFile(path), "1 0");
}

TEST(WriteTimelineFileAtomic, NeverWritesThroughAPlantedLink) {
    TempRoot root;
    const std::string victim = root.path + "/victim";
    Put(victim, "precious");
    const std::string path = root.path + "/timeline-save.json";
    // A link planted at the old fixed temporary name must not redirect the write.
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    // The write must succeed even with a link standing at path + ".tmp". `victim` keeping
    // "precious" shows that no bytes went through the link.
    ASSERT_TRUE(WriteTimelineFileAtomic(path, "{}"));
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(ReadFile(path), "{}");
}

// `rest` is what should follow the first line feed when `matches` is true. For rows that do not
// match it is never compared, because the test expects its sentinel instead.
struct ReplyCase {
    const char* name;
    std::string text;
    std::string nonce;
    bool matches;
    std::string rest;
};

class ReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTable, MatchesTheFirstLineExactly) {
    // The sentinel shows that a failed match writes nothing to `rest`.
    std::string rest = "untouched";
    EXPECT_EQ(TimelineReplyFor(GetParam().text, GetParam().nonce, rest), GetParam().matches);
    EXPECT_EQ(rest, GetParam().matches ? GetParam().rest : "untouched");
}

// The first line must equal the nonce exactly. "abc" against "ab" fails, so a shared prefix is not
// enough, and case matters. Text with no line feed has no complete first line, so "ab" alone fails
// even though it equals the nonce.
INSTANTIATE_TEST_SUITE_P(Cases, ReplyTable,
                         ::testing::Values(ReplyCase{"match", "ab\n{\"x\":1}", "ab", true, "{\"x\":1}"},
                                           ReplyCase{"empty_rest", "ab\n", "ab", true, ""},
                                           ReplyCase{"other_nonce", "ab\nok", "cd", false, ""},
                                           ReplyCase{"case_matters", "AB\nok", "ab", false, ""},
                                           ReplyCase{"prefix_only", "abc\nok", "ab", false, ""},
                                           ReplyCase{"no_line_feed", "ab", "ab", false, ""}),
                         CaseName());

struct ResultCase {
    const char* name;
    std::string rest;
    std::string json;
};

class ResultTable : public ::testing::TestWithParam<ResultCase> {};

// The argument is the reply text after the nonce line; the result is a JSON object with "ok" and
// "message".
TEST_P(ResultTable, BuildsTheOutcomeObject) { EXPECT_EQ(TimelineResultBindText(GetParam().rest), GetParam().json); }

// The first line decides "ok": only the exact word "ok" gives true, and "error", "OK" or anything
// else give false. Everything after the first line feed becomes the message, with quotes escaped
// and later line feeds kept as \n. No line feed means an empty message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultTable,
    ::testing::Values(ResultCase{"ok_without_message", "ok", R"({"ok":true,"message":""})"},
                      ResultCase{"ok_with_message", "ok\nSaved 2 events to \"A\".",
                                 R"({"ok":true,"message":"Saved 2 events to \"A\"."})"},
                      ResultCase{"error_with_lines", "error\nline one\nline two",
                                 R"({"ok":false,"message":"line one\nline two"})"},
                      ResultCase{"anything_else_is_not_ok", "OK\nx", R"({"ok":false,"message":"x"})"}),
    CaseName());

// Each event becomes an array of its eight fields in order, and bool true and false print as 1 and
// 0. A non-finite time such as INFINITY prints as 0, and 0.1 prints as 0.1. 18446744073709551615
// is UINT64_MAX printed in full, so the fifth field is not passed through a double, which would
// round it.
TEST(TimelineEventsToJson, WritesTheEightFieldsExactly) {
    EXPECT_EQ(TimelineEventsToJson({}), "[]");
    EXPECT_EQ(TimelineEventsToJson({{3, 1.5, 0, 0, 0, 65, true, 0}}), "[[3,1.5,0,0,0,65,1,0]]");
    EXPECT_EQ(TimelineEventsToJson({{0, 0.1, -5, 7, 0, 0, false, 0}, {2, INFINITY, 1, 2, 18446744073709551615ULL, 0,
                                                                        false, -120}}),
              "[[0,0.1,-5,7,0,0,0,0],[2,0,1,2,18446744073709551615,0,0,-120]]");
}

// Code 65 maps to "A" and every other code to K" plus the number. The embedded quote checks that
// key names are escaped inside "keys".
std::string Name(int vk) { return vk == 65 ? "A" : "K\"" + std::to_string(vk); }

TEST(BuildTimelineExportDoc, ListsEachKeyOnceInCodeOrder) {
    const std::vector<UnifiedEvent> events{{3, 0, 0, 0, 0, 66, true, 0},
                                           {3, 1, 0, 0, 0, 65, true, 0},
                                           {3, 2, 0, 0, 0, 66, false, 0},
                                           {5, 3, 0, 0, 0, 7, true, 0}};
    // The key codes arrive as 66, 65, 66, yet "keys" lists 65 and 66 once each in numeric order.
    // The type-5 event with code 7 adds no name, so only the type-3 events feed "keys". Events
    // keep their own order, and the profile name's quotes are escaped.
    EXPECT_EQ(BuildTimelineExportDoc("My \"one\"", 2, events, Name),
              R"({"profile":"My \"one\"","profileIdx":2,"keys":{"65":"A","66":"K\"66"},"events":)"
              R"([[3,0,0,0,0,66,1,0],[3,1,0,0,0,65,1,0],[3,2,0,0,0,66,0,0],[5,3,0,0,0,7,1,0]]})");
    // With no type-3 events, "keys" is still written, as an empty object.
    EXPECT_EQ(BuildTimelineExportDoc("P", 0, {{0, 0, 1, 2, 0, 0, false, 0}}, Name),
              R"({"profile":"P","profileIdx":0,"keys":{},"events":[[0,0,1,2,0,0,0,0]]})");
}

TEST(BuildTimelineExportDoc, AMillionEventsTooWideForTheEditorsReadAreRefusedWithAReason) {
    // Key events with the widest numbers an imported macro may carry, each with a key code of its own (so each
    // adds a name to "keys"): the document passes 128 MiB.
    std::vector<UnifiedEvent> events(kTimelineMaxEvents, UnifiedEvent{3, -1.23456789012345e-300, INT64_MIN,
                                                                      INT64_MIN, UINT64_MAX, 0, true, INT32_MIN});
    // Codes start at INT32_MIN and rise by one, so each is distinct and adds its own "keys" entry.
    // INT32_MIN + 999999 stays within int32_t.
    for (size_t i = 0; i < events.size(); ++i) events[i].vk = INT32_MIN + static_cast<int32_t>(i);
    std::string reply = "ab12\n";
    AppendTimelineExportDoc(reply, "P", 0, events, Name);
    // The ASSERT stops the test before comparing a huge text if no refusal happened, and the
    // streamed size reports how large the document was.
    ASSERT_LT(reply.size(), 1000u) << "a document of " << reply.size() << " bytes";
    EXPECT_EQ(reply, "ab12\n{\"error\":\"This macro has 1000000 events - too large for the Timeline Editor's limit "
                     "of 128 MB.\"}");
    // Narrower values of the same count still go to the editor, within what it reads.
    const std::vector<UnifiedEvent> narrow(kTimelineMaxEvents, UnifiedEvent{2, 12345.678901, -999999, -999999,
                                                                            4294967295ULL, 255, true, -999999});
    reply = "ab12\n";
    AppendTimelineExportDoc(reply, "P", 0, narrow, Name);
    // rfind(prefix, 0) == 0 is a starts-with test: the nonce line is followed by a document, not
    // by an error object.
    EXPECT_EQ(reply.rfind("ab12\n{\"profile\":\"P\"", 0), 0u);
    // The limit covers the whole reply, nonce line included.
    EXPECT_LE(reply.size(), kTimelineMaxDocBytes);
}

// The count check is separate from the size check: 1000000 small events pass, and 1000001 gives a
// message that names the count and the limit rather than a size.
TEST(BuildTimelineExportDoc, NamesTheCountAboveTheLimit) {
    const std::vector<UnifiedEvent> exact(1000000, UnifiedEvent{0, 0, 0, 0, 0, 0, false, 0});
    EXPECT_EQ(BuildTimelineExportDoc("P", 0, exact, Name).rfind("{\"profile\":\"P\"", 0), 0u);
    const std::vector<UnifiedEvent> over(1000001, UnifiedEvent{0, 0, 0, 0, 0, 0, false, 0});
    EXPECT_EQ(BuildTimelineExportDoc("P", 0, over, Name),
              R"({"error":"This macro has 1000001 events - more than the Timeline Editor's limit of 1000000."})");
}

struct StateCase {
    const char* name;
    std::string text;
    bool ok;
    int64_t seq;
    bool busy;
};

class StateLineTable : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateLineTable, ReadsSequenceAndBusy) {
    const auto line = ParseTimelineStateLine(GetParam().text);
    // Fields are read only after has_value matches the row, so a wrong parse fails here instead of
    // dereferencing an empty optional.
    ASSERT_EQ(line.has_value(), GetParam().ok);
    if (line) {
        EXPECT_EQ(line->seq, GetParam().seq);
        EXPECT_EQ(line->busy, GetParam().busy);
    }
}

// Two whitespace-separated integers, sequence then busy. Leading, repeated and trailing
// whitespace, including a line feed, is accepted, and any non-zero second number counts as busy.
// The sequence may reach INT64_MAX. A single number, letters or empty text give no value.
INSTANTIATE_TEST_SUITE_P(Cases, StateLineTable,
                         ::testing::Values(StateCase{"idle", "12 0", true, 12, false},
                                           StateCase{"busy", "13 1", true, 13, true},
                                           StateCase{"any_non_zero_is_busy", " 14  7\n", true, 14, true},
                                           StateCase{"large_sequence", "9223372036854775807 1", true,
                                                     9223372036854775807LL, true},
                                           StateCase{"one_number", "15", false, 0, false},
                                           StateCase{"letters", "x 1", false, 0, false},
                                           StateCase{"empty", "", false, 0, false}),
                         CaseName());

TEST(TimelineAutomationScript, CallsThePageOrAcknowledgesItself) {
    // With busy true and sequence 42, the script hands the page's handler true and '42' as a
    // quoted string. If the page has no handler, the script acknowledges '42' itself through
    // tlAckAutomation.
    EXPECT_EQ(TimelineAutomationScript(true, 42),
              "if (window.onTimelineAutomation) window.onTimelineAutomation(true, '42'); "
              "else if (window.tlAckAutomation) window.tlAckAutomation('42');");
}

struct SizeCase {
    const char* name;
    std::string text;
    int w, h;
    bool max;
};

class WindowSizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSizeTable, ReadsTheRememberedSize) {
    const TimelineWindowSize s = ParseTimelineWindowSize(GetParam().text);
    EXPECT_EQ(s.width, GetParam().w);
    EXPECT_EQ(s.height, GetParam().h);
    EXPECT_EQ(s.maximized, GetParam().max);
}

// Width, height and an optional "max" word, with leading blanks allowed. Text without a usable
// size falls back to 1000 x 680, not maximized. A zero width falls back too and drops its "max".
INSTANTIATE_TEST_SUITE_P(Cases, WindowSizeTable,
                         ::testing::Values(SizeCase{"maximized", "1200 800 max", 1200, 800, true},
                                           SizeCase{"plain", " 900 700", 900, 700, false},
                                           SizeCase{"zero_width", "0 800 max", 1000, 680, false},
                                           SizeCase{"one_number", "900", 1000, 680, false},
                                           SizeCase{"missing", "", 1000, 680, false}),
                         CaseName());

}  // namespace
