/*
 * Checks the files the engine shares with its panels through the data directory: where they lie,
 * how the theme, tracker status, panel settings and macro events read back with their defaults and
 * filters, and that each save swaps in a new file by rename. The fixture flushes any pending
 * macro-events write, resets engine state and deletes the four files before each test, so every
 * case starts from missing files and no panels shown. The durability test runs this same binary
 * again under strace, with an environment variable that lets the otherwise skipped child test make
 * one durable write, then checks the order of sync and rename calls in the trace. The
 * events-refresh tests drive the writer through its panel-presence, change-detection and
 * rate-limit rules, and tell a new write from none by the file's inode number.
 */
#include "shell/shared_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "platform/linux/os_platform.h"
#include "support/case_name.h"
#include "support/engine_reset.h"

namespace {

// The parameters come in the order the cases below read most easily, while the aggregate puts
// flags before vk, so the braces reorder them. Left at their defaults, the position, key, wheel
// and flags are all zero.
UnifiedEvent Ev(int32_t type, double time, int64_t x = 0, int64_t y = 0, int32_t vk = 0, bool down = false,
                int32_t wheel = 0, uint64_t flags = 0) {
    return UnifiedEvent{type, time, x, y, flags, vk, down, wheel};
}

// Replaces the current profile's whole event list under profileMutex, the same lock the refresh
// tests take before they edit profiles[0] directly.
void SetEvents(std::vector<UnifiedEvent> events) {
    std::lock_guard<std::mutex> lock(profileMutex);
    profiles[static_cast<size_t>(currentProfileIdx)].events = std::move(events);
}

class SharedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        FlushMacroEventsFile();  // a write an earlier test asked for lands before the files are removed
        // Resets the engine before deleting the files, so nothing reset here can write a file back
        // in their place.
        ResetEngineStateForTests();
        // With these four files gone, every Load call in a test sees a missing file unless that
        // test writes one first.
        for (auto& p : {GetThemeFilePath(), GetTrackerStatusFilePath(), GetMacroEventsFilePath(),
                        GetPanelSettingsFilePath()}) {
            ::unlink(p.c_str());
        }
        // Starts each test with no panels shown, so the first refresh with true in a test counts
        // as panels appearing.
        RefreshMacroEventsFileForPanels(false);
    }
    void TearDown() override { ResetEngineStateForTests(); }
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any Load reads the file.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Returns 0 when stat fails, for example when the file is missing. The events tests read 0 as
    // "nothing written".
    static ino_t Inode(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

// The write that the durability test below watches, in a process of its own.
TEST(SharedFilesChild, WriteOnce) {
    // In a plain run this test skips. Only the durability test sets the variable, and its value is
    // the path the child writes to.
    if (!std::getenv("BWC_SHARED_FILES_CHILD")) GTEST_SKIP() << "runs only under the durability test";
    ASSERT_TRUE(WriteFileAtomically(std::getenv("BWC_SHARED_FILES_CHILD"), "durable\n", /*durable=*/true));
}

// A shared file replaced by rename must be on the disk before the rename, or a crash just after it can leave
// an empty file under the name. The system calls are watched with strace.
TEST(SharedFilesDurability, FlushedBeforeTheRename) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    // mkdtemp replaces the trailing X characters in place, so dir holds the created folder's path
    // from here on.
    char dir[] = "/tmp/bwc-durable-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string target = std::string(dir) + "/appsettings.txt";
    const std::string log = std::string(dir) + "/trace";
    // -f follows child processes and threads, and -qq drops strace's own messages. Only sync and
    // rename calls go to the trace file. /proc/<pid>/exe names the binary this process runs,
    // filtered down to the child test.
    const std::string cmd = "BWC_SHARED_FILES_CHILD='" + target + "' /usr/bin/strace -f -qq -e trace=fsync,fdatasync,"
                            "rename,renameat,renameat2 -o '" + log + "' /proc/" + std::to_string(::getpid()) +
                            "/exe --gtest_filter=SharedFilesChild.WriteOnce >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(log);
    std::vector<std::string> calls;  // "fsync" and "rename" in the order made
    for (std::string line; std::getline(in, line);) {
        // A rename line counts only if it names the target file, so renames of other files made
        // during the child run are ignored. Every fsync or fdatasync counts, whatever descriptor
        // it names.
        if (line.find("rename") != std::string::npos && line.find("appsettings.txt") != std::string::npos)
            calls.emplace_back("rename");
        else if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
            calls.emplace_back("fsync");
    }
    // The folder is removed before the status assertion, so a failed child run still cleans up.
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    ASSERT_EQ(status, 0);
    // The data before the rename, and the folder after it, so that the rename too survives a power loss.
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync", "rename", "fsync"}));
}

TEST_F(SharedFiles, PathsLieInTheDataDirectory) {
    EXPECT_EQ(GetAppSettingsFilePath(), OsDataDir() + "/appsettings.txt");
    EXPECT_EQ(GetMacroEventsFilePath(), OsDataDir() + "/macroevents.txt");
    const std::string themes = GetThemesDirPath();
    struct stat st {};
    ASSERT_EQ(stat(themes.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Masking with 0777 drops the file-type bits, so 0700 means only the owner may read, write or
    // enter the themes folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

struct ThemeCase {
    const char* name;
    const char* file;  // nullptr: no file
    const char* expected;
};

// Each case gets a fresh fixture, so a case whose file is nullptr reads with no theme file at all.
class ThemeFile : public SharedFiles, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(ThemeFile, Reads) {
    if (GetParam().file) Write(GetThemeFilePath(), GetParam().file);
    EXPECT_EQ(LoadThemeFromFile(), GetParam().expected);
}

// Only the first line of the file is read. A name is used only if it passes the filter: an empty
// first line, quotes and semicolons, a path with slashes, or a name longer than the limit all fall
// back to the default name. Spaces, parentheses, dots, underscores and hyphens are kept.
INSTANTIATE_TEST_SUITE_P(Cases, ThemeFile,
                         ::testing::Values(ThemeCase{"missing", nullptr, "brindlewoxcast"},
                                           ThemeCase{"empty_first_line", "\ndark", "brindlewoxcast"},
                                           ThemeCase{"more_lines", "dark\nlight\n", "dark"},
                                           ThemeCase{"spaces_and_parens", "My Theme (v1.2)_x-y", "My Theme (v1.2)_x-y"},
                                           ThemeCase{"script_injection", "x');alert(1)//", "brindlewoxcast"},
                                           ThemeCase{"path", "../../etc", "brindlewoxcast"},
                                           ThemeCase{"too_long", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                                     "brindlewoxcast"}),
                         CaseName());

TEST_F(SharedFiles, StatusAndEventsDefaults) {
    // With no file, the idle status text comes back. Its length is pinned so that any edit to that
    // text shows up here.
    EXPECT_EQ(LoadTrackerStatusFromFile(), kIdleStatusJson);
    EXPECT_EQ(std::string(kIdleStatusJson).size(), 217u);
    // An empty first line makes the file count as empty, even though a JSON object follows on the
    // next line.
    Write(GetTrackerStatusFilePath(), "\n{\"state\":\"Recording\"}");
    EXPECT_EQ(LoadTrackerStatusFromFile(), kIdleStatusJson);
    SaveTrackerStatusToFile("{\"state\":\"Playing\"}");
    EXPECT_EQ(LoadTrackerStatusFromFile(), "{\"state\":\"Playing\"}");

    // The defaults are an empty JSON array for events and an empty object for panel settings.
    EXPECT_EQ(LoadMacroEventsFromFile(), "[]");
    EXPECT_EQ(LoadPanelSettingsFromFile(), "{}");
    // The trailing blank lines do not come back, so the stored text reads back as the object
    // alone.
    SavePanelSettingsToFile("{\"sh\":1}\n\n");
    EXPECT_EQ(LoadPanelSettingsFromFile(), "{\"sh\":1}");
}

TEST_F(SharedFiles, WritesReplaceTheFileWhole) {
    SaveThemeToFile("dark");
    const ino_t first = Inode(GetThemeFilePath());
    SaveThemeToFile("light");
    EXPECT_NE(Inode(GetThemeFilePath()), first);  // a new file renamed into place, never rewritten in place
    EXPECT_EQ(LoadThemeFromFile(), "light");
    // After the two saves, no entry in the data directory may have ".txt." in its name, so a save
    // leaves only the final file behind.
    DIR* d = opendir(OsDataDir().c_str());
    while (dirent* e = readdir(d)) EXPECT_EQ(std::string(e->d_name).find(".txt."), std::string::npos) << e->d_name;
    closedir(d);
}

struct DescCase {
    const char* name;
    UnifiedEvent event;
    const char* expected;
};

class EventsDocument : public SharedFiles, public ::testing::WithParamInterface<DescCase> {};

// Each case holds a one-event list and compares the exact JSON text, including the id taken from
// the list position and the time printed with six decimals.
TEST_P(EventsDocument, Describes) {
    SetEvents({GetParam().event});
    EXPECT_EQ(BuildMacroEventsJson(), GetParam().expected);
}

// Types: 3 is a key with its VK and DOWN or UP, 0 an absolute move, 1 a relative move, 2 a click
// (flags are not printed), 4 a scroll and 5 a toggle, where vk 1 or 2 picks the feature and down
// gives ON or OFF. An unknown type gets an empty desc. With six decimals, 0.0000004 prints as
// 0.000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventsDocument,
    ::testing::Values(
        DescCase{"key_down", Ev(3, 1.5, 0, 0, 65, true), R"j([{"id":0,"time":1.500000,"desc":"Keyboard VK: 65 (DOWN)"}])j"},
        DescCase{"key_up", Ev(3, 0, 0, 0, -3, false), R"j([{"id":0,"time":0.000000,"desc":"Keyboard VK: -3 (UP)"}])j"},
        DescCase{"move_to", Ev(0, 2.25, -5, 10), R"j([{"id":0,"time":2.250000,"desc":"Abs Move to X:-5 Y:10"}])j"},
        DescCase{"move_by", Ev(1, 0.0000004, 3, -4), R"j([{"id":0,"time":0.000000,"desc":"Rel Move dX:3 dY:-4"}])j"},
        DescCase{"click", Ev(2, 3, 7, 8, 0, false, 0, 2), R"j([{"id":0,"time":3.000000,"desc":"Mouse Click at X:7 Y:8"}])j"},
        DescCase{"scroll", Ev(4, 1, 0, 0, 0, false, -240), R"j([{"id":0,"time":1.000000,"desc":"Mouse Scroll Delta: -240"}])j"},
        DescCase{"autoclicker_on", Ev(5, 1, 0, 0, 1, true), R"j([{"id":0,"time":1.000000,"desc":"Autoclicker ON"}])j"},
        DescCase{"key_spammer_off", Ev(5, 1, 0, 0, 2, false), R"j([{"id":0,"time":1.000000,"desc":"Key Spammer OFF"}])j"},
        DescCase{"unknown_type", Ev(9, 1), R"j([{"id":0,"time":1.000000,"desc":""}])j"}),
    CaseName());

TEST_F(SharedFiles, EventsDocumentIsValidJsonForAWholeList) {
    // An empty event list gives an empty array, with no stray separator.
    EXPECT_EQ(BuildMacroEventsJson(), "[]");
    std::vector<UnifiedEvent> events;
    // Types 0 to 5 repeat, so every described kind appears many times. Event 99 has time 99 *
    // 0.125 = 12.375, which the check below reads back exactly.
    for (int i = 0; i < 100; ++i) events.push_back(Ev(i % 6, i * 0.125, i, -i, 65, i % 2 == 0, 120));
    SetEvents(events);
    // nlohmann::json::parse throws on malformed text, so a bad separator or bad escaping anywhere
    // in the 100 entries fails the test here.
    auto doc = nlohmann::json::parse(BuildMacroEventsJson());
    ASSERT_EQ(doc.size(), 100u);
    EXPECT_EQ(doc[99]["id"], 99);
    EXPECT_DOUBLE_EQ(doc[99]["time"].get<double>(), 12.375);
}

class EventsRefresh : public SharedFiles {
protected:
    ino_t EventsInode() {
        // Writes can wait to be made, so the pending one is flushed before the inode is read. An
        // inode of 0 means the file does not exist.
        FlushMacroEventsFile();
        return Inode(GetMacroEventsFilePath());
    }
    // Makes the 2 s rewrite limit pass without waiting, by writing the first version earlier in the test.
};

TEST_F(EventsRefresh, WritesAtOnceWhenPanelsAppearAndOnlyOnChangesAfter) {
    SetEvents({Ev(3, 1, 0, 0, 65, true)});
    RefreshMacroEventsFileForPanels(false);
    EXPECT_EQ(EventsInode(), 0u);  // no panel: nothing written

    // Panels appearing cause a write at once, with no wait for the rate limit.
    RefreshMacroEventsFileForPanels(true);
    const ino_t first = EventsInode();
    ASSERT_NE(first, 0u);
    RefreshMacroEventsFileForPanels(true);
    EXPECT_EQ(EventsInode(), first);  // unchanged

    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].events.Edit()[0].flags = 0x55;  // not part of the signature
    }
    RefreshMacroEventsFileForPanels(true);
    // The file keeps its inode, so this refresh wrote nothing for a change outside the signature.
    EXPECT_EQ(EventsInode(), first);

    RefreshMacroEventsFileForPanels(false);  // panels gone, then back: written again even if unchanged
    RefreshMacroEventsFileForPanels(true);
    EXPECT_NE(EventsInode(), first);
}

TEST_F(EventsRefresh, ChangesAreRateLimitedAndSampled) {
    std::vector<UnifiedEvent> events;
    // Builds 1000 absolute moves, each with its own time and coordinates.
    for (int i = 0; i < 1000; ++i) events.push_back(Ev(0, i, i, i));
    SetEvents(events);
    RefreshMacroEventsFileForPanels(true);
    const ino_t first = EventsInode();

    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].events.push_back(Ev(0, 1000, 1, 1));  // count changes
    }
    RefreshMacroEventsFileForPanels(true);
    EXPECT_EQ(EventsInode(), first);  // within 2 s of the last write

    // 2.1 s is past the 2 s limit, so this refresh writes the count change that the last refresh
    // held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    RefreshMacroEventsFileForPanels(true);
    const ino_t second = EventsInode();
    EXPECT_NE(second, first);

    // 1001 events: samples at k * 1000 / 63; index 1 lies between the first two samples.
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        // 1000 / 63 is about 15.9, so the samples fall at index 0 and near 15.9. Index 1 is never
        // sampled, and its new x leaves the signature unchanged.
        profiles[0].events.Edit()[1].x = 999999;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    RefreshMacroEventsFileForPanels(true);
    // The inode is the same as after the second write, so the edit went unseen even after the
    // limit had passed.
    EXPECT_EQ(EventsInode(), second);
    // The file still holds the whole 1001-event list from the second write, not just the sampled
    // entries.
    auto doc = nlohmann::json::parse(LoadMacroEventsFromFile());
    EXPECT_EQ(doc.size(), 1001u);
}

}  // namespace
