#include "engine/session_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "engine/optimizer.h"
#include "engine/recorder.h"
#include "engine/settings_lines.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "fakes/fake_os_calls.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/file_size_limit.h"
#include "support/thread_wakeups.h"
#include "support/time_scale.h"

namespace {

const char* const kSettingsLineForLeftovers =
    "SETTINGS:0,0,0,100,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117\nCURRENT:0\nPROFILE:a\n";

UnifiedEvent Ev(int32_t type, double time, int64_t x = 0, int64_t y = 0, uint64_t flags = 0, int32_t vk = 0,
                bool down = false, int32_t wheel = 0) {
    return UnifiedEvent{type, time, x, y, flags, vk, down, wheel};
}

class SessionFile : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineStateForTests();
        fake_os::Reset();
        char tmpl[] = "/tmp/bwc-session-XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/session.dat";
        fake_os::SetSessionPath(path_);
        // The saver remembers the last text it wrote for the whole process: give every test its own text.
        static int32_t unique = 0;
        autoClickFixedX = ++unique;
    }
    void TearDown() override {
        ResetEngineStateForTests();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    ino_t Inode() {
        struct stat st {};
        return stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    std::vector<std::string> DirEntries() {
        std::vector<std::string> out;
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        }
        closedir(d);
        return out;
    }
    // A distinct save text each time: change the settings.
    void Touch() { autoClickIntervalMs = autoClickIntervalMs + 1; }

    std::string dir_;
    std::string path_;
};

TEST_F(SessionFile, RoundTrip) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].settings = "1,2,3,4,0,0,1,10,0,0,0,0,0,0,100,1,10,32,32,0";
        profiles[0].events = {Ev(0, 0, 10, 20), Ev(2, 0.5, 10, 20, 2), Ev(3, 1.25, 0, 0, 0, 65, true),
                              Ev(4, 2, 0, 0, 0, 0, false, -120), Ev(1, 3, -5, 7), Ev(5, 4, 0, 0, 0, 1, true)};
        profiles.push_back(MacroProfile{"Second", "", {Ev(3, 12.345678, 0, 0, 0, 66, false)}});
        currentProfileIdx = 1;
    }
    vkRecord = 80;
    SaveSessionState();
    const std::string saved = Read();
    EXPECT_EQ(saved.substr(0, 9), "SETTINGS:");
    EXPECT_NE(saved.find("\nCURRENT:1\nPROFILE:Default Tracking Profile\nPROFILESETTINGS:1,2,3,4"), std::string::npos);
    EXPECT_NE(saved.find("\nPROFILE:Second\n3,12.345678,0,0,0,66,0,0\n"), std::string::npos) << saved;

    std::vector<MacroProfile> before;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        before = profiles;
    }
    ResetEngineStateForTests();
    ASSERT_TRUE(LoadSessionState());
    EXPECT_EQ(vkRecord.load(), 80);
    std::lock_guard<std::mutex> lock(profileMutex);
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(currentProfileIdx, 1);
    EXPECT_EQ(profiles[0].events, before[0].events);
    EXPECT_EQ(profiles[1].events, before[1].events);  // 12.345678 exactly
    EXPECT_EQ(profiles[0].settings, before[0].settings);
    // The current profile had no settings text: it gets the live profile line of the loaded settings.
    EXPECT_EQ(profiles[1].settings, SerializeProfileSettings());
}

TEST_F(SessionFile, LongRecordingTimesSurviveRestarts) {
    const double t = 3599.123456789;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].events = {Ev(3, t, 0, 0, 0, 65, true)};
    }
    for (int i = 0; i < 3; ++i) {
        Touch();
        SaveSessionState();
        ResetEngineStateForTests();
        ASSERT_TRUE(LoadSessionState());
    }
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(profiles[0].events[0].time, t);
}

TEST_F(SessionFile, UnchangedTextIsWrittenOnce) {
    SaveSessionState();
    const ino_t first = Inode();
    ASSERT_NE(first, 0u);
    SaveSessionState();
    EXPECT_EQ(Inode(), first);
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].name += "x";
    }
    SaveSessionState();
    EXPECT_NE(Inode(), first);
}

// A run that changes nothing has nothing to write, also when the file is one an earlier run wrote: on a full disk
// its exit save then succeeds, and the person is told of no loss.
TEST_F(SessionFile, ARunThatChangesNothingWritesNothing) {
    {
        // A second profile, current: the load fills in the current profile's settings line that the file lacks.
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.push_back(MacroProfile{"Second", "", {Ev(3, 0.5, 0, 0, 0, 65, true)}});
        currentProfileIdx = 1;
    }
    SaveSessionState();
    const std::string earlier = Read();
    Touch();
    SaveSessionState();  // the saver now knows another text than the file below
    Write(earlier);
    ResetEngineStateForTests();
    ASSERT_TRUE(LoadSessionState());
    const ino_t inode = Inode();
    {
        FileSizeLimit full(0);
        EXPECT_TRUE(SaveSessionStateAtExit());
    }
    EXPECT_EQ(SessionSaveError(), 0);
    EXPECT_EQ(Inode(), inode);
    EXPECT_EQ(Read(), earlier);
}

TEST_F(SessionFile, ReplacedAtomicallyWithPrivateMode) {
    Write("SETTINGS:old\n");
    SaveSessionState();
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"session.dat"});  // no temporary left behind
}

TEST_F(SessionFile, FailedWriteIsRetriedEvenWhenUnchanged) {
    fake_os::SetSessionPath(dir_ + "/missing/session.dat");
    SaveSessionState();  // cannot write: the folder does not exist
    ASSERT_EQ(mkdir((dir_ + "/missing").c_str(), 0700), 0);
    SaveSessionState();  // same text, but the last save failed
    std::ifstream in(dir_ + "/missing/session.dat");
    EXPECT_TRUE(in.good());
}

// The failure the page shows while it lasts: the errno of the save that failed, announced when it comes and when it
// goes, and gone with the first save that works or finds nothing left to write (a change undone meanwhile).
// (Also the count of the event lists' announcements below.)
std::atomic<int> g_Announced{0};
void CountAnnouncement() { ++g_Announced; }

TEST_F(SessionFile, AFailingSaveIsKnownUntilNothingIsLeftUnsaved) {
    g_StatusChangedHook.store(CountAnnouncement);
    SaveSessionState();
    ASSERT_EQ(SessionSaveError(), 0);
    const std::string saved = Read();
    const int32_t interval = autoClickIntervalMs;
    g_Announced = 0;
    const struct Step {
        const char* what;
        std::function<void()> act;
        int error;
        int announced;  // in all, since the first step
    } steps[] = {
        {"a change that cannot be written", [this] { Touch(); }, EFBIG, 1},
        {"the same failure again", [] {}, EFBIG, 1},
        {"the change undone", [interval] { autoClickIntervalMs = interval; }, 0, 2},
        {"another change that cannot be written", [this] { Touch(); }, EFBIG, 3},
    };
    for (const Step& step : steps) {
        step.act();
        {
            FileSizeLimit limit(64);
            SaveSessionState();
        }
        EXPECT_EQ(SessionSaveError(), step.error) << step.what;
        EXPECT_EQ(g_Announced.load(), step.announced) << step.what;
        EXPECT_EQ(Read(), saved) << step.what;
    }
    // The exit save is the last try: it says whether the file holds the session as it ends.
    {
        FileSizeLimit limit(64);
        EXPECT_FALSE(SaveSessionStateAtExit());
    }
    EXPECT_TRUE(SaveSessionStateAtExit());
    EXPECT_EQ(SessionSaveError(), 0);
    EXPECT_EQ(g_Announced.load(), 4);
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"session.dat"});
    g_StatusChangedHook.store(nullptr);
}

TEST_F(SessionFile, BusyLockSkipsAutosaveButNotTheExitSave) {
    std::unique_lock<std::mutex> held(profileMutex);
    SaveSessionState();
    EXPECT_EQ(Inode(), 0u);  // skipped

    std::thread releaser([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.unlock();
    });
    SaveSessionStateAtExit();  // waits for the lock
    releaser.join();
    EXPECT_NE(Inode(), 0u);
}

TEST_F(SessionFile, ExitSaveFinishesAnUnfinishedRecording) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        BeginRecordingLocked(false);
        profiles[0].events = {Ev(3, 2.5, 0, 0, 0, 65, true), Ev(3, 3.0, 0, 0, 0, 65, false)};
    }
    ASSERT_TRUE(isRecording.load());
    SaveSessionStateAtExit();
    EXPECT_FALSE(isRecording.load());
    ResetEngineStateForTests();
    ASSERT_TRUE(LoadSessionState());
    std::lock_guard<std::mutex> lock(profileMutex);
    ASSERT_EQ(profiles[0].events.size(), 2u);
    EXPECT_EQ(profiles[0].events[0].time, 0.0);
    EXPECT_EQ(profiles[0].events[1].time, 0.5);
}

TEST_F(SessionFile, NameWithLineBreakCannotForgeLines) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.push_back(MacroProfile{"evil\nPROFILE:forged", "", {Ev(0, 1, 5, 5)}});
    }
    SaveSessionState();
    ResetEngineStateForTests();
    ASSERT_TRUE(LoadSessionState());
    std::lock_guard<std::mutex> lock(profileMutex);
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[1].name, "evil PROFILE:forged");
    EXPECT_EQ(profiles[1].events.size(), 1u);
}

struct LoadCase {
    const char* name;
    std::string file;
    bool loaded;
    std::vector<std::string> names;  // profile names after loading
    int32_t current;
    std::vector<size_t> eventCounts;
};

class SessionLoad : public SessionFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SessionLoad, Cases) {
    const auto& c = GetParam();
    if (!c.file.empty()) Write(c.file);
    EXPECT_EQ(LoadSessionState(), c.loaded);
    std::lock_guard<std::mutex> lock(profileMutex);
    std::vector<std::string> names;
    std::vector<size_t> counts;
    for (auto& p : profiles) {
        names.push_back(p.name);
        counts.push_back(p.events.size());
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(currentProfileIdx, c.current);
    EXPECT_EQ(counts, c.eventCounts);
}

const std::string kSettings = "SETTINGS:0,0,0,100,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117\n";
const std::string kFFFD = "\xEF\xBF\xBD";

std::string Times(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The longest name the program makes: an 80-character name line, " (Imported)" and a free-name suffix.
const std::string kLongestMadeName = Times("x", 80) + " (Imported) (999)";
const std::vector<std::string> kUntouched = {kDefaultProfileName};

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionLoad,
    ::testing::Values(
        LoadCase{"missing_file", "", false, kUntouched, 0, {0}},
        LoadCase{"no_settings_prefix", "SETTING:1\nCURRENT:0\nPROFILE:a\n", false, kUntouched, 0, {0}},
        LoadCase{"settings_but_no_profile", kSettings + "CURRENT:0\n", false, kUntouched, 0, {0}},
        LoadCase{"second_line_profile_is_consumed",
                 kSettings + "PROFILE:lost\n0,1,1,1,0,0,0,0\nPROFILE:b\n0,1,1,1,0,0,0,0\n", true, {"b"}, 0, {1}},
        LoadCase{"current_out_of_range", kSettings + "CURRENT:7\nPROFILE:a\nPROFILE:b\nPROFILE:c\n", true,
                 {"a", "b", "c"}, 0, {0, 0, 0}},
        LoadCase{"current_negative", kSettings + "CURRENT:-1\nPROFILE:a\nPROFILE:b\n", true, {"a", "b"}, 0, {0, 0}},
        LoadCase{"current_selects", kSettings + "CURRENT:1\nPROFILE:a\nPROFILE:b\n", true, {"a", "b"}, 1, {0, 0}},
        LoadCase{"plus_signed_flags_read", kSettings + "CURRENT:0\nPROFILE:a\n2,1,2,3,+4,0,0,0\n", true, {"a"}, 0, {1}},
        LoadCase{"empty_name", kSettings + "CURRENT:0\nPROFILE:\n", true, {""}, 0, {0}},
        LoadCase{"carriage_return_kept", kSettings + "CURRENT:0\r\nPROFILE:a\r\n", true, {"a\r"}, 0, {0}},
        // A name no page or import makes any more is cut when loaded, after its stray bytes became U+FFFD.
        LoadCase{"name_of_stray_bytes_cut", kSettings + "CURRENT:0\nPROFILE:" + Times("\x80", 65536) + "\n0,1,1,1,0,0,0,0\n",
                 true, {Times(kFFFD, kMaxStoredProfileNameChars)}, 0, {1}},
        LoadCase{"longest_made_name_kept", kSettings + "CURRENT:0\nPROFILE:" + kLongestMadeName + "\n", true,
                 {kLongestMadeName}, 0, {0}},
        LoadCase{"one_character_past_it_cut", kSettings + "CURRENT:0\nPROFILE:" + kLongestMadeName + "!\n", true,
                 {kLongestMadeName}, 0, {0}},
        LoadCase{"bad_event_lines_skipped",
                 kSettings +
                     "CURRENT:0\n0,1,1,1,0,0,0,0\nPROFILE:a\n"  // a well-formed event before any profile
                     "0,1,2,3,0,0,0\n"                  // seven fields
                     "0,1,2,3,0,0,0,0,extra\n"          // nine: first eight load
                     "0,nan,2,3,0,0,0,0\n"              // non-finite time
                     "0,inf,2,3,0,0,0,0\n"
                     "0,0x1p3,2,3,0,0,0,0\n"            // hexadecimal float
                     "0,1,2,3,-1,0,0,0\n"               // negative flags
                     "0,1,2,3,0,0,0,99999999999\n"      // wheel outside 32 bits
                     "\n"
                     "3,12.3457,0,0,0,65,1,0\n",        // six-digit times of older files
                 true, {"a"}, 0, {2}}),
    CaseName());

// A session file that exists but cannot be loaded is renamed aside before the first save writes defaults, and the
// person is told why, where it was kept and that nothing in it was changed; an empty one holds nothing to keep.
struct UnloadableCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool setAside;
    const char* cause;  // in the notice
};

class UnloadableSession : public SessionFile, public ::testing::WithParamInterface<UnloadableCase> {};

TEST_P(UnloadableSession, IsKeptAsideNotSavedOver) {
    const UnloadableCase& c = GetParam();
    c.make(path_);
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    EXPECT_FALSE(LoadSessionState());
    Touch();
    SaveSessionState();
    std::vector<std::string> aside;
    for (const std::string& name : DirEntries()) {
        if (name.rfind("session.dat.unreadable-", 0) == 0) aside.push_back(name);
    }
    if (!c.setAside) {
        EXPECT_TRUE(aside.empty());
        EXPECT_EQ(UnloadedSessionNotice(), "");
        return;
    }
    ASSERT_EQ(aside.size(), 1U) << ::testing::PrintToString(DirEntries());
    EXPECT_EQ(UnloadedSessionNotice(), "Your saved profiles could not be loaded from " + path_ + ": " + c.cause +
                                           ". Nothing in it was changed: it was kept as " + dir_ + "/" + aside[0] +
                                           ", and Brindlewoxcast started with the defaults.");
    struct stat kept {};
    ASSERT_EQ(stat((dir_ + "/" + aside[0]).c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before.st_ino) << "the very file, untouched";
    EXPECT_EQ(kept.st_size, before.st_size);
    EXPECT_EQ(Read().rfind("SETTINGS:", 0), 0U) << "the save wrote a fresh file beside it";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnloadableSession,
    ::testing::Values(
        // Sparse: a size past the 1 GiB cap costs no disk.
        UnloadableCase{"too_large",
                       [](const std::string& path) {
                           std::ofstream(path) << "SETTINGS:1\n";
                           ASSERT_EQ(truncate(path.c_str(), (int64_t{1} << 30) + 1), 0);
                       },
                       true, "it is far larger than any file of saved profiles"},
        UnloadableCase{"not_readable_as_a_file", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
                       true, "a folder has its name"},
        UnloadableCase{"no_profile_in_it", [](const std::string& path) { std::ofstream(path) << "garbage\n"; }, true,
                       "it is not a file of saved profiles this version can read"},
        UnloadableCase{"empty", [](const std::string& path) { std::ofstream{path}; }, false, ""}),
    CaseName());

// A copy set aside is never replaced: not by the next unloadable file within the same second, nor by one whose
// name is already taken by a file or folder of an earlier start. Each copy keeps its own bytes.
struct AsideCase {
    const char* name;
    int unloadableStarts;  // starts in a row that each find an unloadable file
    bool plantFolders;     // the planted names are folders holding a file, not files
};

class SetAsideCopies : public SessionFile, public ::testing::WithParamInterface<AsideCase> {};

TEST_P(SetAsideCopies, NeverReplaceOneAnother) {
    const AsideCase& c = GetParam();
    std::multiset<std::string> expected;
    // Names for this second and the next ones (a slow machine may cross a second), taken before any start.
    const time_t now = std::time(nullptr);
    for (time_t t = now - 1; t <= now + 5 && c.plantFolders; ++t) {
        const std::string planted = path_ + ".unreadable-" + std::to_string(t);
        ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
        std::ofstream(planted + "/inside") << "planted";
        expected.insert("folder");
    }
    for (int start = 0; start < c.unloadableStarts; ++start) {
        const std::string text = "not a session " + std::to_string(start) + "\n";
        Write(text);
        expected.insert(text);
        EXPECT_FALSE(LoadSessionState());
        Touch();
        SaveSessionState();
        EXPECT_EQ(Read().rfind("SETTINGS:", 0), 0U) << "start " << start << " saved the defaults beside the copies";
    }
    std::multiset<std::string> kept;
    for (const std::string& name : DirEntries()) {
        if (name.rfind("session.dat.unreadable-", 0) != 0) continue;
        const std::string at = dir_ + "/" + name;
        struct stat st {};
        ASSERT_EQ(stat(at.c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            std::ifstream in(at + "/inside");
            std::string word;
            in >> word;
            EXPECT_EQ(word, "planted") << name;
            kept.insert("folder");
            continue;
        }
        std::ifstream in(at, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        kept.insert(ss.str());
    }
    EXPECT_EQ(kept, expected) << ::testing::PrintToString(DirEntries());
}

INSTANTIATE_TEST_SUITE_P(Cases, SetAsideCopies,
                         ::testing::Values(AsideCase{"two_starts_in_one_second", 2, false},
                                           AsideCase{"three_starts_in_one_second", 3, false},
                                           AsideCase{"names_taken_by_folders_of_earlier_starts", 2, true}),
                         CaseName());

TEST_F(SessionFile, LeftoversOfAKilledSaveAreRemovedAtStartUp) {
    // A user's own copy beside it ("session.dat.backup") is not of the writer's form and stays.
    for (const char* name : {"session.dat.tmp-Ab3xY9", "session.dat.tmp-000000", "session.dat.tmp-Ab3xY",
                             "session.dat.tmp-Ab3xY9z", "session.dat.unreadable-1700000000", "other.dat.tmp-Ab3xY9",
                             "session.dat.backup"}) {
        std::ofstream(dir_ + "/" + name) << "x";
    }
    Write(kSettingsLineForLeftovers);
    EXPECT_TRUE(LoadSessionState());
    std::vector<std::string> left = DirEntries();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"other.dat.tmp-Ab3xY9", "session.dat", "session.dat.backup",
                                              "session.dat.tmp-Ab3xY", "session.dat.tmp-Ab3xY9z",
                                              "session.dat.unreadable-1700000000"}));
}

TEST_F(SessionFile, CoordinatesAreClampedAndSettingsApplied) {
    Write("SETTINGS:1,2,3,4,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117\nCURRENT:0\nPROFILE:a\n"
          "0,1,99999999999,-99999999999,0,0,0,0\n");
    ASSERT_TRUE(LoadSessionState());
    EXPECT_EQ(autoClickIntervalHours.load(), 1);
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(profiles[0].events[0].x, 2147483647);
    EXPECT_EQ(profiles[0].events[0].y, -2147483648LL);
}

// session.dat marks no profile as the default: the first of the default's name is the one; a later one of that
// name (a person may add one) is an ordinary profile.
struct DefaultCase {
    const char* name;
    std::vector<std::string> names;
    int32_t current;
    std::vector<std::string> expectedNames;
    int32_t expectedCurrent;
    size_t expectedDefault;  // the one profile marked as the default
};

class EnsureDefault : public SessionFile, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(EnsureDefault, Cases) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.clear();
        for (auto& n : GetParam().names) profiles.push_back(MacroProfile{n, "", {}});
        currentProfileIdx = GetParam().current;
    }
    EnsureDefaultProfileExists();
    std::lock_guard<std::mutex> lock(profileMutex);
    std::vector<std::string> names;
    std::vector<size_t> marked;
    for (size_t i = 0; i < profiles.size(); ++i) {
        names.push_back(profiles[i].name);
        if (profiles[i].isDefault) marked.push_back(i);
    }
    EXPECT_EQ(names, GetParam().expectedNames);
    EXPECT_EQ(currentProfileIdx, GetParam().expectedCurrent);
    EXPECT_EQ(marked, std::vector<size_t>{GetParam().expectedDefault});
}

const std::string kDef = kDefaultProfileName;

INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureDefault,
    ::testing::Values(DefaultCase{"inserted_and_index_moves", {"x", kDef + " "}, 1, {kDef, "x", kDef + " "}, 2, 0},
                      DefaultCase{"present_elsewhere", {"x", kDef}, 0, {"x", kDef}, 0, 1},
                      DefaultCase{"a_second_of_the_name_is_not_it", {kDef, "x", kDef}, 2, {kDef, "x", kDef}, 2, 0},
                      DefaultCase{"empty_list", {}, 0, {kDef}, 0, 0}),
    CaseName());

// Every kind of change reaches session.dat with the next autosave, which knows of it only from the session's key
// (settings, names, settings lines, revisions of the events, current index): a change the key missed would stay
// unsaved until shutdown, or be lost with a crash.
struct ChangeCase {
    const char* name;
    std::function<void()> change;  // made under profileMutex unless `unlocked`
    bool unlocked = false;
};

class EveryChangeIsSaved : public SessionFile, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(EveryChangeIsSaved, ByTheNextAutosave) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        // The second move is within ten pixels of the first: thinning drops it.
        profiles[0].events = {Ev(0, 0.5, 10, 20), Ev(0, 0.6, 12, 21), Ev(0, 0.75, 100, 200), Ev(0, 1, 300, 400),
                              Ev(3, 2, 0, 0, 0, 65, true)};
        profiles.push_back(MacroProfile{"Other", "1,2,3,4,0,0,1,10,0,0,0,0,0,0,100,1,10,32,32,0",
                                        {Ev(4, 1, 0, 0, 0, 0, false, 120)}});
    }
    SaveSessionState();
    const std::string before = Read();
    ASSERT_FALSE(before.empty());
    if (GetParam().unlocked) {
        GetParam().change();
    } else {
        std::lock_guard<std::mutex> lock(profileMutex);
        GetParam().change();
    }
    SaveSessionState();
    const std::string autosaved = Read();
    EXPECT_NE(autosaved, before) << "the change was not saved";
    // What shutdown would write from scratch: the autosave left nothing of the change out.
    SaveSessionStateAtExit();
    EXPECT_EQ(Read(), autosaved);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryChangeIsSaved,
    ::testing::Values(
        ChangeCase{"a_setting", [] { autoClickIntervalMs = autoClickIntervalMs + 7; }, true},
        ChangeCase{"a_profile_settings_line", [] { profiles[1].settings = "9,9,9,9,0,0,1,10,0,0,0,0,0,0,100,1,10,32,32,0"; }},
        ChangeCase{"a_rename", [] { profiles[1].name = "Renamed"; }},
        ChangeCase{"a_switch", [] { currentProfileIdx = 1; }},
        ChangeCase{"a_profile_added", [] { profiles.push_back(MacroProfile{"New", "", {}}); }},
        ChangeCase{"a_profile_removed", [] { profiles.erase(profiles.begin() + 1); }},
        ChangeCase{"an_event_recorded",
                   [] {
                       isRecording.store(true);
                       RecordEvent(Ev(3, 3, 0, 0, 0, 66, true));
                       isRecording.store(false);
                   },
                   true},
        ChangeCase{"a_recording",
                   [] {
                       {
                           std::lock_guard<std::mutex> lock(profileMutex);
                           BeginRecordingLocked(false);
                       }
                       RecordEvent(Ev(3, 5, 0, 0, 0, 66, true));
                       isRecording.store(false);
                       FinishRecording();
                   },
                   true},
        ChangeCase{"an_event_retimed", [] { profiles[0].events.Edit()[2].time = 1.5; }},
        ChangeCase{"an_event_moved_in_place", [] { profiles[0].events.Edit()[1].x = 101; }},
        ChangeCase{"an_event_deleted", [] { profiles[0].events.erase(profiles[0].events.begin() + 1); }},
        ChangeCase{"the_events_cleared", [] { profiles[0].events.clear(); }},
        ChangeCase{"the_events_replaced", [] { profiles[0].events = std::vector<UnifiedEvent>{Ev(0, 9, 1, 1)}; }},
        ChangeCase{"the_events_swapped",
                   [] {
                       std::vector<UnifiedEvent> incoming{Ev(1, 0.25, 3, 4)};
                       profiles[1].events.swap(incoming);
                   }},
        ChangeCase{"the_last_event_dropped", [] { profiles[1].events.pop_back(); }},
        ChangeCase{"the_moves_thinned", [] { (void)OptimizeMacro(); }, true}),
    CaseName());

// A list's revision names it as it is: every change gives a new one, unique among all lists, and is announced;
// reading, and copying the list away, change neither the list's revision nor announce anything.

struct RevisionCase {
    const char* name;
    std::function<void(EventList&)> use;
    bool changes;
};

class EventListRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(EventListRevision, MovesWithEveryChangeOnly) {
    EventList list{Ev(0, 0.5, 1, 2), Ev(0, 1, 3, 4)};
    const EventList other;
    const uint64_t before = list.revision();
    ASSERT_NE(before, other.revision());
    g_Announced = 0;
    g_EventsChangedHook.store(CountAnnouncement);
    GetParam().use(list);
    g_EventsChangedHook.store(nullptr);
    if (GetParam().changes) {
        EXPECT_GT(list.revision(), std::max(before, other.revision()));
        EXPECT_EQ(g_Announced.load(), 1);
    } else {
        EXPECT_EQ(list.revision(), before);
        EXPECT_EQ(g_Announced.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventListRevision,
    ::testing::Values(
        RevisionCase{"push_back", [](EventList& l) { l.push_back(Ev(0, 2)); }, true},
        RevisionCase{"clear", [](EventList& l) { l.clear(); }, true},
        RevisionCase{"pop_back", [](EventList& l) { l.pop_back(); }, true},
        RevisionCase{"resize", [](EventList& l) { l.resize(1); }, true},
        RevisionCase{"erase_one", [](EventList& l) { l.erase(l.begin()); }, true},
        RevisionCase{"erase_range", [](EventList& l) { l.erase(l.begin(), l.end()); }, true},
        RevisionCase{"assign", [](EventList& l) { l.assign(l.begin(), l.begin() + 1); }, true},
        RevisionCase{"swap", [](EventList& l) {
                         std::vector<UnifiedEvent> v;
                         l.swap(v);
                     }, true},
        RevisionCase{"edit_in_place", [](EventList& l) { l.Edit()[0].time = 7; }, true},
        RevisionCase{"vector_assigned", [](EventList& l) { l = std::vector<UnifiedEvent>{Ev(1, 1)}; }, true},
        RevisionCase{"list_assigned", [](EventList& l) { l = {Ev(1, 1)}; }, true},
        RevisionCase{"read", [](EventList& l) {
                         const EventList& c = l;
                         double sum = 0;
                         for (const UnifiedEvent& e : c) sum += e.time;
                         EXPECT_EQ(sum + c[0].time + static_cast<double>(c.size()), 4.0);
                     }, false},
        RevisionCase{"copied_away", [](EventList& l) {
                         const EventList copy = l;
                         std::vector<UnifiedEvent> v = l;
                         EXPECT_EQ(copy.revision(), l.revision());
                         EXPECT_EQ(v.size(), 2u);
                     }, false},
        RevisionCase{"room_reserved", [](EventList& l) { l.reserve(1000); }, false}),
    CaseName());

// The autosave thread, started with a way to read its wake-ups (voluntary context switches) from /proc.
class AutosaveThread {
public:
    AutosaveThread()
        : thread_([this] {
              tid_.store(static_cast<long>(::gettid()));
              SessionAutosaveThread();
          }) {
        while (tid_.load() == 0) std::this_thread::yield();
    }
    ~AutosaveThread() { Stop(); }
    void Stop() {
        g_AppRunning = false;
        WakeSessionAutosave();
        if (thread_.joinable()) thread_.join();
    }
    long Wakeups() const { return TaskWakeups(tid_.load()); }

private:
    std::atomic<long> tid_{0};
    std::thread thread_;
};

TEST_F(SessionFile, AutosaveThreadEndsAtOnceWhenWokenAndNeverSavesAfterShutdown) {
    AutosaveThread t;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    t.Stop();
    // Well inside the 5 s it would otherwise sleep on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, ScaledLimit(std::chrono::milliseconds(1500)));
    EXPECT_EQ(Inode(), 0u);
}

// Between two saves the thread sleeps: it is not woken at all, where ticks of 100 ms would wake it six times.
TEST_F(SessionFile, AutosaveThreadSleepsBetweenSaves) {
    AutosaveThread t;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long before = t.Wakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LE(t.Wakeups() - before, 1);
}

// The autosave writes every 5 s: not sooner, and not much later.
TEST_F(SessionFile, AutosaveWritesEveryFiveSeconds) {
    const auto start = std::chrono::steady_clock::now();
    AutosaveThread t;
    while (Inode() == 0 && std::chrono::steady_clock::now() - start < ScaledLimit(std::chrono::seconds(20))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto saved = std::chrono::steady_clock::now();
    t.Stop();
    ASSERT_NE(Inode(), 0u);
    EXPECT_GE(saved - start, std::chrono::milliseconds(4900));
    EXPECT_LT(saved - start, std::chrono::seconds(5) + ScaledLimit(std::chrono::seconds(4)));
}

}  // namespace
