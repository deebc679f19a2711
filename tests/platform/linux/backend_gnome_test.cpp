// The GNOME Shell helper back end against a fake GNOME Shell on the private session bus (fake_gnome_shell.py),
// with GSettings on a compiled test schema and the keyfile back end. Each scenario runs in a fresh process,
// because the session flag, the bus connection and GSettings' schema source are kept once per process.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/fake_service_process.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "platform/linux/gnome_backend.h"
#include "platform/linux/gnome_helper.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/linux_pointer.h"
#include "support/case_name.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;

namespace {

// The bus name that every FakeControl and FakeControlCall in this file addresses; the fake shell's
// control calls (Reset, SetHelper, SetPointer, Calls and the rest) all go to it.
constexpr const char kShell[] = "org.gnome.Shell";
// The helper's folder name under gnome-shell/extensions; the keyfile texts in the cases below and
// the metadata check spell out the same text, so a change here must reach them too.
constexpr const char kUuid[] = "brindlewoxcast@brindlewoxcast.io";

// Prints one "R:key=value" line on standard output; the parent reads it back from the child's
// captured output through One.
void Report(const char* key, const std::string& value) { std::printf("R:%s=%s\n", key, value.c_str()); }

// Yields the one line reported for the key, or a text such as "<0 lines>" or "<2 lines>" that
// matches no expected value, so a missing or repeated report fails the comparison and shows the
// count in the message.
std::string One(const std::string& out, const char* key) {
    auto lines = LinesStartingWith(out, std::string("R:") + key + "=");
    return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

// Makes the parent folders first, so a write into a fresh helper or keyfile folder lands; binary
// mode keeps the text byte for byte.
void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The fake shell, started once by the ordinary run (never inside a fresh process, which shares the bus).
FakeServiceProcess& ShellFake() {
    // A function-local static, built on the first call and kept for the rest of the process, so
    // every test of the ordinary run shares one fake shell.
    static FakeServiceProcess fake("fake_gnome_shell");
    return fake;
}

// Puts the fake shell back in a known state before a scenario: waits for it, resets it, sets
// whether a helper answers and with which version, and sets the shell version only when one is
// given (null leaves what Reset left). An ASSERT here returns from this function only, but the
// test is still marked failed.
void ResetShell(bool helper, unsigned version, const char* shellVersion) {
    ASSERT_TRUE(ShellFake().Ready());
    ASSERT_TRUE(FakeControl(kShell, "Reset"));
    ASSERT_TRUE(FakeControl(kShell, "SetHelper", g_variant_new("(bu)", helper, version)));
    if (shellVersion) {
        ASSERT_TRUE(FakeControl(kShell, "SetShellVersion", g_variant_new("(s)", shellVersion)));
    }
}

// Fetches the calls the fake logged, in order; when the control call fails there is no reply and
// the list comes back empty, which a test expecting calls sees as a mismatch.
std::vector<std::string> ShellCalls() {
    std::vector<std::string> calls;
    if (GVariant* reply = FakeControlCall(kShell, "Calls")) {
        GVariantIter* it = nullptr;
        const gchar* s = nullptr;
        g_variant_get(reply, "(as)", &it);
        while (g_variant_iter_next(it, "&s", &s)) calls.emplace_back(s);
        g_variant_iter_free(it);
        g_variant_unref(reply);
    }
    return calls;
}

// ---- GSettings: a compiled "org.gnome.shell" schema of the wanted shape, read through the keyfile back end ----

enum class Schema { Full, NoKeys, WrongTypes, Missing };

// The schema body for each shape: Full has the three keys the helper code reads, NoKeys only an
// unrelated key, WrongTypes two of the three as strings, and Missing nothing, so no schema file is
// written at all.
const char* SchemaKeys(Schema schema) {
    switch (schema) {
        case Schema::Full:
            return "<key name='enabled-extensions' type='as'><default>[]</default></key>"
                   "<key name='disabled-extensions' type='as'><default>[]</default></key>"
                   "<key name='disable-user-extensions' type='b'><default>false</default></key>";
        case Schema::NoKeys: return "<key name='favorite-apps' type='as'><default>[]</default></key>";
        case Schema::WrongTypes:
            return "<key name='enabled-extensions' type='as'><default>[]</default></key>"
                   "<key name='disabled-extensions' type='s'><default>''</default></key>"
                   "<key name='disable-user-extensions' type='s'><default>'true'</default></key>";
        case Schema::Missing: return nullptr;
    }
    // Reached only for a value outside the enum; null makes it behave like Missing.
    return nullptr;
}

// A private desktop folder: data home, config home (the keyfile), a home and the schema folder. No system
// schema folder is seen, so "missing" means missing even on a machine with GNOME installed.
struct Desktop {
    // Owns the private folder; each Desktop gets its own, so scenarios share no settings or files.
    TempRoot root;
    std::string Data() const { return root.path + "/data"; }
    std::string Home() const { return root.path + "/home"; }
    std::string Keyfile() const { return root.path + "/config/glib-2.0/settings/keyfile"; }
    // The helper folder under a given data home, so a test can look under XDG_DATA_HOME or
    // HOME/.local/share with the same call.
    std::string HelperDir(const std::string& dataHome) const { return dataHome + "/gnome-shell/extensions/" + kUuid; }

    // The schema folder, an empty "nodata" folder and the home are made first; the schema is
    // written and compiled only when the shape has keys, so Missing leaves the schema folder
    // empty. A keyfile text, when given, goes under the [org/gnome/shell] group.
    explicit Desktop(Schema schema, const std::string& keyfile = "") {
        fs::create_directories(root.path + "/schemas");
        fs::create_directories(root.path + "/nodata");
        fs::create_directories(Home());
        if (const char* keys = SchemaKeys(schema)) {
            WriteText(root.path + "/schemas/org.gnome.shell.gschema.xml",
                      std::string("<schemalist><schema id='org.gnome.shell' path='/org/gnome/shell/'>") + keys +
                          "</schema></schemalist>");
            std::string cmd = "glib-compile-schemas " + root.path + "/schemas";
            // A failed compile is recorded as a failure without stopping, so the scenario still
            // runs and its output shows what followed.
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        }
        // With an empty text no keyfile exists, and List then answers nullopt for every key.
        if (!keyfile.empty()) WriteText(Keyfile(), "[org/gnome/shell]\n" + keyfile);
    }

    // The environment of a child: the desktop's, with `extra` set over it and `unset` taken out.
    EnvList Env(const EnvList& extra = {}, const std::vector<std::string>& unset = {}) const {
        // The defaults describe a GNOME Wayland session; pointing XDG_DATA_DIRS at the empty
        // "nodata" folder is what hides any system schemas.
        EnvList env{{"XDG_SESSION_TYPE", "wayland"},
                    {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
                    {"GSETTINGS_BACKEND", "keyfile"},
                    {"GSETTINGS_SCHEMA_DIR", root.path + "/schemas"},
                    {"XDG_DATA_DIRS", root.path + "/nodata"},
                    {"XDG_CONFIG_HOME", root.path + "/config"},
                    {"XDG_DATA_HOME", Data()},
                    {"HOME", Home()}};
        // An override replaces every entry of that name in place or, if none exists, is appended;
        // e.g. {"XDG_SESSION_TYPE", "x11"} turns the first default into x11 and keeps the order.
        for (const auto& kv : extra) {
            bool replaced = false;
            for (auto& e : env)
                if (e.first == kv.first) e.second = kv.second, replaced = true;
            if (!replaced) env.push_back(kv);
        }
        // Removal runs after the overrides, so a name that is both set and unset ends up unset.
        for (const std::string& name : unset) std::erase_if(env, [&](const auto& e) { return e.first == name; });
        return env;
    }

    // The list a key holds in the keyfile now; nullopt when the key is not there.
    std::optional<std::vector<std::string>> List(const char* key) const {
        // Reads the keyfile directly, as the keyfile back end left it, without going through
        // GSettings.
        GKeyFile* file = g_key_file_new();
        std::optional<std::vector<std::string>> result;
        // A missing or unloadable file leaves the result empty; so does a key whose text does not
        // parse as a string array, e.g. "'x'".
        if (g_key_file_load_from_file(file, Keyfile().c_str(), G_KEY_FILE_NONE, nullptr)) {
            gchar* text = g_key_file_get_value(file, "org/gnome/shell", key, nullptr);
            GVariant* v = text ? g_variant_parse(G_VARIANT_TYPE_STRING_ARRAY, text, nullptr, nullptr, nullptr) : nullptr;
            if (v) {
                result.emplace();
                gsize n = 0;
                // The returned array is new but its strings point into v, so the strings are
                // copied before only the array is freed and v is released.
                const gchar** items = g_variant_get_strv(v, &n);
                for (gsize i = 0; i < n; ++i) result->emplace_back(items[i]);
                g_free(items);
                g_variant_unref(v);
            }
            g_free(text);
        }
        g_key_file_free(file);
        return result;
    }
};

// The extension sources in the source tree: copied into each install scenario and compared with
// what the installer wrote.
const std::string kSourceExtension = std::string(BWC_TEST_SOURCE_DIR) + "/linux-ui/gnome-extension";
// The running test binary's path, which the helper is expected to list; "SELF" in the cases stands
// for it.
const std::string kSelfExe = fs::read_symlink("/proc/self/exe").string();

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Helper state

BWC_FRESH_TEST(GnomeChild, State) {
    // Asked twice in one process, so the test can check that asking does not change the answer.
    Report("STATE", LinuxGnomeHelperState());
    Report("STATE2", LinuxGnomeHelperState());
}

struct StateCase {
    const char* name;
    EnvList env;
    std::vector<std::string> unset;
    bool helper;
    unsigned version;
    Schema schema;
    // Keyfile text under [org/gnome/shell]; an empty text writes no keyfile.
    const char* keyfile;
    const char* marker;  // null: no marker file
    bool markerUnderHome;  // the marker lies under HOME/.local/share instead of XDG_DATA_HOME
    // The state text the child must report, both the first and the second time.
    const char* state;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class GnomeStateTest : public ::testing::TestWithParam<StateCase> {};

// Each case resets the fake, builds the desktop with its schema and keyfile, places the marker,
// then asks for the state in a fresh child with the case's environment.
TEST_P(GnomeStateTest, FirstMatchingRule) {
    const StateCase& c = GetParam();
    ResetShell(c.helper, c.version, nullptr);
    Desktop desktop(c.schema, c.keyfile);
    // With markerUnderHome the marker goes under HOME/.local/share; the last two cases then tell
    // the rules apart: a relative XDG_DATA_HOME finds it (installed), an absolute one does not
    // (missing).
    const std::string dataHome = c.markerUnderHome ? desktop.Home() + "/.local/share" : desktop.Data();
    if (c.marker) WriteText(desktop.HelperDir(dataHome) + "/bwc-version", c.marker);
    std::string out;
    // The unset names are both left out of the environment and handed to RunFresh.
    ASSERT_EQ(RunFresh("GnomeChild.State", desktop.Env(c.env, c.unset), c.unset, {}, &out), 0) << out;
    EXPECT_EQ(One(out, "STATE"), c.state) << out;
    EXPECT_EQ(One(out, "STATE2"), c.state) << "the state is not changed by asking";
}

// Keyfile texts: kEnabled lists the helper among others, kEnabledBoth lists it as enabled and
// disabled, and kEnabledBlocked also turns user extensions off.
const char kEnabled[] = "enabled-extensions=['a@b.c', 'brindlewoxcast@brindlewoxcast.io']\n";
const char kEnabledBoth[] =
    "enabled-extensions=['brindlewoxcast@brindlewoxcast.io']\n"
    "disabled-extensions=['brindlewoxcast@brindlewoxcast.io']\n";
const char kEnabledBlocked[] =
    "enabled-extensions=['brindlewoxcast@brindlewoxcast.io']\ndisable-user-extensions=true\n";

// The cases read as rules in order: x11 or KDE gives n/a even with everything in place; an
// answering version 1 helper gives active even with no schema; an answering version 2 gives
// outdated unless user extensions are off (blocked); without an answer, user extensions off is
// blocked, and marker "1" with the helper enabled and not disabled is installed; anything else is
// missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, GnomeStateTest,
    ::testing::Values(
        StateCase{"gnome_on_x11_is_na", {{"XDG_SESSION_TYPE", "x11"}}, {"WAYLAND_DISPLAY"}, true, 1, Schema::Full,
                  kEnabled, "1", false, "n/a"},
        StateCase{"kde_is_na", {{"XDG_CURRENT_DESKTOP", "KDE"}}, {}, true, 1, Schema::Full, kEnabled, "1", false,
                  "n/a"},
        StateCase{"wayland_display_alone_is_wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, {"XDG_SESSION_TYPE"}, true,
                  1, Schema::Missing, "", nullptr, false, "active"},
        StateCase{"answering_version_1_is_active", {}, {}, true, 1, Schema::Full, "", nullptr, false, "active"},
        StateCase{"answering_version_2_is_outdated", {}, {}, true, 2, Schema::Full, kEnabled, "1", false,
                  "outdated"},
        StateCase{"version_2_with_user_extensions_off_is_blocked", {}, {}, true, 2, Schema::Full, kEnabledBlocked,
                  "1", false, "blocked"},
        StateCase{"user_extensions_off_is_blocked", {}, {}, false, 0, Schema::Full, kEnabledBlocked, "1", false,
                  "blocked"},
        StateCase{"marker_and_enabled_is_installed", {}, {}, false, 0, Schema::Full, kEnabled, "1", false,
                  "installed"},
        StateCase{"marker_with_newline_counts", {}, {}, false, 0, Schema::Full, kEnabled, "1\n", false, "installed"},
        StateCase{"listed_as_disabled_too_is_missing", {}, {}, false, 0, Schema::Full, kEnabledBoth, "1", false,
                  "missing"},
        StateCase{"not_enabled_is_missing", {}, {}, false, 0, Schema::Full, "enabled-extensions=['a@b.c']\n", "1",
                  false, "missing"},
        StateCase{"other_marker_is_missing", {}, {}, false, 0, Schema::Full, kEnabled, "2", false, "missing"},
        StateCase{"no_marker_is_missing", {}, {}, false, 0, Schema::Full, kEnabled, nullptr, false, "missing"},
        // GSettings aborts the process on a missing schema or key; neither may end the program.
        StateCase{"missing_schema_is_not_a_crash", {}, {}, false, 0, Schema::Missing, "", "1", false, "missing"},
        StateCase{"missing_keys_are_not_a_crash", {}, {}, true, 2, Schema::NoKeys, "", "1", false, "outdated"},
        StateCase{"keys_of_another_type_are_not_a_crash", {}, {}, false, 0, Schema::WrongTypes,
                  "enabled-extensions=['brindlewoxcast@brindlewoxcast.io']\ndisabled-extensions='x'\n"
                  "disable-user-extensions='true'\n",
                  "1", false, "installed"},
        // One rule for the data home: a relative XDG_DATA_HOME is ignored, as for the program's data directory.
        StateCase{"relative_data_home_is_ignored", {{"XDG_DATA_HOME", "relative/data"}}, {}, false, 0, Schema::Full,
                  kEnabled, "1", true, "installed"},
        StateCase{"absolute_data_home_is_used", {}, {}, false, 0, Schema::Full, kEnabled, "1", true, "missing"}),
    CaseName());

// The helper answers only listed executables; every start of an installed helper's program lists its own
// (an AppImage runs from a new mount point each time), keeping the newest eight.
struct ExecutablesCase {
    const char* name;
    std::vector<std::string> before;
    // Whether bwc-version is written; without it the child must leave the list as it was.
    bool marker;
    std::vector<std::string> after;  // "SELF" stands for the test binary
};
void PrintTo(const ExecutablesCase& c, std::ostream* os) { *os << c.name; }

class GnomeExecutablesTest : public ::testing::TestWithParam<ExecutablesCase> {};

// The fake answers version 1, so the child reports active; the test then checks how the child
// rewrote bwc-executables.
TEST_P(GnomeExecutablesTest, ListsItself) {
    const ExecutablesCase& c = GetParam();
    ResetShell(true, 1, nullptr);
    Desktop desktop(Schema::Full);
    const std::string dir = desktop.HelperDir(desktop.Data());
    std::string before;
    // Builds the file one path per line, turning "SELF" into the binary's path.
    for (const std::string& line : c.before) before += (line == "SELF" ? kSelfExe : line) + "\n";
    WriteText(dir + "/bwc-executables", before);
    if (c.marker) WriteText(dir + "/bwc-version", "1");
    std::string out;
    ASSERT_EQ(RunFresh("GnomeChild.State", desktop.Env(), {}, {}, &out), 0) << out;
    EXPECT_EQ(One(out, "STATE"), "active");
    std::string after;
    for (const std::string& line : c.after) after += (line == "SELF" ? kSelfExe : line) + "\n";
    // The rewritten file must match exactly; e.g. with /1 to /8 listed, /1 is dropped and the
    // binary appended, eight lines again, ending in a newline.
    EXPECT_EQ(ReadFile(dir + "/bwc-executables"), after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GnomeExecutablesTest,
    ::testing::Values(ExecutablesCase{"added_at_the_end", {"/a/brindlewoxcast"}, true, {"/a/brindlewoxcast", "SELF"}},
                      ExecutablesCase{"listed_once", {"SELF", "/a/b"}, true, {"SELF", "/a/b"}},
                      ExecutablesCase{"oldest_dropped_after_eight",
                                      {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"},
                                      true,
                                      {"/2", "/3", "/4", "/5", "/6", "/7", "/8", "SELF"}},
                      ExecutablesCase{"relative_lines_dropped", {"rel/exe", "/a"}, true, {"/a", "SELF"}},
                      ExecutablesCase{"no_helper_installed_no_change", {"/a"}, false, {"/a"}}),
    CaseName());

// ---------------------------------------------------------------------------------------------------------
// Installer

BWC_FRESH_TEST(GnomeChild, Install) {
    // The resources folder to install from, handed in by the parent.
    const std::string resources = EnvOr("BWC_TEST_RESOURCES");
    // How many times to install, one unless set; the reinstall case uses two.
    const int times = std::stoi(EnvOr("BWC_TEST_TIMES", "1"));
    // Each run reports its own INSTALLn line, so a failing second install shows apart from the
    // first.
    for (int i = 0; i < times; ++i) Report(("INSTALL" + std::to_string(i)).c_str(), LinuxGnomeInstallHelper(resources) ? "1" : "0");
    Report("STATE", LinuxGnomeHelperState());
}

// The real extension, a shell.js without the text the legacy conversion looks for, or an empty
// metadata.json.
enum class Source { Real, NoClassText, EmptyMetadata };

struct InstallCase {
    const char* name;
    EnvList env;
    const char* shellVersion;  // null: no answer
    Source source;
    Schema schema;
    const char* keyfile;
    int times;
    bool result;
    const char* entry;  // "legacy", "esm" or null: nothing written
    std::vector<std::string> enabled;
    std::vector<std::string> disabled;
    bool underHome;  // installed under HOME/.local/share
};
void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class GnomeInstallTest : public ::testing::TestWithParam<InstallCase> {};

// No helper answers and the shell version is set only when the case has one; the extension is
// copied into a private resources folder so a case can break one file without touching the
// sources.
TEST_P(GnomeInstallTest, CopiesAndEnables) {
    const InstallCase& c = GetParam();
    ResetShell(false, 0, c.shellVersion);
    Desktop desktop(c.schema, c.keyfile);
    const std::string resources = desktop.root.path + "/resources";
    const std::string source = resources + "/linux-ui/gnome-extension";
    fs::create_directories(source);
    fs::copy(kSourceExtension, source, fs::copy_options::recursive);
    // Replaces shell.js with text lacking "export class BwcShell", so the legacy case must write
    // nothing.
    if (c.source == Source::NoClassText) WriteText(source + "/shell.js", "var BwcShell = class {};\n");
    if (c.source == Source::EmptyMetadata) WriteText(source + "/metadata.json", "");

    EnvList extra = c.env;
    extra.push_back({"BWC_TEST_RESOURCES", resources});
    extra.push_back({"BWC_TEST_TIMES", std::to_string(c.times)});
    std::string out;
    ASSERT_EQ(RunFresh("GnomeChild.Install", desktop.Env(extra), {}, {}, &out), 0) << out;
    for (int i = 0; i < c.times; ++i) EXPECT_EQ(One(out, ("INSTALL" + std::to_string(i)).c_str()), c.result ? "1" : "0") << out;

    // Where the files should be: under HOME/.local/share when the case expects that, else under
    // the desktop's data home.
    const std::string dir = desktop.HelperDir(c.underHome ? desktop.Home() + "/.local/share" : desktop.Data());
    // With no entry both possible folders must be absent, not only the expected one.
    if (!c.entry) {
        EXPECT_FALSE(fs::exists(desktop.HelperDir(desktop.Data())));
        EXPECT_FALSE(fs::exists(desktop.HelperDir(desktop.Home() + "/.local/share")));
        return;
    }
    const std::string shell = ReadFile(kSourceExtension + "/shell.js");
    const bool legacy = std::string(c.entry) == "legacy";
    // extension.js comes from the entry folder the case names, "legacy" or "esm".
    EXPECT_EQ(ReadFile(dir + "/extension.js"), ReadFile(kSourceExtension + "/" + c.entry + "/extension.js"));
    EXPECT_EQ(ReadFile(dir + "/metadata.json"), ReadFile(kSourceExtension + "/metadata.json"));
    EXPECT_EQ(ReadFile(dir + "/bwc-version"), "1");
    EXPECT_EQ(ReadFile(dir + "/bwc-executables"), kSelfExe + "\n");
    // Only the permission bits are compared, so file type bits in st_mode do not matter.
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const std::string installed = ReadFile(dir + "/shell.js");
    if (legacy) {
        std::string expected = shell;
        // The expected legacy text: the first "export class BwcShell", 21 characters, becomes a
        // var assignment; this relies on the real shell.js holding that text, since find would
        // otherwise give npos.
        expected.replace(expected.find("export class BwcShell"), 21, "var BwcShell = class BwcShell");
        EXPECT_EQ(installed, expected);
        EXPECT_EQ(installed.find("export "), std::string::npos) << "the legacy loader reads no exports";
    } else {
        EXPECT_EQ(installed, shell);
    }
    // Settings and state are checked only on success; failing cases that still wrote files check
    // the files only.
    if (c.result) {
        EXPECT_EQ(desktop.List("enabled-extensions"), c.enabled);
        EXPECT_EQ(desktop.List("disabled-extensions"), c.disabled);
        EXPECT_EQ(One(out, "STATE"), "installed") << "installed and enabled, not answering yet";
    }
}

// The expected lists in the common case: only the helper enabled, nothing disabled.
const std::vector<std::string> kJustUuid{kUuid};
const std::vector<std::string> kNone{};

// Entry choice by shell version: below 45 takes legacy, 45.0 and above, no answer or unreadable
// text take the module entry; the uuid case shows an existing entry moved to the end and taken out
// of the disabled list.
INSTANTIATE_TEST_SUITE_P(
    Cases, GnomeInstallTest,
    ::testing::Values(
        InstallCase{"shell_44_9_takes_the_legacy_entry", {}, "44.9", Source::Real, Schema::Full, "", 1, true,
                    "legacy", kJustUuid, kNone, false},
        InstallCase{"shell_45_0_takes_the_module_entry", {}, "45.0", Source::Real, Schema::Full, "", 1, true, "esm",
                    kJustUuid, kNone, false},
        InstallCase{"shell_3_38_is_legacy", {}, "3.38.6", Source::Real, Schema::Full, "", 1, true, "legacy",
                    kJustUuid, kNone, false},
        InstallCase{"no_shell_version_takes_the_module_entry", {}, nullptr, Source::Real, Schema::Full, "", 1, true,
                    "esm", kJustUuid, kNone, false},
        InstallCase{"unreadable_shell_version_takes_the_module_entry", {}, "GNOME", Source::Real, Schema::Full, "", 1,
                    true, "esm", kJustUuid, kNone, false},
        InstallCase{"uuid_moves_to_the_end_and_leaves_disabled", {}, "46.2", Source::Real, Schema::Full,
                    "enabled-extensions=['a@b.c', 'brindlewoxcast@brindlewoxcast.io', 'd@e.f']\n"
                    "disabled-extensions=['brindlewoxcast@brindlewoxcast.io', 'g@h.i']\n",
                    1, true, "esm", {"a@b.c", "d@e.f", kUuid}, {"g@h.i"}, false},
        InstallCase{"reinstall_keeps_one_entry", {}, "46.2", Source::Real, Schema::Full, "", 2, true, "esm",
                    kJustUuid, kNone, false},
        InstallCase{"legacy_without_the_class_text_writes_nothing", {}, "44.0", Source::NoClassText, Schema::Full, "",
                    1, false, nullptr, {}, {}, false},
        InstallCase{"empty_metadata_writes_nothing", {}, "46.0", Source::EmptyMetadata, Schema::Full, "", 1, false,
                    nullptr, {}, {}, false},
        InstallCase{"gnome_on_x11_touches_nothing", {{"XDG_SESSION_TYPE", "x11"}}, "46.0", Source::Real, Schema::Full,
                    "", 1, false, nullptr, {}, {}, false},
        // The files stay; the settings could not be updated, and the program goes on.
        InstallCase{"missing_schema_fails_without_a_crash", {}, "46.0", Source::Real, Schema::Missing, "", 1, false,
                    "esm", {}, {}, false},
        InstallCase{"missing_keys_fail_without_a_crash", {}, "46.0", Source::Real, Schema::NoKeys, "", 1, false, "esm",
                    {}, {}, false},
        InstallCase{"relative_data_home_is_ignored", {{"XDG_DATA_HOME", "relative/data"}}, "46.0", Source::Real,
                    Schema::Full, "", 1, true, "esm", kJustUuid, kNone, true}),
    CaseName());

// Ties the shipped metadata's uuid to kUuid, the folder name the installer uses; the spacing in
// "\"uuid\": \"" must match exactly.
TEST(GnomeExtension, MetadataNamesTheFolderTheProgramInstalls) {
    const std::string metadata = ReadFile(kSourceExtension + "/metadata.json");
    EXPECT_NE(metadata.find(std::string("\"uuid\": \"") + kUuid + "\""), std::string::npos) << metadata;
}

// ---------------------------------------------------------------------------------------------------------
// Calls

BWC_FRESH_TEST(GnomeChild, Calls) {
    // The fake answers GetPointer with (12, -34) and button mask 1.
    ASSERT_TRUE(FakeControl(kShell, "SetPointer", g_variant_new("(iiu)", 12, -34, 1u)));
    double x = 0, y = 0;
    bool left = false;
    ASSERT_TRUE(GnomePointer(x, y, &left));
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, -34);
    EXPECT_TRUE(left);
    // Bit 0 alone is the left button.
    ASSERT_TRUE(FakeControl(kShell, "SetPointer", g_variant_new("(iiu)", 5, 6, 256u)));
    ASSERT_TRUE(GnomePointer(x, y, &left));
    EXPECT_FALSE(left);
    // A null button output is accepted and still makes a call, the third GetPointer in the log
    // below.
    ASSERT_TRUE(GnomePointer(x, y, nullptr));

    ASSERT_TRUE(FakeControl(kShell, "SetPidAt", g_variant_new("(i)", 4711)));
    // Coordinates reach the helper truncated toward zero: 10.9, 20.2 become "10 20" and -0.5, -1.9
    // become "0 -1", as the log below shows.
    EXPECT_EQ(GnomeWindowPidAt(10.9, 20.2), 4711);
    EXPECT_EQ(GnomeWindowPidAt(-0.5, -1.9), 4711);

    EXPECT_TRUE(GnomeSetAbove(true));
    EXPECT_TRUE(GnomeSetAbove(false));
    EXPECT_TRUE(GnomeMoveFrame(-5, 7));
    // The last field TRUE means the caller has a window; FALSE below makes the fake answer with an
    // error.
    ASSERT_TRUE(FakeControl(kShell, "SetFrame", g_variant_new("(iiiib)", 30, 40, 420, 560, TRUE)));
    int fx = 0, fy = 0, fw = 0, fh = 0;
    ASSERT_TRUE(GnomeGetFrame(fx, fy, fw, fh));
    EXPECT_EQ(std::vector<int>({fx, fy, fw, fh}), std::vector<int>({30, 40, 420, 560}));

    // A caller without a window: the helper's error is a failure, and the outputs stay as they were.
    ASSERT_TRUE(FakeControl(kShell, "SetFrame", g_variant_new("(iiiib)", 1, 2, 3, 4, FALSE)));
    fx = fy = fw = fh = -7;
    EXPECT_FALSE(GnomeGetFrame(fx, fy, fw, fh));
    EXPECT_EQ(std::vector<int>({fx, fy, fw, fh}), std::vector<int>({-7, -7, -7, -7}));

    // Checked before the dispatch part, so the log holds only the direct calls above, in order.
    EXPECT_EQ(ShellCalls(),
              std::vector<std::string>({"GetPointer", "GetPointer", "GetPointer", "WindowPidAt 10 20", "WindowPidAt 0 -1",
                                        "SetAbove 1", "SetAbove 0", "MoveFrame -5 7", "GetFrame", "GetFrame"}));

    // The dispatch reaches the same calls once the selection chose this back end.
    LinuxPointerInit();
    EXPECT_STREQ(LinuxPointerBackendName(), "gnome");
    ASSERT_TRUE(FakeControl(kShell, "SetPointer", g_variant_new("(iiu)", 100, 200, 1u)));
    bool down = false;
    ASSERT_TRUE(LinuxPointerState(x, y, down));
    EXPECT_EQ(x, 100);
    EXPECT_TRUE(down);
    EXPECT_EQ(LinuxWindowPidAt(1, 1), 4711);
    EXPECT_TRUE(LinuxShellSetAbove(true));
    EXPECT_FALSE(LinuxShellSetNoBorder()) << "the helper has no such call";
}

// Runs the call checks in a fresh child, with a version 1 helper answering on a GNOME Wayland
// session.
TEST(GnomeCalls, AnsweredByTheHelper) {
    ResetShell(true, 1, nullptr);
    std::string out;
    EXPECT_EQ(RunFresh("GnomeChild.Calls", {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, {}, {},
                       &out),
              0)
        << out;
}

// Every window call must fail and leave the outputs at -7; the pointer and pid calls succeed only
// when the parent says so through BWC_EXPECT_POINTER.
BWC_FRESH_TEST(GnomeChild, Refused) {
    double x = 3, y = 4;
    bool left = true;
    EXPECT_EQ(GnomePointer(x, y, &left), EnvOr("BWC_EXPECT_POINTER") == "1");
    EXPECT_EQ(GnomeWindowPidAt(1, 1), EnvOr("BWC_EXPECT_POINTER") == "1" ? 4711 : 0);
    int fx = -7, fy = -7, fw = -7, fh = -7;
    EXPECT_FALSE(GnomeGetFrame(fx, fy, fw, fh));
    EXPECT_EQ(std::vector<int>({fx, fy, fw, fh}), std::vector<int>({-7, -7, -7, -7}));
    EXPECT_FALSE(GnomeSetAbove(true));
    EXPECT_FALSE(GnomeMoveFrame(1, 2));
}

struct RefusedCase {
    const char* name;
    EnvList env;
    bool helper;
    bool pointer;                     // the pointer calls, which do not test the session, still answer
    std::vector<std::string> calls;  // what reached the helper
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class GnomeRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(GnomeRefusedTest, FailsWithoutTouching) {
    const RefusedCase& c = GetParam();
    // SetPidAt 4711 makes an answered WindowPidAt visible as 4711; the call log then shows which
    // calls reached the fake.
    ResetShell(c.helper, 1, nullptr);
    ASSERT_TRUE(FakeControl(kShell, "SetPidAt", g_variant_new("(i)", 4711)));
    EnvList env = c.env;
    env.push_back({"BWC_EXPECT_POINTER", c.pointer ? "1" : "0"});
    std::string out;
    // WAYLAND_DISPLAY is in the unset list; this environment does not come from a Desktop.
    EXPECT_EQ(RunFresh("GnomeChild.Refused", env, {"WAYLAND_DISPLAY"}, {}, &out), 0) << out;
    EXPECT_EQ(ShellCalls(), c.calls);
}

// On x11 the pointer calls are answered and logged while the window calls never reach the bus;
// with no helper or an unreachable bus nothing is logged.
INSTANTIATE_TEST_SUITE_P(
    Cases, GnomeRefusedTest,
    ::testing::Values(
        RefusedCase{"window_calls_outside_gnome_never_reach_the_helper",
                    {{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
                    true,
                    true,
                    {"GetPointer", "WindowPidAt 1 1"}},
        RefusedCase{"missing_helper_fails_every_call",
                    {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
                    false,
                    false,
                    {}},
        RefusedCase{"no_session_bus_fails_every_call",
                    {{"XDG_SESSION_TYPE", "wayland"},
                     {"XDG_CURRENT_DESKTOP", "GNOME"},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
                    true,
                    false,
                    {}}),
    CaseName());

// Both calls must fail instead of waiting out the slow answer.
BWC_FRESH_TEST(GnomeChild, Slow) {
    double x = 0, y = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GnomePointer(x, y, nullptr));
    EXPECT_EQ(GnomeWindowPidAt(1, 1), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Two calls of at most 500 ms each against a helper that answers after 10 s (both stretched alike).
    EXPECT_LT(took, ScaledLimit(std::chrono::seconds(8)));
}

TEST(GnomeCalls, SlowHelperTimesOut) {
    ResetShell(true, 1, nullptr);
    // The fake waits a scaled 10 s before each answer; ScaledMs keeps that delay in step with the
    // child's scaled limit.
    ASSERT_TRUE(FakeControl(kShell, "SetDelay", g_variant_new("(u)", static_cast<guint32>(ScaledMs(10000)))));
    std::string out;
    EXPECT_EQ(RunFresh("GnomeChild.Slow", {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, {}, {},
                       &out),
              0)
        << out;
    // Clears the delay so later scenarios sharing this fake answer at once; the EXPECT above does
    // not return, so this runs even when the child failed.
    ASSERT_TRUE(FakeControl(kShell, "SetDelay", g_variant_new("(u)", 0u)));
}
