#include "engine/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/temp_root.h"
#include "support/case_name.h"
#include "support/file_size_limit.h"

namespace {

void Put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The names in a folder, sorted and joined with blanks: nothing but what the case expects, no temporary.
std::string NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// One replacement of "f" in a fresh folder, with the person's-file rules or the program's own.
struct ReplaceCase {
    const char* name;
    bool personsFile;
    std::function<void(const std::string& dir)> before;  // what the folder holds first
    bool ok;
    int error;
    bool hadOldFile;
    bool notAFile;
    std::string file;     // whose content and mode are looked at afterwards ("" for none)
    std::string content;  // what it holds afterwards
    mode_t mode;          // its mode afterwards (0: not looked at)
    const char* names;    // the folder afterwards, space-separated: nothing else, no temporary
};

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace, WritesWholeOrLeavesWhatWasThere) {
    const ReplaceCase& c = GetParam();
    TempRoot dir;
    const mode_t umask = ::umask(022);
    c.before(dir.path);
    FileWriteOptions options;
    options.personsFile = c.personsFile;
    const FileWriteResult r = ReplaceFileText(dir.path + "/f", "new\n", options);
    ::umask(umask);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.hadOldFile, c.hadOldFile);
    EXPECT_EQ(r.notAFile, c.notAFile);
    if (!c.file.empty()) {
        EXPECT_EQ(ReadFile(dir.path + "/" + c.file), c.content);
        if (c.mode != 0) {
            EXPECT_EQ(ModeOf(dir.path + "/" + c.file), c.mode);
        }
    }
    EXPECT_EQ(NamesIn(dir.path), c.names);
}

const auto kEmpty = [](const std::string&) {};
const auto kOldFile = [](const std::string& dir) { Put(dir + "/f", "old\n", 0640); };
const auto kLinkToTarget = [](const std::string& dir) {
    Put(dir + "/target", "old\n", 0604);
    ASSERT_EQ(::symlink("target", (dir + "/f").c_str()), 0);
};
const auto kLinkToNothing = [](const std::string& dir) { ASSERT_EQ(::symlink("made", (dir + "/f").c_str()), 0); };
const auto kLinksInACircle = [](const std::string& dir) {
    ASSERT_EQ(::symlink("g", (dir + "/f").c_str()), 0);
    ASSERT_EQ(::symlink("f", (dir + "/g").c_str()), 0);
};
const auto kFolder = [](const std::string& dir) { ASSERT_EQ(::mkdir((dir + "/f").c_str(), 0700), 0); };
const auto kFifo = [](const std::string& dir) { ASSERT_EQ(::mkfifo((dir + "/f").c_str(), 0600), 0); };
const auto kLinkIntoAMissingFolder = [](const std::string& dir) {
    ASSERT_EQ(::symlink("gone/f", (dir + "/f").c_str()), 0);
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Replace,
    ::testing::Values(
        // A person's new file gets their default mode; the program's own files are private.
        ReplaceCase{"PersonsNewFileTakesTheUmask", true, kEmpty, true, 0, false, false, "f", "new\n", 0644, "f"},
        ReplaceCase{"ProgramsNewFileIsPrivate", false, kEmpty, true, 0, false, false, "f", "new\n", 0600, "f"},
        ReplaceCase{"PersonsReplacedFileKeepsItsMode", true, kOldFile, true, 0, true, false, "f", "new\n", 0640, "f"},
        // A link the person chose is kept, and the file it names gets the text; the program's own path is replaced.
        ReplaceCase{"PersonsLinkIsFollowed", true, kLinkToTarget, true, 0, true, false, "target", "new\n", 0604,
                    "f target"},
        ReplaceCase{"ProgramsLinkIsReplaced", false, kLinkToTarget, true, 0, true, false, "target", "old\n", 0604,
                    "f target"},
        ReplaceCase{"LinkToNothingMakesItsFile", true, kLinkToNothing, true, 0, false, false, "made", "new\n", 0644,
                    "f made"},
        ReplaceCase{"LinksInACircleAreRefused", true, kLinksInACircle, false, ELOOP, false, false, "", "", 0, "f g"},
        // Nothing but a regular file is written over, and nothing waits on a FIFO.
        ReplaceCase{"AFolderIsNoFile", true, kFolder, false, EISDIR, true, true, "", "", 0, "f"},
        ReplaceCase{"AFifoIsNoFile", true, kFifo, false, EINVAL, true, true, "", "", 0, "f"},
        ReplaceCase{"AMissingFolderIsTold", true, kLinkIntoAMissingFolder, false, ENOENT, false, false, "", "", 0,
                    "f"}),
    CaseName());

// A write that the kernel refuses halfway (the file-size limit stands in for a full disk: both fail the write
// itself) leaves the old file as it was and no temporary beside it, and says why.
TEST(ReplaceCutShort, TheOldFileStaysAndNoTemporaryIsLeft) {
    for (const bool personsFile : {true, false}) {
        TempRoot dir;
        Put(dir.path + "/f", "old\n", 0640);
        FileWriteOptions options;
        options.personsFile = personsFile;
        options.durable = true;
        FileWriteResult r;
        {
            FileSizeLimit limit(4096);
            r = ReplaceFileText(dir.path + "/f", std::string(64 * 1024, 'x'), options);
        }
        EXPECT_FALSE(r.ok) << personsFile;
        EXPECT_EQ(r.error, EFBIG) << personsFile;
        EXPECT_TRUE(r.hadOldFile) << personsFile;
        EXPECT_EQ(ReadFile(dir.path + "/f"), "old\n") << personsFile;
        EXPECT_EQ(ModeOf(dir.path + "/f"), 0640u) << personsFile;
        EXPECT_EQ(NamesIn(dir.path), "f") << personsFile;
    }
}

// A file of another user that root replaces (an export into a shared folder) stays that user's.
TEST(ReplaceAsRoot, APersonsFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    TempRoot dir;
    Put(dir.path + "/f", "old\n", 0640);
    ASSERT_EQ(::chown((dir.path + "/f").c_str(), 4321, 4322), 0);
    FileWriteOptions options;
    options.personsFile = true;
    ASSERT_TRUE(ReplaceFileText(dir.path + "/f", "new\n", options));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
