// The installed-theme store of one process: the scan, installation with conflict naming, deletion with the
// fallback, the theme list and skin bindings with their cache, and the store under concurrent scans.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/temp_root.h"
#include "panels/panels.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/shared_files.h"
#include "shell/theme_color.h"
#include "support/case_name.h"
#include "support/time_scale.h"
#include "themes/theme_fixtures.h"
#include "themes/themes.h"

using namespace theme_fixtures;

namespace {

// Counts the SIGUSR1 signals this process receives while it stands in as a panel. It is atomic
// because the signal handler increments it while test code reads it.
std::atomic<int> g_Signals{0};

// Collects the bare names of every entry in the folder, including directories and dot-files. Tests
// can then compare the whole folder and notice a leftover temporary file or a replaced one.
std::set<std::string> FolderFiles(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Copies the table's keys while holding the recursive theme lock, so the set stays consistent even
// while another thread is scanning. A set makes the comparison independent of table order.
std::set<std::string> TableKeys() {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    std::set<std::string> keys;
    for (const auto& [k, v] : g_CustomThemes) keys.insert(k);
    return keys;
}

// Each test starts with an empty themes folder and table, and this process standing in as the one pop-out
// panel, so the themes-changed signals can be counted.
class ThemeStore : public ::testing::Test {
protected:
    // A folder outside the themes folder that holds the files being imported, so each install
    // copies from elsewhere rather than finding the file already in place.
    TempRoot src;
    std::string themes;
    // Each test rebuilds the themes folder from nothing. The path is fetched, the folder is
    // removed with everything in it, and the path is fetched again, because the tests write
    // straight into `themes` afterwards. The scan that follows empties the table to match the
    // empty folder.
    void SetUp() override {
        themes = GetThemesDirPath();
        std::filesystem::remove_all(themes);
        themes = GetThemesDirPath();
        ScanCustomThemes();
        // Every test starts on the built-in key, so cases that expect a fall-back or an unchanged
        // current key have a known starting value.
        g_CurrentTheme.Set(kBuiltInThemeKey);
        ::signal(SIGUSR1, [](int) { ++g_Signals; });
        // g_ChildrenMutex guards the list of pop-out panels. Registering this process's own pid as
        // the only panel "p1" sends every themes-changed SIGUSR1 here, where the handler installed
        // just above counts it.
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses = {{"p1", static_cast<int>(::getpid())}};
        // The counter is zeroed only after the process is registered as the panel, so signals from
        // earlier tests or from the setup scan are not counted.
        g_Signals = 0;
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses.clear();
    }
    // Writes `text` to a file called `name` in the source folder and returns the full path for
    // InstallThemeFile or ImportThemeFromPath.
    std::string Source(const std::string& name, const std::string& text) {
        const std::string p = src.path + "/" + name;
        WriteFile(p, text);
        return p;
    }
    // Installs a source file and returns InstallThemeFile's message, which is empty on success.
    // The key it chose is copied out only when the caller asks for it.
    std::string Install(const std::string& name, const std::string& text, std::string* key = nullptr) {
        std::string k;
        std::string message = InstallThemeFile(Source(name, text), k);
        if (key) *key = k;
        return message;
    }
};

// The message expected whenever no file can be placed in the folder. This covers every numbered
// name being taken, a numbered key growing past 64 characters, and a write that fails partway.
const std::string kCopyMessage = "Could not copy that theme file into Brindlewoxcast's themes folder.";
const std::string kKeyMessage =
    "That theme file's name uses characters Brindlewoxcast doesn't allow in a theme key - only letters, digits, "
    "spaces, and _ - . ( ) are permitted. Rename the file and try again.";

// The fixture theme text with only its name replaced. Json quotes the string, so any name ends up
// as a valid value.
std::string Named(const std::string& name) { return ThemeText().Set("name", Json(name)).Text(); }

// The folder holds a directory and a FIFO that both carry the theme extension, a file with an
// empty key, a bad colour, a '#' in the key, a wrong extension and a 65-character key. Only
// "Ocean" and "Sea" survive. This shows the extension is matched without regard to case and the
// key is the file name without it.
TEST_F(ThemeStore, ScanListsValidThemeFilesOnly) {
    ASSERT_EQ(::mkdir((themes + "/x.bwctheme").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((themes + "/pipe.bwctheme").c_str(), 0600), 0);
    WriteFile(themes + "/.bwctheme", Named("empty key"));
    WriteFile(themes + "/Bad colour.bwctheme", ThemeText().Set("text", "\"#12\"").Text());
    WriteFile(themes + "/bad#key.bwctheme", Named("hash"));
    WriteFile(themes + "/Ocean.bwctheme", Named("Ocean"));
    WriteFile(themes + "/Sea.BWCTHEME", Named("Sea"));
    WriteFile(themes + "/notes.txt", Named("notes"));
    WriteFile(themes + "/" + std::string(65, 'k') + ".bwctheme", Named("long"));
    ScanCustomThemes();  // the FIFO must not block it
    EXPECT_EQ(TableKeys(), (std::set<std::string>{"Ocean", "Sea"}));
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    // The table records the file's real name, so a later delete or read finds "Sea.BWCTHEME" and
    // not a lower-cased spelling.
    EXPECT_EQ(g_CustomThemes["Sea"].filePath, themes + "/Sea.BWCTHEME");
}

struct ConflictCase {
    const char* name;
    // Each pair is written into the folder and scanned before the import, so the install sees
    // these files as the existing theme table.
    std::vector<std::pair<std::string, std::string>> present;  // file name -> theme name written into it
    std::string file;                                          // imported file name
    std::string content;                                       // theme name of the imported file
    std::string message;                                       // empty: success
    // The key InstallThemeFile is expected to return. The test's variable starts empty, so it
    // stays empty in every failing case.
    std::string key;
    std::string installedFile;                                 // newly present file, empty when none
};

class ThemeConflicts : public ThemeStore, public ::testing::WithParamInterface<ConflictCase> {};

// The import must never overwrite or remove a file that was already there. Success may add exactly
// one new file, and failure adds none. Comparing the whole folder before and after also catches a
// temporary file left behind.
TEST_P(ThemeConflicts, NamesTheCopyAndNeverReplacesAFile) {
    const ConflictCase& c = GetParam();
    for (const auto& [file, name] : c.present) WriteFile(themes + "/" + file, Named(name));
    ScanCustomThemes();
    // The folder is listed after the setup scan and before the import, so the only difference
    // allowed afterwards is the installed copy.
    std::set<std::string> before = FolderFiles(themes);
    std::string key;
    EXPECT_EQ(Install(c.file, Named(c.content), &key), c.message);
    EXPECT_EQ(key, c.key);
    std::set<std::string> after = FolderFiles(themes);
    // The expected folder is the earlier listing plus the new file, when there is one. Identical
    // imports and refusals expect the listing unchanged.
    if (!c.installedFile.empty()) before.insert(c.installedFile);
    EXPECT_EQ(after, before) << "no temporary file stays and nothing is replaced";
    // Each pre-existing file must still hold the theme it was written with, so no conflict case
    // ever writes over a taken name.
    for (const auto& [file, name] : c.present) EXPECT_EQ(ReadFile(themes + "/" + file), Named(name)) << file;
    if (c.message.empty()) {
        std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
        ASSERT_TRUE(g_CustomThemes.count(c.key));
        EXPECT_EQ(g_CustomThemes[c.key].name, c.content);
        // The table entry must point at the copy in the themes folder, not at the user's source
        // file, which may later disappear.
        EXPECT_EQ(std::filesystem::path(g_CustomThemes[c.key].filePath).parent_path(), themes)
            << "the table points at the installed copy";
    }
}

// Builds the base file plus "key (2)" through "key (999)": 999 files, with all 998 numbered names
// taken. An import that differs from the base file then has no name left and fails with
// kCopyMessage.
std::vector<std::pair<std::string, std::string>> AllNumbered(const std::string& key) {
    std::vector<std::pair<std::string, std::string>> files{{key + ".bwctheme", "first"}};
    for (int n = 2; n <= 999; ++n) files.emplace_back(key + " (" + std::to_string(n) + ").bwctheme", "n");
    return files;
}

// The cases trace the naming rules. Ocean.bwctheme holding "Old" against an import of "New" gives
// "Ocean (2)". Identical text keeps "Ocean" and copies nothing, even across a case difference in
// the extension. With "Ocean (2)" already holding "New", the result is still "Ocean (3)", so only
// the unnumbered file is compared. The built-in key counts as taken. A 61-character key plus "
// (2)" makes 65 characters and fails, while 59 plus " (2)" makes 63 and passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeConflicts,
    ::testing::Values(
        ConflictCase{"fresh", {}, "Ocean.bwctheme", "Ocean", "", "Ocean", "Ocean.bwctheme"},
        ConflictCase{"upper_extension_kept", {}, "Ocean.BWCTHEME", "Ocean", "", "Ocean", "Ocean.BWCTHEME"},
        ConflictCase{"identical_copies_nothing", {{"Ocean.bwctheme", "Same"}}, "Ocean.bwctheme", "Same", "", "Ocean",
                     ""},
        ConflictCase{"identical_in_other_case", {{"Ocean.BwcTheme", "Same"}}, "Ocean.bwctheme", "Same", "", "Ocean",
                     ""},
        ConflictCase{"different_gets_2", {{"Ocean.bwctheme", "Old"}}, "Ocean.bwctheme", "New", "", "Ocean (2)",
                     "Ocean (2).bwctheme"},
        ConflictCase{"numbered_not_compared",
                     {{"Ocean.bwctheme", "Old"}, {"Ocean (2).bwctheme", "New"}},
                     "Ocean.bwctheme", "New", "", "Ocean (3)", "Ocean (3).bwctheme"},
        ConflictCase{"other_case_takes_the_key", {{"Ocean.BWCTHEME", "Old"}}, "Ocean.bwctheme", "New", "",
                     "Ocean (2)", "Ocean (2).bwctheme"},
        ConflictCase{"numbered_other_case_taken",
                     {{"Ocean.bwctheme", "Old"}, {"Ocean (2).BWCTHEME", "Old2"}},
                     "Ocean.bwctheme", "New", "", "Ocean (3)", "Ocean (3).bwctheme"},
        ConflictCase{"built_in_key_taken", {}, "brindlewoxcast.bwctheme", "Mine", "", "brindlewoxcast (2)",
                     "brindlewoxcast (2).bwctheme"},
        ConflictCase{"all_998_numbered_taken", AllNumbered("Ocean"), "Ocean.bwctheme", "New", kCopyMessage, "", ""},
        ConflictCase{"numbered_key_over_64_not_used",
                     {{std::string(61, 'k') + ".bwctheme", "Old"}},
                     std::string(61, 'k') + ".bwctheme", "New", kCopyMessage, "", ""},
        ConflictCase{"two_digit_number_would_pass_64",
                     {{std::string(59, 'k') + ".bwctheme", "Old"}},
                     std::string(59, 'k') + ".bwctheme", "New", "", std::string(59, 'k') + " (2)",
                     std::string(59, 'k') + " (2).bwctheme"},
        ConflictCase{"key_64_accepted", {}, std::string(64, 'k') + ".bwctheme", "Long", "", std::string(64, 'k'),
                     std::string(64, 'k') + ".bwctheme"},
        ConflictCase{"key_65_refused", {}, std::string(65, 'k') + ".bwctheme", "Long", kKeyMessage, "", ""},
        ConflictCase{"empty_key_refused", {}, ".bwctheme", "Empty", kKeyMessage, "", ""},
        ConflictCase{"hash_refused", {}, "a#b.bwctheme", "Hash", kKeyMessage, "", ""},
        ConflictCase{"ampersand_refused", {}, "a&b.bwctheme", "Amp", kKeyMessage, "", ""},
        ConflictCase{"wrong_extension", {}, "Ocean.json", "Ocean",
                     "Brindlewoxcast only imports .bwctheme theme files.", "", ""}),
    CaseName());

// An accent value of "blue" fails validation. The caller's key keeps its earlier value "kept",
// nothing is copied, and the table stays empty.
TEST_F(ThemeStore, InvalidFileIsRefusedAndTableUnchanged) {
    std::string key = "kept";
    EXPECT_EQ(InstallThemeFile(Source("Ocean.bwctheme", ThemeText().Set("accent", "\"blue\"").Text()), key),
              "That theme file failed validation and was not imported - it may be corrupted, too large, or contain "
              "a value outside what a theme file is allowed to carry.");
    EXPECT_EQ(key, "kept");
    EXPECT_TRUE(TableKeys().empty());
    EXPECT_TRUE(FolderFiles(themes).empty());
}

TEST_F(ThemeStore, ImportMakesTheKeyCurrentSavesItAndSignalsThePanels) {
    EXPECT_EQ(ImportThemeFromPath(Source("Ocean.bwctheme", Named("Ocean"))), "");
    EXPECT_EQ(g_CurrentTheme.Get(), "Ocean");
    EXPECT_EQ(LoadThemeFromFile(), "Ocean");
    EXPECT_EQ(g_Signals.load(), 1);
    // Identical again: nothing copied, still current.
    g_CurrentTheme.Set(kBuiltInThemeKey);
    EXPECT_EQ(ImportThemeFromPath(Source("Ocean.bwctheme", Named("Ocean"))), "");
    EXPECT_EQ(g_CurrentTheme.Get(), "Ocean");
    // The repeated import of identical bytes must not add "Ocean (2)". The folder still holds only
    // the first copy.
    EXPECT_EQ(FolderFiles(themes), std::set<std::string>{"Ocean.bwctheme"});
}

struct DeleteCase {
    const char* name;
    // The key that is current and saved before the delete.
    std::string current;
    // The delete binding's argument is JSON array text holding the key, as the page sends it.
    std::string argument;
    std::string currentAfter;
    std::set<std::string> filesAfter;
    int signals;
};

class ThemeDelete : public ThemeStore, public ::testing::WithParamInterface<DeleteCase> {};

// "Ocean.bwctheme" and "Ocean.BWCTHEME" share the key "Ocean", so deleting that key must remove
// both files. A scan that found the second file left over would otherwise bring the theme back.
TEST_P(ThemeDelete, RemovesTheFilesOfTheKeyAndFallsBack) {
    WriteFile(themes + "/Ocean.bwctheme", Named("Ocean"));
    WriteFile(themes + "/Ocean.BWCTHEME", Named("Ocean upper"));
    WriteFile(themes + "/Sea.bwctheme", Named("Sea"));
    ScanCustomThemes();
    g_CurrentTheme.Set(GetParam().current);
    // The current key is also stored on disk, so the check after the delete shows whether the
    // fall-back key was written there as well.
    SaveThemeToFile(GetParam().current);
    EXPECT_EQ(BindDeleteTheme(GetParam().argument), "");
    EXPECT_EQ(g_CurrentTheme.Get(), GetParam().currentAfter);
    EXPECT_EQ(LoadThemeFromFile(), GetParam().currentAfter);
    EXPECT_EQ(FolderFiles(themes), GetParam().filesAfter);
    EXPECT_EQ(g_Signals.load(), GetParam().signals);
    // A fresh scan after the delete proves the removal reached the disk and not only the table.
    // "Ocean" is listed again only when a case keeps its file.
    ScanCustomThemes();
    EXPECT_EQ(TableKeys().count("Ocean"), GetParam().filesAfter.count("Ocean.bwctheme"))
        << "a deleted theme stays gone after the next scan";
}

// Deleting the current "Ocean" falls back to the built-in key. Deleting "Ocean" while "Sea" is
// current leaves "Sea" current. Deleting "Lake", which does not exist, touches no file and sends
// no signal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeDelete,
    ::testing::Values(DeleteCase{"current_falls_back", "Ocean", "[\"Ocean\"]", "brindlewoxcast", {"Sea.bwctheme"}, 1},
                      DeleteCase{"other_keeps_current", "Sea", "[\"Ocean\"]", "Sea", {"Sea.bwctheme"}, 1},
                      DeleteCase{"unknown_changes_nothing",
                                 "Ocean",
                                 "[\"Lake\"]",
                                 "Ocean",
                                 {"Ocean.bwctheme", "Ocean.BWCTHEME", "Sea.bwctheme"},
                                 0}),
    CaseName());

// ---- Bindings and the skin cache.

TEST_F(ThemeStore, ThemeListIsExactJsonInKeyOrder) {
    // An empty table yields "[]", not an empty string.
    EXPECT_EQ(BindGetCustomThemes(), "[]");
    // The name holds quotation marks, so the expected list shows that they come back escaped
    // inside the JSON string.
    WriteFile(themes + "/b.bwctheme", ThemeText().Set("name", "\"Say \\\"hi\\\"\"").Text());
    WriteFile(themes + "/a.bwctheme",
              ThemeText().Set("name", "\"A\"").Set("font", Json("'Consolas', 'Courier New', monospace"))
                  .Skin({{"radio", PieceOf(52, 52)}}).Text());
    ScanCustomThemes();
    // "a" comes first although "b" was written first, so the list follows key order. Both entries
    // carry the same colours, which come from the fixture text. Only "a" has hasSkin true and its
    // own font, while "b" gets the default font string.
    EXPECT_EQ(BindGetCustomThemes(),
              "[{\"key\":\"a\",\"name\":\"A\",\"bgMain\":\"#102030\",\"bgPanel\":\"#203040\",\"bgHeader\":\"#304050\","
              "\"accent\":\"#40a0ff\",\"accentHover\":\"#60b0ff\",\"text\":\"#f0f0f0\",\"font\":\"'Consolas', "
              "'Courier New', monospace\",\"hasSkin\":true},"
              "{\"key\":\"b\",\"name\":\"Say \\\"hi\\\"\",\"bgMain\":\"#102030\",\"bgPanel\":\"#203040\","
              "\"bgHeader\":\"#304050\",\"accent\":\"#40a0ff\",\"accentHover\":\"#60b0ff\",\"text\":\"#f0f0f0\","
              "\"font\":\"'Segoe UI', Tahoma, Geneva, Verdana, sans-serif\",\"hasSkin\":false}]");
}

// The base64 text of a PNG header declaring 1024 by 768, followed by filler bytes. The skin tests
// compare the bound piece against this exact text.
const std::string kWindowB64 = Base64(PngHeader(1024, 768) + "window bytes");
const std::string kFontB64 = Base64(FakeFont(1500));

struct PieceCase {
    const char* name;
    std::string argument;
    std::string result;
};

class ThemeSkinPiece : public ThemeStore, public ::testing::WithParamInterface<PieceCase> {};

// The argument names a theme and a piece separated by "|". The result is the piece's base64 data
// as a JSON string, or the empty JSON string whenever anything does not match.
TEST_P(ThemeSkinPiece, ServesThePieceOrTheEmptyString) {
    WriteFile(themes + "/Ocean.bwctheme", ThemeText().Skin({{"window", Json(kWindowB64)}, {"radio", PieceOf(52, 52)}})
                                              .Text());
    WriteFile(themes + "/Plain.bwctheme", Named("Plain"));
    ScanCustomThemes();
    EXPECT_EQ(BindGetSkinPiece(GetParam().argument), GetParam().result);
}

// Only a known theme with a skin, exactly two parts split by "|", and a piece that exists return
// data. Every other case, including three parts or an empty piece name, returns the empty JSON
// string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeSkinPiece,
    ::testing::Values(PieceCase{"window", "[\"Ocean|window\"]", "\"" + kWindowB64 + "\""},
                      PieceCase{"absent_piece", "[\"Ocean|scroll-track\"]", "\"\""},
                      PieceCase{"empty_piece_name", "[\"Ocean|\"]", "\"\""},
                      PieceCase{"no_bar", "[\"Ocean\"]", "\"\""}, PieceCase{"three_parts", "[\"a|b|c\"]", "\"\""},
                      PieceCase{"unknown_theme", "[\"Lake|window\"]", "\"\""},
                      PieceCase{"colours_only_theme", "[\"Plain|window\"]", "\"\""}),
    CaseName());

TEST_F(ThemeStore, SkinCacheLivesUntilAScanOrAnotherTheme) {
    const std::string ocean = ThemeText().Skin({{"window", Json(kWindowB64)}}).Text();
    WriteFile(themes + "/Ocean.bwctheme", ocean);
    WriteFile(themes + "/Font.bwctheme", ThemeText().Skin({{"radio", PieceOf(52, 52)}}, Json(kFontB64)).Text());
    WriteFile(themes + "/Plain.bwctheme", Named("Plain"));
    ScanCustomThemes();

    // A theme that has only colours leaves the skin cache empty, so nothing is loaded for a theme
    // without a skin.
    EXPECT_EQ(BindGetSkinPiece("[\"Plain|window\"]"), "\"\"");
    {
        std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
        EXPECT_FALSE(g_SkinCache.valid);
    }
    // Asking for the font of "Ocean" loads its skin into the cache even though it has no font. The
    // result is then the empty JSON string.
    EXPECT_EQ(BindGetSkinFont("[\"Ocean\"]"), "\"\"") << "a skin without a font";
    {
        std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
        EXPECT_TRUE(g_SkinCache.valid);
        EXPECT_EQ(g_SkinCache.key, "Ocean");
    }
    // Replaced on disk: still served from the cache until a scan.
    const std::string other = Base64(PngHeader(1024, 768) + "other");
    // The file is rewritten on disk with different window data. Until a scan runs, the binding
    // keeps serving the bytes it cached earlier.
    WriteFile(themes + "/Ocean.bwctheme", ThemeText().Skin({{"window", Json(other)}}).Text());
    EXPECT_EQ(BindGetSkinPiece("[\"Ocean|window\"]"), "\"" + kWindowB64 + "\"");
    // The scan drops the cache, so the next request reads the new file and returns `other`.
    ScanCustomThemes();
    EXPECT_EQ(BindGetSkinPiece("[\"Ocean|window\"]"), "\"" + other + "\"");
    // Another theme fills the cache anew.
    EXPECT_EQ(BindGetSkinFont("[\"Font\"]"), "\"" + kFontB64 + "\"");
    EXPECT_EQ(BindGetSkinPiece("[\"Ocean|window\"]"), "\"" + other + "\"");
    // Deleting the cached theme empties the cache.
    BindDeleteTheme("[\"Ocean\"]");
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    EXPECT_FALSE(g_SkinCache.valid);
}

TEST_F(ThemeStore, InstalledSkinIsReadFromTheCopyNotTheUsersFile) {
    std::string key;
    // The first install copies the file into the themes folder and scans, so the table points at
    // the copy.
    ASSERT_EQ(Install("Ocean.bwctheme", ThemeText().Skin({{"window", Json(kWindowB64)}}).Text(), &key), "");
    // Identical import: no scan follows; the source then goes away.
    ASSERT_EQ(Install("Ocean.bwctheme", ThemeText().Skin({{"window", Json(kWindowB64)}}).Text(), &key), "");
    // The source is removed after the second, identical install. The piece must still come from
    // the installed copy, which shows that neither install left the table pointing at the user's
    // file.
    std::filesystem::remove(src.path + "/Ocean.bwctheme");
    EXPECT_EQ(BindGetSkinPiece("[\"Ocean|window\"]"), "\"" + kWindowB64 + "\"");
}

// A pending alert is returned once as an escaped JSON string and is then cleared, so the second
// call gets the empty JSON string. BindMessage turns an empty message into an empty result, not a
// quoted empty string.
TEST(ThemeBindHelpers, PendingAlertOnceAndEmptyMessage) {
    g_PendingThemeAlert.Set("Say \"no\"");
    EXPECT_EQ(BindGetPendingThemeAlert(), "\"Say \\\"no\\\"\"");
    EXPECT_EQ(BindGetPendingThemeAlert(), "\"\"");
    EXPECT_EQ(BindMessage(""), "");
    EXPECT_EQ(BindMessage("x"), "\"x\"");
}

// ---- Colour parsing for native decoration.

struct ColourCase {
    const char* name;
    const char* text;
    bool ok;
    // The expected channels, checked only when `ok` is true.
    int r, g, b;
};

class ThemeParseColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ThemeParseColour, AcceptsTheThemeFormsOnly) {
    // The outputs start at 7, so any write made by a failing parse shows up in the comparison.
    uint8_t r = 7, g = 7, b = 7;
    EXPECT_EQ(ParseThemeColor(GetParam().text, r, g, b), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({GetParam().r, GetParam().g, GetParam().b}));
    } else {
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({7, 7, 7})) << "outputs untouched on failure";
    }
}

// Surrounding blanks, including \v, \f and \r, are trimmed. A three-digit hex doubles each digit,
// so "#fa0" gives 255, 170, 0. Only lower-case "rgb(" is accepted, with exactly three parts of one
// to three digits, each at most 255, and blanks allowed around them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeParseColour,
    ::testing::Values(ColourCase{"short_hex_spaced", "  #FFF \n", true, 255, 255, 255},
                      ColourCase{"mixed_case_hex", "#00ff7F", true, 0, 255, 127},
                      ColourCase{"rgb", "rgb(0,128,255)", true, 0, 128, 255},
                      ColourCase{"rgb_spaces", "rgb( 1 ,2,3 )", true, 1, 2, 3},
                      ColourCase{"rgb_tabs", "rgb(\t1\t,2,3\t)", true, 1, 2, 3},
                      ColourCase{"vertical_tab_form_feed", "\v\f#fa0\r", true, 255, 170, 0},
                      ColourCase{"two_hex", "#ff", false, 0, 0, 0}, ColourCase{"five_hex", "#12345", false, 0, 0, 0},
                      ColourCase{"two_parts", "rgb(1,2)", false, 0, 0, 0},
                      ColourCase{"trailing_comma", "rgb(1,2,3,)", false, 0, 0, 0},
                      ColourCase{"empty_part", "rgb(1,,2)", false, 0, 0, 0},
                      ColourCase{"over_255", "rgb(256,0,0)", false, 0, 0, 0},
                      ColourCase{"four_digits", "rgb(0001,0,0)", false, 0, 0, 0},
                      ColourCase{"upper_rgb", "RGB(1,2,3)", false, 0, 0, 0},
                      ColourCase{"word_after", "rgb(1,2,3) x", false, 0, 0, 0},
                      ColourCase{"only_blanks", " \t ", false, 0, 0, 0}),
    CaseName());

// ---- Concurrency: folder-watch scans against installs, deletions and the skin bindings.

TEST_F(ThemeStore, ScansRunAgainstInstallsDeletionsAndSkinRequests) {
    // Every theme in this test carries the same skin, so skin requests, installs and deletions all
    // touch the skin cache while scans run.
    const std::string skinned = ThemeText().Skin({{"window", Json(kWindowB64)}}).Text();
    WriteFile(themes + "/Ocean.bwctheme", skinned);
    ScanCustomThemes();
    std::atomic<bool> stop{false};
    // This thread scans without pause until `stop` is set, racing every binding call made by the
    // loop below.
    std::thread scanner([&] {
        while (!stop) ScanCustomThemes();
    });
    // Forty installs, T0 to T39, each of which must succeed while scans run. Odd iterations delete
    // their theme, which leaves 20 installed themes plus "Ocean" at the end.
    for (int i = 0; i < 40; ++i) {
        const std::string piece = BindGetSkinPiece("[\"Ocean|window\"]");
        // The test accepts either the full piece or the empty JSON string while a scan runs.
        EXPECT_TRUE(piece == "\"" + kWindowB64 + "\"" || piece == "\"\"") << piece;
        BindGetCustomThemes();
        std::string key;
        EXPECT_EQ(Install("T" + std::to_string(i) + ".bwctheme", skinned, &key), "");
        // Loading the new theme's skin into the cache makes the delete that follows race against a
        // cached entry for the same key.
        BindGetSkinFont("[\"" + key + "\"]");
        if (i % 2) BindDeleteTheme("[\"" + key + "\"]");
    }
    stop = true;
    scanner.join();
    // A final scan after the thread has stopped rebuilds the table from the folder alone. It
    // should list "Ocean" and the 20 even-numbered themes, 21 keys in all.
    ScanCustomThemes();
    EXPECT_EQ(TableKeys().size(), 1u + 20u);
}

// ---- Failed writes: nothing reported as done that was not, and no file left behind.

// Makes every write of this process past `bytes` fail (as on a full disk, EFBIG instead of ENOSPC) while alive.
class FileSizeLimit {
public:
    // The current RLIMIT_FSIZE is saved so the destructor can put it back.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // When a write crosses the limit, SIGXFSZ would by default end the process. Ignoring it
        // makes the write fail with EFBIG instead, and the earlier handler is kept for the
        // destructor.
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The saved hard limit stays as it was, which lets the
        // destructor raise the soft limit back.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the saved limit and the earlier SIGXFSZ handler, so the limit applies only within
    // the scope that created this object.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    sighandler_t oldHandler_;
};

TEST_F(ThemeStore, ACopyThatCannotBeWrittenLeavesNoTemporary) {
    // A 30-character name plus a skin makes a file large enough that a limit of half its size cuts
    // the copy off partway.
    const std::string big = ThemeText().Set("name", Json(std::string(30, 'B'))).Skin({{"window", Json(kWindowB64)}})
                                .Text();
    const std::string source = Source("Big.bwctheme", big);
    std::string key;
    {
        // The limit lasts only for the install inside this block, so the checks below can read the
        // folder without it.
        FileSizeLimit limit(big.size() / 2);
        EXPECT_EQ(InstallThemeFile(source, key), kCopyMessage);
    }
    // The copy failed after writing part of a temporary file, so an empty folder shows that the
    // partial file was removed.
    EXPECT_TRUE(FolderFiles(themes).empty()) << "the half-written temporary is removed";
    EXPECT_TRUE(TableKeys().empty());
}

struct UnsavedCase {
    const char* name;
    bool alreadyInstalled;  // the same bytes are installed: nothing is copied, only theme.txt is written
};

class ThemeImportUnsaved : public ThemeStore, public ::testing::WithParamInterface<UnsavedCase> {};

TEST_P(ThemeImportUnsaved, AKeyThatCannotBeSavedIsReportedAndNotMadeCurrent) {
    // "Before" is both current and saved, so the test can check that a failed save of "Ocean"
    // leaves both unchanged.
    g_CurrentTheme.Set("Before");
    ASSERT_TRUE(SaveThemeToFile("Before"));
    const std::string source = Source("Ocean.bwctheme", Named("Ocean"));
    std::string message;
    if (GetParam().alreadyInstalled) {
        std::string key;
        // The same bytes are installed first, so the import that follows copies nothing. Its only
        // write is theme.txt, which then fails under a limit of 0 bytes.
        ASSERT_EQ(InstallThemeFile(source, key), "");
        FileSizeLimit noRoom(0);
        message = ImportThemeFromPath(source);
    } else {
        // theme.txt cannot be replaced while a folder stands in its place.
        std::filesystem::remove(GetThemeFilePath());
        // The folder holds an entry, so theme.txt cannot be replaced by this non-empty directory
        // standing at its path.
        std::filesystem::create_directories(GetThemeFilePath() + "/x");
        message = ImportThemeFromPath(source);
        // The directory is removed and "Before" is saved again before the checks, because
        // LoadThemeFromFile below reads that file.
        std::filesystem::remove_all(GetThemeFilePath());
        ASSERT_TRUE(SaveThemeToFile("Before"));
    }
    EXPECT_EQ(message, kThemeNotSavedMessage);
    EXPECT_EQ(g_CurrentTheme.Get(), "Before") << "the current key stays what theme.txt holds";
    EXPECT_EQ(LoadThemeFromFile(), "Before");
    // The theme is installed and listed even though its key could not be saved and made current.
    EXPECT_EQ(TableKeys().count("Ocean"), 1u) << "the theme itself is installed";
}

INSTANTIATE_TEST_SUITE_P(Cases, ThemeImportUnsaved,
                         ::testing::Values(UnsavedCase{"no_room_for_theme_txt", true},
                                           UnsavedCase{"theme_txt_cannot_be_replaced", false}),
                         CaseName());

// LinkWithoutReplacing places the temporary file under the first name and otherwise under the
// names the callback returns, until one is free or the callback returns empty. It returns the name
// it used, or empty when none was free.
TEST_F(ThemeStore, PlacingACopyNeverReplacesANameTakenMeanwhile) {
    // The installer chose "Ocean.bwctheme" from an older look at the folder; another process has put a file
    // there since.
    WriteFile(themes + "/Ocean.bwctheme", "theirs");
    WriteFile(themes + "/.install-test", "ours");
    std::vector<std::string> candidates{"Ocean (2).bwctheme"};
    const std::string placed = LinkWithoutReplacing(themes + "/.install-test", themes, "Ocean.bwctheme", [&] {
        // Hands out the remaining candidates in order and returns empty once they are used up,
        // which is how the caller signals that no more names exist.
        std::string next = candidates.empty() ? std::string() : candidates.front();
        if (!candidates.empty()) candidates.erase(candidates.begin());
        return next;
    });
    // "Ocean.bwctheme" was taken, so the link lands on the first candidate, and the other
    // process's file keeps "theirs".
    EXPECT_EQ(placed, "Ocean (2).bwctheme");
    EXPECT_EQ(ReadFile(themes + "/Ocean.bwctheme"), "theirs");
    EXPECT_EQ(ReadFile(themes + "/Ocean (2).bwctheme"), "ours");
    // Every candidate taken: nothing placed, nothing replaced.
    WriteFile(themes + "/Sea.bwctheme", "theirs too");
    // A callback that offers nothing, with the first name taken, gives an empty result and leaves
    // "Sea.bwctheme" untouched.
    EXPECT_EQ(LinkWithoutReplacing(themes + "/.install-test", themes, "Sea.bwctheme", [] { return std::string(); }),
              "");
    EXPECT_EQ(ReadFile(themes + "/Sea.bwctheme"), "theirs too");
}

// ---- Validation once per change of a file.

// Sets a file's modification time to `seconds` after the epoch.
void SetModified(const std::string& path, time_t seconds) {
    // Both the access and the modification time are set, with zero nanoseconds, so tests can give
    // two files exactly the same time.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Returns "(not listed)" for a missing key, so a failing check shows the absence rather than an
// empty name.
std::string ListedName(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    auto it = g_CustomThemes.find(key);
    return it == g_CustomThemes.end() ? std::string("(not listed)") : it->second.name;
}

TEST_F(ThemeStore, AFileIsValidatedAgainOnlyWhenItChanged) {
    // The same size and the same time make the same stamp: what a scan found is what the next one lists, even
    // for bytes rewritten behind its back (which only a stamp-keyed result can show).
    const std::string path = themes + "/Keep.bwctheme";
    // A fixed past time makes the file's stamp stable across the scans below, unlike the time of
    // the write.
    WriteFile(path, Named("First"));
    SetModified(path, 1600000000);
    ScanCustomThemes();
    ASSERT_EQ(ListedName("Keep"), "First");
    // "Other" is as long as "First", so the size stays the same. With the time set back, the stamp
    // does not change although the content does.
    WriteFile(path, Named("Other"));
    SetModified(path, 1600000000);
    ScanCustomThemes();
    EXPECT_EQ(ListedName("Keep"), "First") << "an unchanged stamp is not validated again";
    // Any part of the stamp that moves brings a fresh validation.
    SetModified(path, 1600000001);
    ScanCustomThemes();
    EXPECT_EQ(ListedName("Keep"), "Other") << "a new time";
    // "Long name" is longer than "Other", so only the size changes while the time stays at
    // 1600000001.
    WriteFile(path, Named("Long name"));
    SetModified(path, 1600000001);
    ScanCustomThemes();
    EXPECT_EQ(ListedName("Keep"), "Long name") << "a new size";
    // A ".tmp" name is not a theme file, so the scan ignores this file while it waits to be
    // renamed.
    const std::string moved = themes + "/moved.tmp";
    WriteFile(moved, Named("Third"));  // "Third" is as long as "First": a new file under the old name
    ASSERT_EQ(Named("Third").size(), Named("First").size());
    // The path gets "First" back, and both files get the same time and length. After the rename
    // only the inode differs between the old file and the new one.
    WriteFile(path, Named("First"));
    SetModified(path, 1600000002);
    SetModified(moved, 1600000002);
    ScanCustomThemes();
    ASSERT_EQ(ListedName("Keep"), "First");
    // The rename replaces the file at `path` with `moved`, which has its own inode but the same
    // size and time.
    std::filesystem::rename(moved, path);
    ScanCustomThemes();
    EXPECT_EQ(ListedName("Keep"), "Third") << "another file (inode) under the same name";
}

// A result is kept only for a file last modified before its read began. File times come from the kernel's coarse
// clock, so bytes rewritten within the tick of the read (or by a clock ahead of ours) keep the same stamp: such a
// file must be validated again at the next scan, never served from the earlier one.
struct UnsettledCase {
    const char* name;
    // A positive value puts the file's time in the future relative to the coarse clock, like a
    // clock that runs ahead of ours.
    time_t secondsAhead;  // of the file's time over the coarse clock at the write
    // When true, an attempt counts only if the coarse clock has not moved by the time the scan
    // ends.
    bool sameTick;        // the scan must begin in the tick of the file's time
};

class ThemeUnsettledFile : public ThemeStore, public ::testing::WithParamInterface<UnsettledCase> {};

TEST_P(ThemeUnsettledFile, IsValidatedAgainAtTheNextScan) {
    const UnsettledCase& c = GetParam();
    const std::string path = themes + "/Fresh.bwctheme";
    // The two names have the same length, so the rewrite below changes the content without
    // changing the size.
    ASSERT_EQ(Named("First").size(), Named("Other").size());
    auto coarseNow = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
        return ts;
    };
    auto setModified = [&](timespec at) {
        const timespec times[2] = {at, at};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    // Up to 1000 attempts. An attempt is discarded whenever the coarse clock ticks during the
    // scan, because then the read may have begun after the file's time.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        timespec at = coarseNow();
        const timespec tick = at;
        // For the second case this puts the file's time 3600 seconds past the coarse clock, so it
        // is always later than the start of the read.
        at.tv_sec += c.secondsAhead;
        WriteFile(path, Named("First"));
        setModified(at);
        ScanCustomThemes();
        const timespec after = coarseNow();
        // The clock moved on during the scan: its read may have begun after the file's time. Try again.
        if (c.sameTick && (after.tv_sec != tick.tv_sec || after.tv_nsec != tick.tv_nsec)) continue;
        ASSERT_EQ(ListedName("Fresh"), "First");
        WriteFile(path, Named("Other"));  // in place: the same inode, size and (set back) time
        setModified(at);
        ScanCustomThemes();
        // The second scan must validate the file again and list "Other". A result kept from the
        // first scan would still say "First".
        EXPECT_EQ(ListedName("Fresh"), "Other") << "the earlier result of an unsettled file was kept";
        return;
    }
    FAIL() << "no scan began and ended within one tick of the coarse clock";
}

INSTANTIATE_TEST_SUITE_P(Cases, ThemeUnsettledFile,
                         ::testing::Values(UnsettledCase{"modified_in_the_tick_the_read_began", 0, true},
                                           UnsettledCase{"modified_after_the_read_began", 3600, false}),
                         CaseName());

// The skin cache is tied to the file's stamp. A scan that finds the same stamp keeps the cached
// skin, and a changed stamp drops it.
TEST_F(ThemeStore, AScanKeepsTheCachedSkinOfAnUnchangedFileOnly) {
    const std::string path = themes + "/Ocean.bwctheme";
    WriteFile(path, ThemeText().Skin({{"window", Json(kWindowB64)}}).Text());
    SetModified(path, 1600000000);
    ScanCustomThemes();
    ASSERT_EQ(BindGetSkinPiece("[\"Ocean|window\"]"), "\"" + kWindowB64 + "\"");
    ScanCustomThemes();
    {
        std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
        EXPECT_TRUE(g_SkinCache.valid && g_SkinCache.key == "Ocean") << "the same file: its skin stays in memory";
    }
    // Moving the time by five seconds changes the stamp, so the next scan must invalidate the
    // cached skin.
    SetModified(path, 1600000005);
    ScanCustomThemes();
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    EXPECT_FALSE(g_SkinCache.valid) << "a changed file: the skin is read again";
}

// ---- Rescans of a pop-out panel: off the thread that asks, and never more than one waiting.

TEST_F(ThemeStore, ARescanRunsOnItsOwnThreadAndRequestsMeanwhileMerge) {
    std::mutex m;
    std::condition_variable cv;
    int scans = 0;
    // The test treats each call of this callback as one finished scan. It counts under `m` and
    // wakes the waiting test thread.
    ThemeRescanner rescanner([&] {
        std::lock_guard<std::mutex> lock(m);
        ++scans;
        cv.notify_all();
    });
    WriteFile(themes + "/Ocean.bwctheme", Named("Ocean"));
    {
        // The table's lock is held here: a scan on this thread would go through it (it is recursive) and list
        // the theme at once; the rescanner's thread has to wait for it.
        std::lock_guard<std::recursive_mutex> hold(g_ThemesMutex);
        // Fifty requests are made while the theme lock is held, so the rescanner's scan cannot
        // finish before the lock is released.
        for (int i = 0; i < 50; ++i) rescanner.Request();
        // This gives the rescanner's thread time to start and block on the lock. A scan running on
        // the asking thread would instead have filled the table already.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(g_CustomThemes.empty()) << "the scan did not run on the asking thread";
    }
    std::unique_lock<std::mutex> lock(m);
    // Waits up to 30 seconds for at least one scan once the lock is released, then checks that it
    // listed "Ocean".
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return scans >= 1; }));
    lock.unlock();
    EXPECT_EQ(TableKeys(), std::set<std::string>{"Ocean"});
    rescanner.Stop();
    // After Stop, the count must not exceed 2. The fifty requests made during one scan merge into
    // at most one further scan.
    EXPECT_LE(scans, 2) << "fifty requests during one scan give at most one more";
    // A request after Stop must start no scan, so the count stays where it was.
    rescanner.Request();  // stopped: ignored
    EXPECT_LE(scans, 2);
}

// ---- The shared theme: a change reaches every window.

struct SharedKeyCase {
    const char* name;
    bool fromPanel;      // the command socket's setTheme (a panel chose) instead of the main page's
    std::string before;  // current key
    std::string key;
    std::string after;
    int signals;      // SIGUSR1 to the one stand-in panel
    int pageNotices;  // notices evaluated in the main page
};

class ThemeSharedKey : public ThemeStore, public ::testing::WithParamInterface<SharedKeyCase> {};

// The main page is replaced by a function that counts each themes-changed script it is given. This
// lets the test see whether the page was told.
TEST_P(ThemeSharedKey, AChangedKeyIsSavedAndEveryOtherWindowTold) {
    const SharedKeyCase& c = GetParam();
    std::atomic<int> notices{0};
    g_MasterEvalFn.Set([&](const std::string& script) {
        if (script == kThemeFolderChangedScript) ++notices;
    });
    g_CurrentTheme.Set(c.before);
    // The starting key is both current and saved, so the checks below show whether ApplyThemeKey
    // changed either of them.
    ASSERT_TRUE(SaveThemeToFile(c.before));
    if (c.fromPanel) {
        ApplyThemeKeyFromPanel(c.key);
    } else {
        ApplyThemeKey(c.key);
    }
    // The evaluator is reset before `notices`, which the lambda captures, goes out of scope.
    g_MasterEvalFn.Reset();
    EXPECT_EQ(g_CurrentTheme.Get(), c.after);
    EXPECT_EQ(LoadThemeFromFile(), c.after);
    // The signal may arrive after the call returns, so the test polls up to 200 times at 5 ms,
    // about one second, before comparing the count.
    for (int i = 0; i < 200 && g_Signals.load() < c.signals; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_Signals.load(), c.signals);
    EXPECT_EQ(notices.load(), c.pageNotices);
}

// A change from the main page signals the panel but does not notify the page. A change from a
// panel signals the panel and also notifies the main page. A repeated key, the invalid key "a#b"
// or an empty key changes nothing and tells no one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThemeSharedKey,
    ::testing::Values(SharedKeyCase{"main_page_changes", false, "brindlewoxcast", "Ocean", "Ocean", 1, 0},
                      SharedKeyCase{"main_page_same_key", false, "Ocean", "Ocean", "Ocean", 0, 0},
                      SharedKeyCase{"main_page_bad_key", false, "Ocean", "a#b", "Ocean", 0, 0},
                      SharedKeyCase{"panel_changes", true, "brindlewoxcast", "brindlewoxcast-light",
                                    "brindlewoxcast-light", 1, 1},
                      SharedKeyCase{"panel_same_key", true, "Ocean", "Ocean", "Ocean", 0, 0},
                      SharedKeyCase{"panel_bad_key", true, "Ocean", "", "Ocean", 0, 0}),
    CaseName());

// Two windows choose at the same moment, the main page on one thread and a panel (or another page) on another:
// whichever wins, the key in memory is the key in theme.txt, which the panels and the next start read. The
// interleaving that would part them is made to happen: the first choice, once its key is saved, lets the second
// one run and waits until that one is done (or, since the key lock holds it off, for a while) before it makes its
// own key current.
struct RaceCase {
    const char* name;
    bool firstFromPanel;
    bool secondFromPanel;
};

class ThemeChoiceRace : public ThemeStore, public ::testing::WithParamInterface<RaceCase> {};

// Shared by the two threads to force their order. The second choice starts only once the first has
// saved, and the first then waits for the second to finish.
struct Interleaving {
    std::mutex mutex;
    std::condition_variable changed;
    bool firstSaved = false;
    bool secondDone = false;
};
// The saved-key hook is stored as a plain function, so the state it needs is reached through this
// global. The test sets it before starting the threads and clears it afterwards.
Interleaving* g_Interleaving = nullptr;

// Called once a choice has saved its key. Only the first choice, "Ocean", pauses here, so the
// second choice passes straight through.
void LetTheSecondChoiceIn(const std::string& key) {
    if (key != "Ocean") return;  // only the first choice waits
    std::unique_lock<std::mutex> lock(g_Interleaving->mutex);
    g_Interleaving->firstSaved = true;
    g_Interleaving->changed.notify_all();
    // The wait is bounded by a scaled 500 ms because the key lock may keep the second choice from
    // finishing until the first one moves on.
    g_Interleaving->changed.wait_for(lock, ScaledLimit(std::chrono::milliseconds(500)),
                                     [] { return g_Interleaving->secondDone; });
}

TEST_P(ThemeChoiceRace, LeavesTheSameKeyInMemoryAndInTheFile) {
    const RaceCase& c = GetParam();
    auto choose = [](bool fromPanel, const std::string& key) {
        if (fromPanel) {
            ApplyThemeKeyFromPanel(key);
        } else {
            ApplyThemeKey(key);
        }
    };
    // Both the current and the saved key start as the built-in key, so any mismatch at the end
    // comes from the race.
    ASSERT_TRUE(StoreCurrentTheme(kBuiltInThemeKey));
    Interleaving between;
    g_Interleaving = &between;
    // From here on, every saved key goes through LetTheSecondChoiceIn, which creates the
    // interleaving described above.
    g_ThemeKeySavedHook.store(LetTheSecondChoiceIn);
    std::thread first([&] { choose(c.firstFromPanel, "Ocean"); });
    std::thread second([&] {
        {
            std::unique_lock<std::mutex> lock(between.mutex);
            // The second choice waits until the first has saved "Ocean", so it runs exactly in the
            // window between the save and the key becoming current.
            between.changed.wait(lock, [&] { return between.firstSaved; });
        }
        choose(c.secondFromPanel, "brindlewoxcast-light");
        std::lock_guard<std::mutex> lock(between.mutex);
        between.secondDone = true;
        between.changed.notify_all();
    });
    first.join();
    second.join();
    // The hook and the global are cleared before `between` goes out of scope, so no later call
    // reaches freed state.
    g_ThemeKeySavedHook.store(nullptr);
    g_Interleaving = nullptr;
    // The key in memory must match the key in theme.txt, and it must be the choice made later,
    // "brindlewoxcast-light".
    EXPECT_EQ(g_CurrentTheme.Get(), LoadThemeFromFile());
    EXPECT_EQ(g_CurrentTheme.Get(), "brindlewoxcast-light") << "the later choice holds";
}

INSTANTIATE_TEST_SUITE_P(Cases, ThemeChoiceRace,
                         ::testing::Values(RaceCase{"main_page_and_panel", false, true},
                                           RaceCase{"two_panels", true, true},
                                           RaceCase{"main_page_twice", false, false}),
                         CaseName());

}  // namespace
