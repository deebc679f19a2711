// Launch at login and the directory watch. The launch-at-login entry is read back the way desktops read it
// (GLib's key-file and desktop-entry code) and launched for real; the watch runs against a real folder.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "harness/temp_root.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/os_platform.h"
#include "support/case_name.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;

// NOTE: GLib's GMutex and GCond are built on raw futex calls, which ThreadSanitizer cannot see, so every hand-over
// between GLib's own worker thread and ours looks like a race inside GLib. Those reports are GLib's; races in
// our code (the watch's busy flag, the callback threads) are still reported.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n";
}

namespace {

// Sets or removes environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
public:
    void Set(const char* name, const std::string* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) ::setenv(it->name, it->value.c_str(), 1);
            else ::unsetenv(it->name);
        }
    }

private:
    struct Saved {
        const char* name;
        std::string value;
        bool had;
    };
    std::vector<Saved> saved_;
};

std::string EntryPath(const std::string& configHome) {
    return configHome + "/autostart/" + OsProgramName() + ".desktop";
}

// The program a desktop runs for the entry: the entry loaded and launched through GLib, as GNOME and most
// desktops do, with the program at that path recording the path it was started as. Empty when GLib refuses
// the entry or the program never ran.
std::string LaunchedProgram(const std::string& entryFile, const std::string& program, const std::string& record) {
    fs::create_directories(fs::path(program).parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > \"$BWC_RECORD\"\n";
    fs::permissions(program, fs::perms::owner_all);
    std::string recordVar = record;
    ScopedEnv env;
    env.Set("BWC_RECORD", &recordVar);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entryFile.c_str());
    if (!info) return "<refused by GLib>";
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(info);
    if (!launched) return "<not launched>";
    // The shell creates the record before its one printf fills it: wait for the text, not for the file.
    PollUntil([&] { return !ReadFile(record).empty(); }, std::chrono::seconds(5), std::chrono::milliseconds(10));
    return ReadFile(record);
}

bool Validates(const std::string& entryFile) {
    if (!fs::exists("/usr/bin/desktop-file-validate")) return true;
    std::string cmd = "/usr/bin/desktop-file-validate '" + entryFile + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

struct EntryCase {
    const char* name;
    const char* program;  // the APPIMAGE path, below the temp root
};

class LaunchAtLoginTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(LaunchAtLoginTest, ExecNamesExactlyTheProgramWhateverItsPath) {
    TempRoot root;
    std::string config = root.path + "/config";
    std::string program = root.path + "/" + GetParam().program;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", &config);
    env.Set("APPIMAGE", &program);
    OsApplyLaunchAtLogin(true);
    std::string entry = EntryPath(config);
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(LaunchedProgram(entry, program, root.path + "/ran"), program) << ReadFile(entry);
    EXPECT_TRUE(Validates(entry)) << ReadFile(entry);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchAtLoginTest,
                         ::testing::Values(EntryCase{"plain", "Brindlewoxcast.AppImage"},
                                           EntryCase{"spaces", "My Apps/Brindle wox.AppImage"},
                                           EntryCase{"double_quote", "say \"hi\".AppImage"},
                                           EntryCase{"backslash", "back\\slash\\.AppImage"},
                                           EntryCase{"percent", "100% done %f %u.AppImage"},
                                           EntryCase{"percent_folder", "50%/app.AppImage"},
                                           EntryCase{"percent_and_equals", "a=b %%.AppImage"},
                                           EntryCase{"shell_characters", "$HOME `id` 'q' ;&|*?.AppImage"},
                                           EntryCase{"newline_and_tab", "line\nbreak\ttab.AppImage"}),
                         CaseName());

TEST(LaunchAtLogin, WritesTheSixLinesAndFollowsTheRunningProgramWithoutAppImage) {
    TempRoot root;
    std::string config = root.path + "/config";
    std::string empty;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", &config);
    env.Set("APPIMAGE", &empty);  // set but empty: the running executable counts
    OsApplyLaunchAtLogin(true);
    std::string edition = OsProgramName().substr(15);
    EXPECT_EQ(ReadFile(EntryPath(config)), "[Desktop Entry]\nType=Application\nName=Brindlewoxcast " + edition +
                                               "\nExec=\"" + LinuxSelfExe() +
                                               "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    struct stat st {};
    ASSERT_EQ(::stat((config + "/autostart").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(LaunchAtLogin, DisablingRemovesTheEntryAndIsQuietWhenThereIsNone) {
    TempRoot root;
    std::string config = root.path + "/config";
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", &config);
    OsApplyLaunchAtLogin(false);
    EXPECT_FALSE(fs::exists(config));
    OsApplyLaunchAtLogin(true);
    ASSERT_TRUE(fs::exists(EntryPath(config)));
    OsApplyLaunchAtLogin(false);
    EXPECT_FALSE(fs::exists(EntryPath(config)));
}

TEST(LaunchAtLogin, RelativeConfigHomeIsIgnored) {
    TempRoot root;
    std::string home = root.path + "/home";
    std::string relative = "relative/config";
    ScopedEnv env;
    env.Set("HOME", &home);
    env.Set("XDG_CONFIG_HOME", &relative);
    env.Set("APPIMAGE", nullptr);
    OsApplyLaunchAtLogin(true);
    EXPECT_TRUE(fs::exists(EntryPath(home + "/.config")));
    EXPECT_FALSE(fs::exists("relative"));
}

TEST(LaunchAtLogin, TheDesktopLaunchesAProgramWithAnAwkwardPath) {
    TempRoot root;
    // No '%': GLib refuses to load an entry whose program path has one (it checks the path before it
    // expands "%%"), so that case is covered by the parsing table above only.
    std::string dir = root.path + "/My \"Apps\" $x `y` \\ end";
    fs::create_directories(dir);
    std::string program = dir + "/start me.sh";
    std::string marker = root.path + "/ran";
    std::ofstream(program) << "#!/bin/sh\necho \"$0\" > \"$BWC_MARKER\"\n";
    ::chmod(program.c_str(), 0755);
    std::string config = root.path + "/config";
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", &config);
    env.Set("APPIMAGE", &program);
    env.Set("BWC_MARKER", &marker);
    OsApplyLaunchAtLogin(true);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(EntryPath(config).c_str());
    ASSERT_NE(info, nullptr);
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(info);
    PollUntil([&] { return !ReadFile(marker).empty(); }, std::chrono::seconds(5), std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(marker), program + "\n");
}

// ---------------------------------------------------------------------------------------------------------
// Directory watch

namespace {

// A callback that counts its runs and can be held inside a run until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = true;
    int inside = 0;
    std::atomic<int> runs{0};

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        ++runs;
        ++inside;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        --inside;
        cv.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool Inside() {
        std::lock_guard<std::mutex> lock(mutex);
        return inside > 0;
    }
};

// Runs the default main context (where the monitor's events arrive) for `ms`, or until `done` holds.
template <typename F>
bool Pump(int ms, F done) {
    gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < until) {
        if (done()) return true;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return done();
}

void WaitIdle(Gate& gate) {
    Pump(ScaledMs(3000), [&] { return !gate.Inside(); });
}

}  // namespace

TEST(DirectoryWatch, NewRemovedAndRenamedFilesRunTheCallback) {
    TempRoot root;
    // Leaked on purpose like the program's own watches: a callback thread may still hold it at exit.
    auto* gate = new Gate;
    OsWatchDirectory(root.path, [gate] { gate->Run(); });
    Touch(root.path + "/a.bwctheme");
    EXPECT_TRUE(Pump(ScaledMs(5000), [&] { return gate->runs >= 1; }));
    WaitIdle(*gate);
    Pump(300, [] { return false; });  // the creation's trailing events settle

    int before = gate->runs;
    fs::rename(root.path + "/a.bwctheme", root.path + "/b.bwctheme");
    EXPECT_TRUE(Pump(ScaledMs(5000), [&] { return gate->runs > before; }));
    WaitIdle(*gate);
    Pump(300, [] { return false; });

    before = gate->runs;
    fs::remove(root.path + "/b.bwctheme");
    EXPECT_TRUE(Pump(ScaledMs(5000), [&] { return gate->runs > before; }));
    WaitIdle(*gate);
}

TEST(DirectoryWatch, PermissionChangesAloneRunNothing) {
    TempRoot root;
    Touch(root.path + "/a.bwctheme");
    auto* gate = new Gate;
    OsWatchDirectory(root.path, [gate] { gate->Run(); });
    Pump(200, [] { return false; });
    ::chmod((root.path + "/a.bwctheme").c_str(), 0600);
    Pump(700, [] { return false; });
    EXPECT_EQ(gate->runs, 0);
}

TEST(DirectoryWatch, EventsDuringARunAreDroppedNotQueued) {
    TempRoot root;
    auto* gate = new Gate;
    gate->Close();
    OsWatchDirectory(root.path, [gate] { gate->Run(); });
    Touch(root.path + "/first.bwctheme");
    ASSERT_TRUE(Pump(ScaledMs(5000), [&] { return gate->Inside(); }));
    // Forty more events while the first run is held.
    for (int i = 0; i < 20; ++i) {
        Touch(root.path + "/more" + std::to_string(i) + ".bwctheme");
        fs::remove(root.path + "/more" + std::to_string(i) + ".bwctheme");
    }
    Pump(500, [] { return false; });
    EXPECT_EQ(gate->runs, 1) << "one run at a time";
    gate->Open();
    WaitIdle(*gate);
    Pump(800, [] { return false; });
    // Queued events would give dozens of runs; a loaded machine may still deliver a straggler or two late.
    EXPECT_LE(gate->runs, 3) << "what happened meanwhile is not replayed";
    WaitIdle(*gate);
    int before = gate->runs;
    Touch(root.path + "/third.bwctheme");
    EXPECT_TRUE(Pump(ScaledMs(5000), [&] { return gate->runs > before; })) << "the watch goes on after dropped events";
    WaitIdle(*gate);
}

// The watch of one shared file (how a panel and the timeline editor hear of what the main process writes): what
// is done in its folder, and whether that runs the callback.
struct FileWatchCase {
    const char* name;
    void (*act)(const std::string& folder);
    bool runs;
};

void WriteText(const std::string& path, const char* text) {
    std::ofstream(path, std::ios::trunc) << text;
}

class FileWatch : public ::testing::TestWithParam<FileWatchCase> {};

TEST_P(FileWatch, RunsForItsOwnFileOnly) {
    TempRoot root;
    WriteText(root.path + "/status.txt", "old");
    fs::create_directories(root.path + "/sub");
    // Leaked on purpose, like the program's own watches, which live as long as the process.
    auto* runs = new std::atomic<int>{0};
    OsWatchFile(root.path + "/status.txt", [runs] { ++*runs; });
    GetParam().act(root.path);
    if (GetParam().runs) {
        EXPECT_TRUE(Pump(ScaledMs(5000), [&] { return runs->load() > 0; }));
    } else {
        Pump(400, [] { return false; });
        EXPECT_EQ(runs->load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileWatch,
    ::testing::Values(
        FileWatchCase{"replaced_by_a_rename",
                      [](const std::string& folder) {
                          WriteText(folder + "/status.txt.tmp-x", "new");
                          fs::rename(folder + "/status.txt.tmp-x", folder + "/status.txt");
                      },
                      true},
        FileWatchCase{"written_in_place", [](const std::string& folder) { WriteText(folder + "/status.txt", "new"); },
                      true},
        FileWatchCase{"removed", [](const std::string& folder) { fs::remove(folder + "/status.txt"); }, true},
        FileWatchCase{"another_file_beside_it",
                      [](const std::string& folder) {
                          WriteText(folder + "/theme.txt.tmp-x", "dark");
                          fs::rename(folder + "/theme.txt.tmp-x", folder + "/theme.txt");
                      },
                      false},
        FileWatchCase{"its_name_in_another_folder",
                      [](const std::string& folder) { WriteText(folder + "/sub/status.txt", "new"); }, false}),
    CaseName());

TEST(DirectoryWatch, AMissingFolderIsWatchedOnceItAppears) {
    // GIO watches a folder that does not exist yet; the program's themes folder may be created later.
    TempRoot root;
    auto* gate = new Gate;
    OsWatchDirectory(root.path + "/themes", [gate] { gate->Run(); });
    fs::create_directories(root.path + "/themes");
    Pump(300, [] { return false; });
    int before = gate->runs;
    Touch(root.path + "/themes/x.bwctheme");
    EXPECT_TRUE(Pump(ScaledMs(5000), [&] { return gate->runs > before; }));
    WaitIdle(*gate);
}
