// Macro files: what the reader makes of each kind of line, the files it refuses before reading them (a FIFO,
// a device, a folder, a sparse file past the size bound), the writer's number text and live settings line, and
// free names for an imported profile. Real files in a private temporary folder.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/settings_lines.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "macros/macro_file.h"
#include "support/case_name.h"
#include "support/cpu_stretches.h"
#include "support/child_peak_memory.h"
#include "support/engine_reset.h"
#include "support/file_size_limit.h"
#include "webview/json.h"

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/bwc-macrofile-XXXXXX";
        if (char* d = ::mkdtemp(tmpl)) path = d;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The events as their file lines, so a failure shows the difference as text.
std::string Lines(const std::vector<UnifiedEvent>& events) {
    std::string out;
    for (const UnifiedEvent& e : events) {
        char line[200];
        std::snprintf(line, sizeof line, "%d,%g,%lld,%lld,%llu,%d,%d,%d\n", e.type, e.time,
                      static_cast<long long>(e.x), static_cast<long long>(e.y),
                      static_cast<unsigned long long>(e.flags), e.vk, e.down ? 1 : 0, e.wheel);
        out += line;
    }
    return out;
}

constexpr const char* kOwnLine = "<own>";  // the importer's own 20-field line

struct ReadCase {
    const char* name;
    std::string content;
    std::string message;
    std::string profileName;
    std::string settings;  // kOwnLine for the importer's own line
    std::string events;    // as Lines() writes them
};

class ReadMacroFile : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override { ResetEngineStateForTests(); }
    TempDir dir_;
};

TEST_P(ReadMacroFile, GivesTheProfileOrTheMessage) {
    const ReadCase& c = GetParam();
    MacroProfile p{"before", "keep", {}};
    const std::string message = ParseMacroFile(dir_.Write("m.bwcmacro", c.content), p);
    EXPECT_EQ(message, c.message);
    if (!c.message.empty()) {
        EXPECT_EQ(p.name, "before");  // left as it was
        EXPECT_EQ(p.settings, "keep");
        return;
    }
    EXPECT_EQ(p.name, c.profileName);
    EXPECT_EQ(p.settings, c.settings == kOwnLine ? SerializeProfileSettings() : c.settings);
    EXPECT_EQ(Lines(p.events), c.events);
}

const std::string kFull36 =
    "SETTINGS:1,2,3,77,1,1,0,9,1,100,200,1,1,1,1,0,1,0,0,119,120,0,117,0,0,1,88,0,4,118,69,69|70,1,0,0,0\n";
const std::string kEvent = "3,1.5,0,0,0,65,1,0\n";
const std::string kEventLine = kEvent;

std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// UTF-8 text of the Basic Multilingual Plane as UTF-16 in either byte order, without a mark.
std::string Utf16(const std::string& utf8, bool bigEndian) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t c = b;
        size_t n = 1;
        if (b >= 0xE0) {
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            n = 3;
        } else if (b >= 0xC0) {
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            n = 2;
        }
        i += n;
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadMacroFile,
    ::testing::Values(
        ReadCase{"NameOnly", "Demo\n", "", "Demo", "", ""},
        ReadCase{"NameWithoutLineFeed", "Demo", "", "Demo", "", ""},
        ReadCase{"CarriageReturnLineEnds", "Demo\r\n" + kFull36.substr(0, kFull36.size() - 1) + "\r\n3,1.5,0,0,0,65,1,0\r\n",
                 "", "Demo", "1,2,3,77,1,1,0,9,1,100,200,0,0,1,88,0,4,69,69|70,1", kEventLine},
        ReadCase{"EmptySettingsLineKeepsTheImportersOwn", "Demo\nSETTINGS:\n", "", "Demo", kOwnLine, ""},
        ReadCase{"LowerCaseSettingsIsAMalformedEvent", "Demo\nsettings:1,2,3\n" + kEvent, "", "Demo", "", kEventLine},
        ReadCase{"SettingsOnTheThirdLineIsAMalformedEvent", "Demo\n" + kEvent + kFull36, "", "Demo", "", kEventLine},
        ReadCase{"NameKeepsCommasAndBlanks", " A, b ,c \n", "", " A, b ,c ", "", ""},
        ReadCase{"NameLosesControlCharacters", "A\tB\x1b[31mC\x7f\n", "", "AB[31mC", "", ""},
        ReadCase{"NameCutAtEightyCharacters", Repeat("n", 79) + "\xc3\xa9" + "tail\n", "", Repeat("n", 79) + "\xc3\xa9",
                 "", ""},
        ReadCase{"NameOfEightyCharactersStays", Repeat("x", 80) + "\n", "", Repeat("x", 80), "", ""},
        ReadCase{"SevenFieldsReadWheelZero", "D\n4,2,1,1,0,0,0\n4,2,1,1,0,0,0,\n", "", "D", "",
                 "4,2,1,1,0,0,0,0\n4,2,1,1,0,0,0,0\n"},
        ReadCase{"NineFieldsReadTheirFirstEight", "D\n4,2,1,1,0,0,0,-120,junk\n", "", "D", "", "4,2,1,1,0,0,0,-120\n"},
        ReadCase{"SixFieldsAreSkipped", "D\n4,2,1,1,0,0\n" + kEvent, "", "D", "", kEventLine},
        ReadCase{"BlanksBeforeAndLettersAfterNumbersAreIgnored", "D\n 3, 1.5, 0 ,0,0,65,1,0px\n", "", "D", "",
                 kEventLine},
        ReadCase{"LetterFirstIsSkipped", "D\nx3,1.5,0,0,0,65,1,0\n" + kEvent, "", "D", "", kEventLine},
        ReadCase{"VkOutOfRangeIsSkipped", "D\n3,1,0,0,0,4294967296,1,0\n", "", "D", "", ""},
        ReadCase{"XOutOfRangeIsSkipped", "D\n0,1,99999999999999999999,0,0,0,0,0\n", "", "D", "", ""},
        ReadCase{"WheelOutOfRangeIsSkipped", "D\n4,1,0,0,0,0,0,2147483648\n", "", "D", "", ""},
        ReadCase{"NotANumberTimeIsSkipped", "D\n3,nan,0,0,0,65,1,0\n3,NAN,0,0,0,65,1,0\n", "", "D", "", ""},
        ReadCase{"InfiniteTimeIsSkipped", "D\n3,inf,0,0,0,65,1,0\n3,-infinity,0,0,0,65,1,0\n3,1e400,0,0,0,65,1,0\n", "",
                 "D", "", ""},
        ReadCase{"HexadecimalTimeIsSkipped", "D\n3,0x1p3,0,0,0,65,1,0\n3,-0X8,0,0,0,65,1,0\n", "", "D", "", ""},
        ReadCase{"DownOfTwoIsPressed", "D\n3,1,0,0,0,65,2,0\n", "", "D", "", "3,1,0,0,0,65,1,0\n"},
        ReadCase{"NegativeFlagsWrapRound", "D\n2,1,5,5,-1,0,1,0\n", "", "D", "", "2,1,5,5,18446744073709551615,0,1,0\n"},
        ReadCase{"EventsKeepFileOrder", "D\n3,9,0,0,0,66,1,0\n3,1,0,0,0,65,1,0\n", "", "D", "",
                 "3,9,0,0,0,66,1,0\n3,1,0,0,0,65,1,0\n"},
        ReadCase{"EmptyFile", "", kMacroEmpty, "", "", ""},
        ReadCase{"OnlyAByteOrderMark", "\xef\xbb\xbf", kMacroEmpty, "", "", ""},
        ReadCase{"OnlyAUtf16ByteOrderMark", "\xff\xfe", kMacroEmpty, "", "", ""},
        ReadCase{"EmptyFirstLine", "\n" + kEvent, kMacroNoName, "", "", ""},
        ReadCase{"FirstLineOnlyACarriageReturn", "\r\n" + kEvent, kMacroNoName, "", "", ""},
        ReadCase{"NameOfControlCharactersOnly", "\x01\x02\n" + kEvent, kMacroNoName, "", "", ""},
        // Bytes that are no text: a NUL in the name line, or in a file none of whose lines is an event. A macro whose
        // tail a crash filled with zeros keeps the events it has.
        ReadCase{"NulInTheNameLine", std::string("PK\x03\x04\0\0name\n", 11) + kEvent, kMacroNotText, "", "", ""},
        ReadCase{"NulAfterAnEmptyFirstLine", std::string("\n\x89\0\0\0\n", 6), kMacroNotText, "", "", ""},
        ReadCase{"NulsAndNoEvent", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n", 17), kMacroNotText, "", "", ""},
        ReadCase{"ZeroFilledTailKeepsItsEvents", "D\n" + kEvent + std::string(4096, '\0'), "", "D", "", kEventLine},
        // Text as other editors save it: a UTF-8 byte-order mark is no part of the name; UTF-16 with its mark (a
        // Windows editor's "Unicode") reads as the same macro; UTF-16 without a mark is told as such, not as junk.
        ReadCase{"Utf8MarkIsNotInTheName", "\xef\xbb\xbf" "D\xc3\xa9mo\n" + kEvent, "", "D\xc3\xa9mo", "", kEventLine},
        ReadCase{"Utf16LittleEndianWithItsMark", "\xff\xfe" + Utf16("D\xc3\xa9mo\r\n" + kEvent, false), "", "D\xc3\xa9mo",
                 "", kEventLine},
        ReadCase{"Utf16BigEndianWithItsMark", "\xfe\xff" + Utf16("D\xc3\xa9mo\n" + kEvent, true), "", "D\xc3\xa9mo", "",
                 kEventLine},
        ReadCase{"Utf16SurrogatePairInTheName", "\xff\xfe" + Utf16("A", false) + std::string("\x3d\xd8\x00\xde", 4) +
                                                    Utf16("\n" + kEvent, false),
                 "", "A\xf0\x9f\x98\x80", "", kEventLine},
        ReadCase{"Utf16LoneSurrogateIsReplaced", "\xff\xfe" + Utf16("A", false) + std::string("\x3d\xd8", 2) +
                                                     Utf16("B\n" + kEvent, false),
                 "", "A\xef\xbf\xbd" "B", "", kEventLine},
        ReadCase{"Utf16ManyPieces", "\xff\xfe" + Utf16("D\n" + Repeat(kEvent, 9000), false), "", "D", "",
                 Repeat(kEventLine, 9000)},
        ReadCase{"Utf16WithoutItsMarkIsTold", Utf16("Demo\n" + kEvent, false), kMacroUnmarkedUtf16, "", "", ""},
        ReadCase{"Utf16BigEndianWithoutItsMarkIsTold", Utf16("Demo\n" + kEvent, true), kMacroUnmarkedUtf16, "", "", ""}),
    CaseName());

// How many of a file's lines were neither empty nor an event: the import says so.
struct SkippedCase {
    const char* name;
    std::string content;
    size_t skipped;
};

class SkippedLines : public ::testing::TestWithParam<SkippedCase> {
protected:
    void SetUp() override { ResetEngineStateForTests(); }
    TempDir dir_;
};

TEST_P(SkippedLines, AreCounted) {
    MacroProfile p;
    size_t skipped = 12345;
    ASSERT_EQ(ParseMacroFile(dir_.Write("m.bwcmacro", GetParam().content), p, nullptr, &skipped), "");
    EXPECT_EQ(skipped, GetParam().skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkippedLines,
    ::testing::Values(SkippedCase{"OnlyEvents", "D\n" + kFull36 + kEvent + kEvent, 0},
                      SkippedCase{"EmptyLinesAreNotSkipped", "D\n\n" + kEvent + "\r\n\n", 0},
                      SkippedCase{"JunkLines", "D\nhello\n" + kEvent + "4,2,1\nsettings:1\n", 3},
                      SkippedCase{"ALastLineWithoutItsEnd", "D\n" + kEvent + "junk", 1},
                      SkippedCase{"SettingsAfterTheSecondLine", "D\n" + kEvent + kFull36, 1},
                      SkippedCase{"Utf16", "\xff\xfe" + Utf16("D\njunk\n" + kEvent, false), 1}),
    CaseName());

class HostileMacroFile : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineStateForTests(); }
    TempDir dir_;
    MacroProfile profile_{"before", "", {}};
};

TEST_F(HostileMacroFile, OnlyRegularFilesAreRead) {
    const std::string fifo = dir_.path + "/pipe.bwcmacro";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes to the FIFO: a blocking open would never return.
    EXPECT_EQ(ParseMacroFile(fifo, profile_), kMacroCantOpen);
    EXPECT_EQ(ParseMacroFile("/dev/zero", profile_), kMacroCantOpen);
    EXPECT_EQ(ParseMacroFile(dir_.path, profile_), kMacroCantOpen);
    EXPECT_EQ(ParseMacroFile(dir_.path + "/missing.bwcmacro", profile_), kMacroCantOpen);
    EXPECT_EQ(profile_.name, "before");
}

TEST_F(HostileMacroFile, OneByteOverTheBoundIsRefusedByItsSize) {
    const std::string path = dir_.Write("big.bwcmacro", "Big\n" + kEvent);
    ASSERT_EQ(::truncate(path.c_str(), kMaxMacroFileBytes + 1), 0);  // sparse: nothing is really written
    EXPECT_EQ(ParseMacroFile(path, profile_), kMacroTooLarge);
    EXPECT_EQ(profile_.name, "before");
}

TEST_F(HostileMacroFile, LongNameLineIsCut) {
    const std::string path = dir_.Write("long.bwcmacro", std::string(10 * 1024 * 1024, 'N') + "\n" + kEvent);
    EXPECT_EQ(ParseMacroFile(path, profile_), "");
    EXPECT_EQ(profile_.name, std::string(kMaxProfileNameChars, 'N'));
    EXPECT_EQ(Lines(profile_.events), kEventLine);
}

// The size bound at its exact edge, on sparse files: a file of exactly 128 MiB is read to its last byte, one
// byte more is refused, and a file far past the bound is refused before any room is made for it. The sizes are
// written out, not taken from the constant, so a raised or removed bound fails here too. The same sizes reached
// by a file that grew after it was opened are held to the bound by what is read.
// A line break every megabyte keeps each line of the holes short, so the reader never holds a long one.
constexpr int64_t kMib128 = 134217728;

struct SizeCase {
    const char* name;
    int64_t size;
    std::string message;
    // The file was small when it was opened and has grown to its size since: only what is read can tell.
    bool grewAfterOpen = false;
};

class MacroFileSize : public ::testing::TestWithParam<SizeCase> {
protected:
    void SetUp() override { ResetEngineStateForTests(); }
    TempDir dir_;
};

TEST_P(MacroFileSize, IsReadUpToTheBound) {
    const SizeCase& c = GetParam();
    const std::string lastLine = "3,2,0,0,0,66,1,0";  // the file's last bytes, without a line break
    const std::string path = dir_.path + "/size.bwcmacro";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string head = "Big\n" + kEvent;
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    for (int64_t at = 1 << 20; at < std::min<int64_t>(c.size, kMib128 + 1) - 64; at += 1 << 20) {
        ASSERT_EQ(::pwrite(fd, "\n", 1, at), 1);
    }
    const int64_t tail = c.size - static_cast<int64_t>(lastLine.size()) - 1;
    ASSERT_EQ(::pwrite(fd, ("\n" + lastLine).data(), lastLine.size() + 1, tail), static_cast<ssize_t>(lastLine.size() + 1));
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, c.size);

    MacroProfile p{"before", "", {}};
    if (c.grewAfterOpen) {
        const int readFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(readFd, 0);
        EXPECT_EQ(ParseOpenMacroFile(readFd, static_cast<int64_t>(head.size()), p), c.message);
        ::close(readFd);
    } else {
        EXPECT_EQ(ParseMacroFile(path, p), c.message);
    }
    if (c.message.empty()) {
        EXPECT_EQ(p.name, "Big");
        EXPECT_EQ(Lines(p.events), kEventLine + lastLine + "\n");
    } else {
        EXPECT_EQ(p.name, "before");
    }
}

INSTANTIATE_TEST_SUITE_P(Edge, MacroFileSize,
                         ::testing::Values(SizeCase{"ExactlyTheBoundIsRead", kMib128, ""},
                                           SizeCase{"OneByteOverIsRefused", kMib128 + 1, kMacroTooLarge},
                                           SizeCase{"ATebibyteIsRefusedUnread", int64_t{1} << 40, kMacroTooLarge},
                                           SizeCase{"GrownToExactlyTheBoundIsRead", kMib128, "", true},
                                           SizeCase{"GrownOneByteOverIsRefused", kMib128 + 1, kMacroTooLarge, true},
                                           SizeCase{"GrownToATebibyteIsRefused", int64_t{1} << 40, kMacroTooLarge,
                                                    true}),
                         CaseName());

// A name line of two megabytes of stray bytes once stood whole in every status document: it comes out as 80
// characters of valid UTF-8, each stray byte one U+FFFD.
TEST_F(HostileMacroFile, NameOfStrayBytesIsCutToEightyValidCharacters) {
    const std::string kFFFD = "\xEF\xBF\xBD";
    for (const std::string& first : {std::string(), std::string("A")}) {
        const std::string path =
            dir_.Write("stray.bwcmacro", first + std::string(2 * 1024 * 1024, '\x80') + "\n" + kEvent);
        ASSERT_EQ(ParseMacroFile(path, profile_), "");
        std::string want = first;
        while (want.size() < first.size() + 3 * (kMaxProfileNameChars - first.size())) want += kFFFD;
        EXPECT_EQ(profile_.name, want) << "first '" << first << "', " << profile_.name.size() << " bytes";
        EXPECT_EQ(webview::valid_utf8(profile_.name), profile_.name);
        EXPECT_EQ(Lines(profile_.events), kEventLine);
    }
}

TEST_F(HostileMacroFile, LinesAcrossReadChunksStayWhole) {
    // Event lines longer than one read of the file, and a line break right at a chunk's edge.
    std::string content = "Chunks\n";
    content += std::string(65536 - content.size() - kEvent.size(), ' ') + kEvent;  // ends at byte 65536
    content += "3,2," + std::string(100000, '0') + "7,0,0,66,1,0\n";
    EXPECT_EQ(ParseMacroFile(dir_.Write("chunks.bwcmacro", content), profile_), "");
    EXPECT_EQ(Lines(profile_.events), kEventLine + std::string("3,2,7,0,0,66,1,0\n"));
}

TEST_F(HostileMacroFile, ProgressGoesUpToTheWholeFileAndAFalseAnswerStopsTheRead) {
    std::string content = "Steps\n";
    while (content.size() < (size_t{5} << 20)) content += kEvent;
    const std::string path = dir_.Write("steps.bwcmacro", content);
    std::vector<double> heard;
    ASSERT_EQ(ParseMacroFile(path, profile_, [&heard](double f) {
                  heard.push_back(f);
                  return true;
              }),
              "");
    ASSERT_GE(heard.size(), 5u);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(heard.back(), 1.0);
    MacroProfile stopped{"before", "", {}};
    size_t calls = 0;
    EXPECT_EQ(ParseMacroFile(path, stopped, [&calls](double) { return ++calls < 2; }), kMacroReadStopped);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(stopped.name, "before");
    EXPECT_TRUE(stopped.events.empty());
}

// A stranger's file may pack its cost into a few lines: no stretch of the read between two calls of the progress
// may be deaf to a cancel, judged in the thread's CPU time so that a busy machine does not make it fail.
struct ReadGapCase {
    const char* name;
    std::string (*content)();
};

std::string OrdinaryLines() {
    std::string content = "Lines\n";
    while (content.size() < (size_t{16} << 20)) content += kEvent;
    return content;
}

std::string SettingsLineOfMillionsOfFields() {
    std::string content = "Settings\nSETTINGS:";
    while (content.size() < (size_t{8} << 20)) content += "1,";
    return content + "\n" + kEvent;
}

std::string NameLineOfMegabytes() { return std::string(size_t{32} << 20, 'N') + "\n" + kEvent; }

class ReadGaps : public HostileMacroFile, public ::testing::WithParamInterface<ReadGapCase> {};

TEST_P(ReadGaps, NoStretchOfTheReadIsDeafToTheProgress) {
    const std::string path = dir_.Write("gaps.bwcmacro", GetParam().content());
    size_t calls = 0;
    const double longest = testsupport::CalmestLongest([&] {
        testsupport::CpuStretches stretches;
        EXPECT_EQ(ParseMacroFile(path, profile_, [&stretches](double) {
                      stretches.Call();
                      return true;
                  }),
                  "");
        calls = stretches.Calls();
        return stretches.Gaps();
    });
    EXPECT_GT(calls, 50u);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(longest, testsupport::kNeverDeafMs) << "ms of CPU without a question, over " << calls << " questions";
#else
    (void)longest;
#endif
}
INSTANTIATE_TEST_SUITE_P(Files, ReadGaps,
                         ::testing::Values(ReadGapCase{"OrdinaryLines", OrdinaryLines},
                                           ReadGapCase{"SettingsLineOfMillionsOfFields", SettingsLineOfMillionsOfFields},
                                           ReadGapCase{"NameLineOfMegabytes", NameLineOfMegabytes}),
                         CaseName());

#if !defined(__SANITIZE_ADDRESS__)
struct LineLengthCase {
    const char* name;
    std::string line;
};

class ReadMemory : public HostileMacroFile, public ::testing::WithParamInterface<LineLengthCase> {};

TEST_P(ReadMemory, TheListIsNeverCopiedWhileItGrows) {
    // The event list never exists twice while it grows: what the read adds to the peak of resident memory stays
    // near what the events themselves take, whatever the length of the lines.
    std::string content = "Lines\n";
    while (content.size() < (size_t{32} << 20)) content += GetParam().line;
    const std::string path = dir_.Write("lines.bwcmacro", content);
    std::string().swap(content);
    // The events' size when the read succeeded, -1 when it failed.
    const testsupport::ChildPeak peak = testsupport::PeakAddedInChild(
        [] {},
        [&path] {
            MacroProfile read;
            const bool ok = ParseMacroFile(path, read).empty();
            return ok ? static_cast<long>(read.events.size() * sizeof(UnifiedEvent) / 1024) : -1L;
        });
    ASSERT_TRUE(peak.ran);
    const long addedKb = peak.addedKb, eventsKb = peak.result;
    EXPECT_GT(eventsKb, 64 * 1024);
    EXPECT_LE(addedKb, eventsKb * 5 / 4 + 8 * 1024) << "events " << eventsKb << " KiB";
}
INSTANTIATE_TEST_SUITE_P(Lines, ReadMemory,
                         ::testing::Values(LineLengthCase{"Shortest", "3,0,0,0,0,65,1\n"},
                                           LineLengthCase{"ShorterThanARecordingsUsual", "3,0.00001,0,0,0,65,1,0\n"},
                                           LineLengthCase{"ARecordingsUsual", "0,12.5,1024,768,0,0,0,0\n"}),
                         CaseName());
#endif

class WriteMacro : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineStateForTests(); }
    TempDir dir_;
};

UnifiedEvent Ev(int32_t type, double t, int64_t x, int64_t y, uint64_t flags, int32_t vk, bool down, int32_t wheel) {
    return UnifiedEvent{type, t, x, y, flags, vk, down, wheel};
}

TEST_F(WriteMacro, WritesNameLiveSettingsAndEvents) {
    autoClickIntervalMs = 250;
    const MacroProfile p{"Name, with comma", "9,9,9", {Ev(0, 0.1, -5, 7, 0, 0, false, 0),
                                                      Ev(3, 1234567.891, 0, 0, 0, 65, true, 0),
                                                      Ev(4, 12.3456789, 0, 0, 0, 0, false, -120)}};
    const std::string path = dir_.path + "/out.bwcmacro";
    ASSERT_TRUE(WriteMacroFile(path, p));
    // The live settings line, not the profile's stored one.
    EXPECT_EQ(ReadAll(path), "Name, with comma\nSETTINGS:" + SerializeSettings() +
                                 "\n0,0.1,-5,7,0,0,0,0\n3,1.23457e+06,0,0,0,65,1,0\n4,12.3457,0,0,0,0,0,-120\n");
    EXPECT_NE(SerializeSettings().find(",250,"), std::string::npos);
}

TEST_F(WriteMacro, ReadsBackToTheSameEventsAtSixDigits) {
    MacroProfile p{"Round", "", {}};
    for (int i = 0; i < 300; ++i) {
        p.events.push_back(Ev(i % 6, i * 0.25, i * 3 - 400, -i, static_cast<uint64_t>(i) << 40, i % 256, i % 2 == 0,
                              (i % 5) * 120 - 240));
    }
    const std::string path = dir_.path + "/round.bwcmacro";
    ASSERT_TRUE(WriteMacroFile(path, p));
    MacroProfile back;
    ASSERT_EQ(ParseMacroFile(path, back), "");
    EXPECT_EQ(back.name, "Round");
    EXPECT_EQ(back.settings, SerializeProfileSettings());
    EXPECT_EQ(back.events, p.events);
}

TEST_F(WriteMacro, UnwritablePathIsAFailure) {
    EXPECT_FALSE(WriteMacroFile(dir_.path + "/no/such/folder/m.bwcmacro", MacroProfile{"x", "", {}}));
}

// An export that the kernel cuts short (the file-size limit fails the write itself, as a full disk does) leaves the
// macro file that was there whole, with no half-written one beside it or in its place, and says why.
TEST_F(WriteMacro, AnExportCutShortLeavesTheOldFileWhole) {
    const std::string path = dir_.path + "/Backup.bwcmacro";
    MacroProfile small{"Backup", "", {}};
    for (int i = 0; i < 10; ++i) small.events.push_back(Ev(3, i, 0, 0, 0, 65, i % 2 == 0, 0));
    ASSERT_TRUE(WriteMacroFile(path, small));
    const std::string before = ReadAll(path);
    MacroProfile large{"Large", "", {}};
    for (int i = 0; i < 3000; ++i) large.events.push_back(Ev(0, i * 0.01, i, i, 0, 0, false, 0));
    FileWriteResult written;
    {
        FileSizeLimit limit(8192);
        written = WriteMacroFile(path, large);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadAll(path), before);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Backup.bwcmacro"});
    EXPECT_EQ(MacroExportFailureText(path, written),
              "Couldn't save \"Backup.bwcmacro\": the file is too large for that disk. The file that was there is "
              "unchanged. Choose another place and export again.");
}

// What the person reads of an export that did not happen, by what stood in the way.
struct ExportTextCase {
    const char* name;
    FileWriteResult result;
    const char* expected;
};

FileWriteResult Failed(int error, bool hadOldFile, bool readOnlyFile = false, std::string keptCopy = "") {
    FileWriteResult r;
    r.error = error;
    r.hadOldFile = hadOldFile;
    r.readOnlyFile = readOnlyFile;
    r.keptCopy = std::move(keptCopy);
    return r;
}

class ExportText : public ::testing::TestWithParam<ExportTextCase> {};

TEST_P(ExportText, NamesTheCauseAndWhatToDo) {
    EXPECT_EQ(MacroExportFailureText("/home/p/Macros/Backup.bwcmacro", GetParam().result), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportText,
    ::testing::Values(
        ExportTextCase{"ReadOnlyFileIsToldNotReplaced", Failed(EACCES, true, true),
                       "Couldn't save \"Backup.bwcmacro\": the file there is read-only. The file that was there is "
                       "unchanged. Choose another name, or make that file writable, and export again."},
        ExportTextCase{"AMountedFileInWords", Failed(EBUSY, true),
                       "Couldn't save \"Backup.bwcmacro\": the system holds that file in place (something is mounted "
                       "on it). The file that was there is unchanged. Choose another place and export again."},
        ExportTextCase{"AKeptCopyIsNamed", Failed(ENOSPC, true, false, "/home/p/Macros/Backup.bwcmacro.bwcold-Ab12Cd"),
                       "Couldn't save \"Backup.bwcmacro\": the disk is full. Its old content could not be put back, "
                       "but is kept whole in \"Backup.bwcmacro.bwcold-Ab12Cd\" beside it. Make room on that disk, or "
                       "choose another place, and export again."}),
    CaseName());

// What stands at the path the person chose for an export. The person's own file: a link there is followed and
// stays a link, a file replaced keeps its mode, a new one gets the person's default mode, and anything but a plain
// file (a FIFO, a folder) is refused untouched, so that an export never hangs on a FIFO nor swaps a folder or a
// device for a macro. The umask is 027 during the export.
struct ExportPathCase {
    const char* name;
    // Makes what stands at `path` in `folder` beforehand.
    std::function<void(const std::string& folder, const std::string& path)> make;
    bool ok;
    mode_t wantMode;  // of the file the export wrote (through the link); 0 for a refusal
};

class ExportPath : public WriteMacro, public ::testing::WithParamInterface<ExportPathCase> {};

TEST_P(ExportPath, TheMacroLandsInThePersonsFileOrNothingChanges) {
    const ExportPathCase& c = GetParam();
    const std::string path = dir_.path + "/Chosen.bwcmacro";
    c.make(dir_.path, path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), c.name == std::string("nothing_there") ? -1 : 0);
    const mode_t umaskBefore = ::umask(027);
    const FileWriteResult written = WriteMacroFile(path, MacroProfile{"Chosen", "", {Ev(3, 0, 0, 0, 0, 65, true, 0)}});
    ::umask(umaskBefore);
    EXPECT_EQ(written.ok, c.ok);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    if (!c.ok) {
        EXPECT_TRUE(written.notAFile);
        EXPECT_EQ(after.st_mode, before.st_mode) << "left as it was";
        EXPECT_EQ(after.st_ino, before.st_ino);
        return;
    }
    EXPECT_EQ(S_ISLNK(after.st_mode), S_ISLNK(before.st_mode)) << "a link stays a link";
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, c.wantMode);
    EXPECT_EQ(ReadAll(path).rfind("Chosen\nSETTINGS:", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExportPath,
    ::testing::Values(
        ExportPathCase{"nothing_there", [](const std::string&, const std::string&) {}, true, 0640},
        ExportPathCase{"a_file_keeps_its_mode",
                       [](const std::string&, const std::string& path) {
                           std::ofstream(path) << "old";
                           ::chmod(path.c_str(), 0604);
                       },
                       true, 0604},
        ExportPathCase{"a_link_is_followed_and_stays",
                       [](const std::string& folder, const std::string& path) {
                           std::filesystem::create_directory(folder + "/backups");
                           std::ofstream(folder + "/backups/Real.bwcmacro") << "old";
                           ::chmod((folder + "/backups/Real.bwcmacro").c_str(), 0644);
                           std::filesystem::create_symlink("backups/Real.bwcmacro", path);
                       },
                       true, 0644},
        ExportPathCase{"a_fifo_is_refused",
                       [](const std::string&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                       false, 0},
        ExportPathCase{"a_folder_is_refused",
                       [](const std::string&, const std::string& path) { std::filesystem::create_directory(path); },
                       false, 0}),
    CaseName());

struct DedupeCase {
    const char* name;
    std::vector<std::string> taken;
    std::string wanted;
    std::string expected;
};

class Dedupe : public ::testing::TestWithParam<DedupeCase> {};

TEST_P(Dedupe, GivesAFreeName) {
    std::vector<MacroProfile> list;
    for (const std::string& n : GetParam().taken) list.push_back(MacroProfile{n, "", {}});
    EXPECT_EQ(DedupeProfileName(list, GetParam().wanted), GetParam().expected);
}

std::vector<std::string> AllNumbered(const std::string& base) {
    std::vector<std::string> out{base};
    for (int n = 2; n <= 999; ++n) out.push_back(base + " (" + std::to_string(n) + ")");
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Names, Dedupe,
    ::testing::Values(DedupeCase{"FreeNameStays", {"Other"}, "Macro", "Macro"},
                      DedupeCase{"NextFreeNumber", {"Macro", "Macro (2)"}, "Macro", "Macro (3)"},
                      DedupeCase{"LetterCaseCounts", {"Macro", "Macro (2)"}, "macro", "macro"},
                      DedupeCase{"ImportedSuffixFirst", {"Demo (Imported)"}, "Demo (Imported)", "Demo (Imported) (2)"},
                      DedupeCase{"AllTakenKeepsTheName", AllNumbered("M"), "M", "M"}),
    CaseName());

}  // namespace
