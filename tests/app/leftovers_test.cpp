// Writes cut short by a kill: for every file the program replaces whole, a real writer of it is killed while its
// temporary is being written, and the clean-up the main process runs at start-up removes what it left, while
// what only looks like a leftover stays (a name of another length, a link, a folder, a FIFO, the user's file).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../themes/theme_fixtures.h"
#include "shell/app_globals.h"
#include "shell/shared_files.h"
#include "engine/file_replace.h"
#include "engine/os_calls.h"
#include "engine/session_file.h"
#include "harness/fresh_process.h"
#include "platform/linux/os_platform.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/private_data_home.h"
#include "themes/themes.h"
#include "timeline/timeline_files.h"
#include "timeline/transfer_files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

PrivateDataHome g_home("bwc-leftovers");

// Large enough that writing it takes far longer than noticing that its temporary was created.
const std::string& BigText() {
    static const std::string text(64u << 20, 'x');
    return text;
}

// The names in `dir` that a writer's temporary of `prefix` would have: the prefix and six letters or digits.
std::vector<std::string> Temporaries(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    return found;
}

// Runs `write` in a forked copy of this process and kills it with SIGKILL as soon as a temporary of `prefix`
// appears in `dir`. True when a temporary was left (a writer that finished first is tried again).
bool KillWriterMidWrite(const std::string& dir, const std::string& prefix, const std::function<void()>& write) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_CREATE) < 0) return false;
        const pid_t child = ::fork();
        if (child == 0) {
            write();
            ::_exit(0);
        }
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(watch, buf, sizeof buf);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0 && std::string(e->name).rfind(prefix, 0) == 0) seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(watch);
        if (!Temporaries(dir, prefix).empty()) return true;
    }
    return false;
}

// Names close to the leftover form that no writer made: they stay. `file` is the target's name (for the user's
// own "<name>.backup").
std::vector<std::string> PlantLookalikes(const std::string& dir, const std::string& prefix, const std::string& outside,
                                         const std::string& file) {
    const std::vector<std::string> names = {prefix + "Ab3xY",  prefix + "Ab3xY9z", prefix + "Lnk123", prefix + "Dir123",
                                            prefix + "Fif123", prefix + "a.b-c_",  file + ".backup"};
    std::ofstream(dir + "/" + names[0]) << "x";
    std::ofstream(dir + "/" + names[1]) << "x";
    fs::create_symlink(outside, dir + "/" + names[2]);
    fs::create_directory(dir + "/" + names[3]);
    ::mkfifo((dir + "/" + names[4]).c_str(), 0600);
    std::ofstream(dir + "/" + names[5]) << "x";
    std::ofstream(dir + "/" + names[6]) << "x";
    return names;
}

struct KilledWriterCase {
    const char* name;
    std::function<std::string()> dir;      // the folder of the file
    std::string file;                      // its name
    std::string prefix;                    // its temporaries: this and six random characters
    std::function<void()> write;           // the program's own writer of the file
    std::function<void()> startUpCleanUp;  // what the main process runs at start-up for it
};

class KilledWriter : public ::testing::TestWithParam<KilledWriterCase> {
  protected:
    void SetUp() override {
        ResetEngineStateForTests();
        g_SessionStateFilePath = OsDataDir() + "/session.dat";
    }
    void TearDown() override { ResetEngineStateForTests(); }
};

TEST_P(KilledWriter, LeavesATemporaryThatTheNextStartRemoves) {
    const KilledWriterCase& c = GetParam();
    const std::string dir = c.dir();
    const std::string outside = OsDataDir() + "/../outside-" + c.name;
    std::ofstream(outside) << "the user's";
    ASSERT_TRUE(KillWriterMidWrite(dir, c.prefix, c.write)) << "no writer could be killed mid-write";
    const std::vector<std::string> lookalikes = PlantLookalikes(dir, c.prefix, outside, c.file);
    c.startUpCleanUp();
    const std::vector<std::string> left = Temporaries(dir, c.prefix);
    for (const std::string& name : left) {
        EXPECT_NE(std::find(lookalikes.begin(), lookalikes.end(), name), lookalikes.end()) << name << " was left";
    }
    for (const std::string& name : lookalikes) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir + "/" + name))) << name << " was removed";
        std::error_code ignored;
        fs::remove_all(dir + "/" + name, ignored);
    }
    EXPECT_TRUE(fs::exists(outside)) << "a link's target was removed";
    fs::remove(outside);
}

std::string DataDir() {
    return OsDataDir();
}

KilledWriterCase SharedFile(const char* name, const char* file, std::function<void()> write) {
    return {name, DataDir, file, std::string(file) + ".tmp-", std::move(write), RemoveSharedFileLeftovers};
}

KilledWriterCase TimelineFile(const char* name, const char* file) {
    return {name,
            DataDir,
            file,
            std::string(file) + ".tmp-",
            [file] { WriteTimelineFileAtomic(TimelineDataFilePath(file), BigText()); },
            RemoveTimelineWriteLeftovers};
}

INSTANTIATE_TEST_SUITE_P(
    EveryReplacedFile, KilledWriter,
    ::testing::Values(
        KilledWriterCase{"session", DataDir, "session.dat", "session.dat.tmp-",
                         [] { WriteFileAtomically(GetSessionStateFilePath(), BigText(), true); },
                         [] { LoadSessionState(); }},
        SharedFile("app_settings", "appsettings.txt",
                   [] { WriteFileAtomically(GetAppSettingsFilePath(), BigText(), true); }),
        SharedFile("status", "status.txt", [] { SaveTrackerStatusToFile(BigText()); }),
        SharedFile("theme_choice", "theme.txt", [] { SaveThemeToFile(BigText()); }),
        SharedFile("panel_settings", "panelsettings.txt", [] { SavePanelSettingsToFile(BigText()); }),
        SharedFile("macro_events", "macroevents.txt", [] { SaveMacroEventsToFile(BigText()); }),
        TimelineFile("timeline_load", "timeline-load.txt"), TimelineFile("timeline_save", "timeline-save.json"),
        TimelineFile("timeline_result", "timeline-result.txt"), TimelineFile("timeline_state", "timeline-state.txt"),
        TimelineFile("timeline_window", "timeline-window.txt"), TimelineFile("timeline_pid", "timeline.pid"),
        KilledWriterCase{"theme_install", GetThemesDirPath, "Big.bwctheme", ".install-",
                         [] {
                             // A valid theme as large as a theme may be: its copy into the folder takes a while.
                             const std::string source = OsDataDir() + "/../Big.bwctheme";
                             std::string text = theme_fixtures::ThemeText().Text();
                             text.resize(kThemeFileCap, ' ');
                             theme_fixtures::WriteFile(source, text);
                             std::string key;
                             InstallThemeFile(source, key);
                         },
                         RemoveThemeInstallLeftovers}),
    CaseName());

// A running editor may be writing its own files (its save, its window size, its pid): their temporaries stay
// until no editor runs, while those of the main process's replies go.
BWC_FRESH_TEST(LeftoversChild, SleepAsAnEditor) {
    std::this_thread::sleep_for(30s);
}

TEST(TimelineLeftovers, TheEditorsOwnStayWhileAnEditorRuns) {
    FreshProcess editor("LeftoversChild.SleepAsAnEditor", {});
    WriteTimelineFileAtomic(TimelineDataFilePath("timeline.pid"), std::to_string(editor.Pid()));
    ASSERT_EQ(OpenTimelineEditorPid(), editor.Pid());
    const std::string dir = OsDataDir();
    for (const char* name :
         {"timeline-save.json.tmp-Ab3xY9", "timeline-window.txt.tmp-Ab3xY9", "timeline.pid.tmp-Ab3xY9",
          "timeline-load.txt.tmp-Ab3xY9", "timeline-result.txt.tmp-Ab3xY9", "timeline-state.txt.tmp-Ab3xY9"}) {
        std::ofstream(dir + "/" + name) << "x";
    }
    RemoveTimelineWriteLeftovers();
    for (const char* kept :
         {"timeline-save.json.tmp-Ab3xY9", "timeline-window.txt.tmp-Ab3xY9", "timeline.pid.tmp-Ab3xY9"}) {
        EXPECT_TRUE(fs::exists(dir + "/" + kept)) << kept;
    }
    for (const char* gone :
         {"timeline-load.txt.tmp-Ab3xY9", "timeline-result.txt.tmp-Ab3xY9", "timeline-state.txt.tmp-Ab3xY9"}) {
        EXPECT_FALSE(fs::exists(dir + "/" + gone)) << gone;
    }
    ::kill(editor.Pid(), SIGKILL);
    editor.Wait();
    RemoveTimelineWriteLeftovers();
    for (const char* gone :
         {"timeline-save.json.tmp-Ab3xY9", "timeline-window.txt.tmp-Ab3xY9", "timeline.pid.tmp-Ab3xY9"}) {
        EXPECT_FALSE(fs::exists(dir + "/" + gone)) << gone;
    }
    fs::remove(TimelineDataFilePath("timeline.pid"));
}

// The clean-up never follows a link in place of the program's own folder.
TEST(ThemeLeftovers, AThemesFolderThatIsALinkIsLeftAlone) {
    const std::string themes = GetThemesDirPath();
    const std::string elsewhere = OsDataDir() + "/../elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere + "/.install-Ab3xY9") << "not ours to remove";
    fs::remove_all(themes);
    fs::create_directory_symlink(elsewhere, themes);
    RemoveThemeInstallLeftovers();
    EXPECT_TRUE(fs::exists(elsewhere + "/.install-Ab3xY9"));
    fs::remove(themes);
    fs::remove_all(elsewhere);
}

}  // namespace
