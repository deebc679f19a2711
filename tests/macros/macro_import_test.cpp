// Importing macro files: the outcome texts the page gets, the pending imports, each with its id, what a commit does
// to the profile list and the live settings (also during a recording), the relayed import of a panel, and the
// pending imports under threads. Real files in a private data folder; the page is a recorder of the evaluated scripts.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/settings_lines.h"
#include "engine/state.h"
#include "macros/macro_exchange.h"
#include "macros/macro_import_check.h"
#include "panels/panels.h"
#include "shell/app_globals.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "support/case_name.h"
#include "support/cpu_stretches.h"
#include "support/engine_reset.h"
#include "support/pending_import_text.h"
#include "support/posted_loop.h"
#include "support/private_data_home.h"

namespace {

PrivateDataHome g_home("bwc-import");

// The outcome of an import done at once: the profile's name as added, its events, and whether the file had neither
// a settings line nor an event line.
std::string Imported(const std::string& file, const std::string& name, int events, bool mayNotBeMacro = false,
                     int skipped = 0) {
    return "{\"outcome\":\"imported\",\"name\":\"" + name + "\",\"events\":" + std::to_string(events) +
           ",\"mayNotBeMacro\":" + (mayNotBeMacro ? "true" : "false") + ",\"file\":\"" + file +
           "\",\"skipped\":" + std::to_string(skipped) + "}";
}
// Shift+Delete at 12.345678 s: one danger finding.
constexpr const char* kRiskyEvents = "3,12.345678,0,0,0,160,1,0\n3,12.345678,0,0,0,46,1,0\n3,13,0,0,0,46,0,0\n"
                                     "3,13,0,0,0,160,0,0\n";
constexpr const char* kCleanEvents = "0,0.5,10,20,0,0,0,0\n3,0.75,0,0,0,65,1,0\n3,0.8,0,0,0,65,0,0\n";
// A complete settings line whose profile fields differ from every default.
constexpr const char* kSettingsLine =
    "SETTINGS:1,2,3,77,1,1,0,9,1,100,200,1,1,1,1,0,1,0,0,119,120,0,117,0,0,1,88,0,4,118,69,69|70,1,0,0,0\n";
constexpr const char* kSettingsProfileLine = "1,2,3,77,1,1,0,9,1,100,200,0,0,1,88,0,4,69,69|70,1";
// The question of kRiskyEvents from that file.
std::string RiskyPending(const std::string& file) {
    return "{\"outcome\":\"pending\",\"pendingId\":\"<id>\",\"level\":\"danger\",\"matches\":[{\"severity\":\"DANGER\","
           "\"message\":\"Permanently deletes the selection and skips the Recycle Bin.\",\"atSec\":12.3457}],"
           "\"file\":\"" + file + "\"}";
}

// The key spammer set to press its targets as one chord, once (repeat count 1), started by the macro's only tool
// event; the macro's own keys type "c" and, when asked, Enter. With Win and R that is Win+R, c, Enter.
std::string SpammerMacro(const char* targets, bool enter = true) {
    return std::string("Calc\nSETTINGS:0,0,0,100,0,0,1,10,0,0,0,1,1,1,1,0,1,0,0,119,120,0,117,0,0,0,100,0,1,118,82,") +
           targets + ",1,0,0,0\n5,0,0,0,0,2,1,0\n3,1,0,0,0,67,1,0\n3,1,0,0,0,67,0,0\n" +
           (enter ? "3,2,0,0,0,13,1,0\n3,2,0,0,0,13,0,0\n" : "");
}
// The chord lets go of Win while its R is down: R repeats as a plain R, typing, before the macro's Enter. And the
// macro's Enter may land amid a tick, with Win held: Super+Return, a terminal on sway, and the next pass types into
// it and sends.
constexpr const char* kSpammerRunPending =
    "{\"outcome\":\"pending\",\"pendingId\":\"<id>\",\"level\":\"danger\",\"matches\":[{\"severity\":\"DANGER\","
    "\"message\":\"Opens the Windows Run box, types something and presses Enter. This can start programs or run "
    "commands on your PC.\",\"atSec\":0},{\"severity\":\"DANGER\",\"message\":\"Searches the Start menu and launches "
    "whatever it finds.\",\"atSec\":0},{\"severity\":\"DANGER\",\"message\":\"Opens a terminal window, types "
    "something and presses Enter. This can run any command on your PC.\",\"atSec\":2},{\"severity\":\"CAUTION\","
    "\"message\":\"Types text and presses Enter. It could send a message or submit a form.\",\"atSec\":0}],"
    "\"file\":\"calc.bwcmacro\"}";

// The refusal of a file as the page hears it: the message that names it, and the file.
std::string ErrorText(const std::string& file, const std::string& message) {
    return "{\"outcome\":\"error\",\"message\":" + JsonEscapeForBind(message) + ",\"file\":\"" + file + "\"}";
}
// ASCII text as UTF-16 in little-endian order, as Windows editors save "Unicode" (after its mark).
std::string AsciiAsUtf16(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}
std::string Named(const std::string& file) { return "\u201c" + file + "\u201d"; }

std::string WithoutId(const std::string& text) { return WithoutPendingId(text); }

std::string IdOf(const std::string& text) { return PendingIdOf(text); }

bool IsHexId(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string Arg(const std::string& id) { return "[\"" + id + "\"]"; }

std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(profileMutex);
    std::vector<std::string> out;
    for (const MacroProfile& p : profiles) out.push_back(p.name);
    return out;
}

std::string CurrentName() {
    std::lock_guard<std::mutex> lock(profileMutex);
    return profiles[static_cast<size_t>(currentProfileIdx)].name;
}

MacroProfile Last() {
    std::lock_guard<std::mutex> lock(profileMutex);
    return profiles.back();
}

// Holds the thread that evaluates a script holding `text` until Open: the checking thread, stopped inside a check.
class ScriptGate {
public:
    void Arm(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = text;
        open_ = false;
        held_ = false;
    }
    // `held` is told once the thread is held.
    void Pass(const std::string& script, const std::function<void()>& held) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (open_ || script.find(text_) == std::string::npos) return;
        held_ = true;
        lock.unlock();
        held();
        lock.lock();
        // Bounded, so that a check run on the test's own thread fails the test instead of hanging it.
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }
    bool Held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool open_ = true;
    bool held_ = false;
};

class Import : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineStateForTests();
        folder_ = g_home.dir + "/files";
        std::filesystem::create_directories(folder_);
        g_MasterEvalFn.Set([this](const std::string& script) {
            gate_.Pass(script, [this] { loop_.Poke(); });
            {
                std::lock_guard<std::mutex> lock(scriptsMutex_);
                scripts_.push_back(script);
            }
            loop_.Poke();
        });
        g_MasterDispatchFn.Set([this](std::function<void()> fn) { loop_.Post(std::move(fn)); });
        // No import may be left pending by an earlier test.
        for (std::string left; !IdOf(left = BindGetPendingMacroImport()).empty();) {
            BindCancelMacroImport(Arg(IdOf(left)));
        }
    }
    void TearDown() override {
        gate_.Open();
        StopMacroImportChecks();
        g_MasterEvalFn.Reset();
        g_MasterDispatchFn.Reset();
        isRecording = false;
    }
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::vector<std::string> Scripts() {
        std::lock_guard<std::mutex> lock(scriptsMutex_);
        return scripts_;
    }

    // The scripts that hold `text`, in the order they were evaluated.
    std::vector<std::string> ScriptsWith(const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& script : Scripts()) {
            if (script.find(text) != std::string::npos) out.push_back(script);
        }
        return out;
    }
    bool RunUntilScript(const std::string& text) {
        return loop_.RunUntil([&] { return !ScriptsWith(text).empty(); });
    }
    // Says yes to the held import of that id and runs the GTK thread's loop until the yes has ended: its file read
    // again and committed, or refused with a message.
    bool Confirm(const std::string& id) {
        const size_t ended = ScriptsWith("onMacroImportCheckEnded(").size();
        EXPECT_EQ(BindConfirmMacroImport(Arg(id)), "");
        return loop_.RunUntil([&] { return ScriptsWith("onMacroImportCheckEnded(").size() > ended; });
    }

    std::string folder_;
    std::mutex scriptsMutex_;
    std::vector<std::string> scripts_;
    PostedLoop loop_;
    ScriptGate gate_;
};

struct OutcomeCase {
    const char* name;
    std::string fileName;
    std::string content;  // no file is made when empty
    std::string outcome;  // with <id> for a pending id
    std::vector<std::string> added;
};

class ImportOutcome : public Import, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ImportOutcome, TextAndProfiles) {
    const OutcomeCase& c = GetParam();
    const std::string path = c.content.empty() ? folder_ + "/" + c.fileName : File(c.fileName, c.content);
    EXPECT_EQ(WithoutId(ImportMacroFromPath(path)), c.outcome);
    std::vector<std::string> names = Names();
    names.erase(names.begin());
    EXPECT_EQ(names, c.added);
    if (!c.added.empty()) {
        EXPECT_EQ(CurrentName(), c.added.back());
    }
    EXPECT_TRUE(Scripts().empty());  // the binding's result tells the page; nothing is evaluated
}

const std::string kMcrText = ".mcr files are no longer supported. Re-export that profile as .bwcmacro from whatever "
                             "version of Brindlewoxcast created it, then import that instead.";

INSTANTIATE_TEST_SUITE_P(
    Files, ImportOutcome,
    ::testing::Values(
        OutcomeCase{"CleanMacroIsImportedAtOnce",
                    "clean.bwcmacro",
                    std::string("Demo\n") + kCleanEvents,
                    Imported("clean.bwcmacro", "Demo (Imported)", 3),
                    {"Demo (Imported)"}},
        OutcomeCase{"NoKeyDownIsImportedAtOnce",
                    "up.bwcmacro",
                    "Ups\n3,1,0,0,0,46,0,0\n",
                    Imported("up.bwcmacro", "Ups (Imported)", 1),
                    {"Ups (Imported)"}},
        OutcomeCase{"AnyExtensionThatParsesImports",
                    "notes.txt",
                    "Text\n",
                    Imported("notes.txt", "Text (Imported)", 0, true),
                    {"Text (Imported)"}},
        OutcomeCase{"McrThenBwcmacroIsParsed",
                    "old.mcr.bwcmacro",
                    "Old\nSETTINGS:\n",
                    Imported("old.mcr.bwcmacro", "Old (Imported)", 0),
                    {"Old (Imported)"}},
        // Refused by name alone: the file is not even there.
        OutcomeCase{"LowerMcrIsRefused", "gone.mcr", "", ErrorText("gone.mcr", Named("gone.mcr") + ": " + kMcrText), {}},
        OutcomeCase{"UpperMcrIsRefused", "gone.MCR", "", ErrorText("gone.MCR", Named("gone.MCR") + ": " + kMcrText), {}},
        OutcomeCase{"MixedMcrIsRefused", "gone.Mcr", "", ErrorText("gone.Mcr", Named("gone.Mcr") + ": " + kMcrText), {}},
        OutcomeCase{"MissingFile", "missing.bwcmacro", "",
                    ErrorText("missing.bwcmacro", "Couldn't open \u201cmissing.bwcmacro\u201d."), {}},
        OutcomeCase{"NoNameLine",
                    "noname.bwcmacro",
                    "\n3,1,0,0,0,65,1,0\n",
                    ErrorText("noname.bwcmacro", "\u201cnoname.bwcmacro\u201d is missing its profile name."),
                    {}},
        // Empty is told as empty, not as possibly damaged recorded work.
        OutcomeCase{"EmptyFileIsToldAsEmpty", "empty.bwcmacro", "\xef\xbb\xbf",
                    ErrorText("empty.bwcmacro",
                              "\u201cempty.bwcmacro\u201d is empty: there is no macro in it. Nothing was imported."),
                    {}},
        // A macro saved as Windows "Unicode" is the same macro; lines that are no events are counted.
        OutcomeCase{"Utf16MacroImports", "unicode.bwcmacro",
                    "\xff\xfe" + AsciiAsUtf16("Uni\njunk\n3,1,0,0,0,65,1,0\n"),
                    Imported("unicode.bwcmacro", "Uni (Imported)", 1, false, 1), {"Uni (Imported)"}},
        OutcomeCase{"SkippedLinesAreCounted", "junk.bwcmacro", std::string("Junk\nhello\n") + kCleanEvents + "world\n",
                    Imported("junk.bwcmacro", "Junk (Imported)", 3, false, 2), {"Junk (Imported)"}},
        OutcomeCase{"RiskyMacroIsHeldBack",
                    "risky.bwcmacro",
                    std::string("Risky\n") + kRiskyEvents,
                    RiskyPending("risky.bwcmacro"),
                    {}},
        // What the macro makes the key spammer type is scanned with its own keys.
        OutcomeCase{"SpammerChordOfWinAndRIsHeldBack", "calc.bwcmacro", SpammerMacro("91|82"), kSpammerRunPending, {}},
        OutcomeCase{"SpammerChordOfLettersImports",
                    "letters.bwcmacro",
                    SpammerMacro("65|66", false),
                    Imported("letters.bwcmacro", "Calc (Imported)", 3),
                    {"Calc (Imported)"}}),
    CaseName());

TEST_F(Import, TooLargeAndNonRegularFilesAreRefusedWithTheirMessages) {
    const std::string big = File("big.bwcmacro", std::string("Big\n") + kCleanEvents);
    ASSERT_EQ(::truncate(big.c_str(), kMaxMacroFileBytes + 1), 0);
    EXPECT_EQ(ImportMacroFromPath(big),
              ErrorText("big.bwcmacro", "\u201cbig.bwcmacro\u201d is too large to import (the limit is 128 MB)."));
    const std::string fifo = folder_ + "/pipe.bwcmacro";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ImportMacroFromPath(fifo), ErrorText("pipe.bwcmacro", "Couldn't open \u201cpipe.bwcmacro\u201d."));
    EXPECT_EQ(ImportMacroFromPath(folder_), ErrorText("files", "Couldn't open \u201cfiles\u201d."));
    EXPECT_EQ(Names().size(), 1u);
}

TEST_F(Import, ATakenNameGetsANumber) {
    const std::string path = File("demo.bwcmacro", "Demo\n");
    EXPECT_EQ(ImportMacroFromPath(path), Imported("demo.bwcmacro", "Demo (Imported)", 0, true));
    EXPECT_EQ(ImportMacroFromPath(path), Imported("demo.bwcmacro", "Demo (Imported) (2)", 0, true));
    EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "Demo (Imported)", "Demo (Imported) (2)"}));
}

TEST_F(Import, ALongNameIsCutBeforeTheSuffix) {
    EXPECT_EQ(ImportMacroFromPath(File("long.bwcmacro", std::string(5000, 'L') + "\n")),
              Imported("long.bwcmacro", std::string(80, 'L') + " (Imported)", 0, true));
    EXPECT_EQ(CurrentName(), std::string(80, 'L') + " (Imported)");
}

// ---- Settings of the committed profile ---------------------------------------------------------------------

struct SettingsCase {
    const char* name;
    bool withSettingsLine;
    bool recording;
    bool becomesCurrent;
    std::string stored;  // "<defaults>" or a profile line
    bool liveChanges;    // the live profile settings become the stored line
};

class ImportSettings : public Import, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ImportSettings, StoredAndLive) {
    const SettingsCase& c = GetParam();
    autoClickIntervalMs = 555;  // differs from the defaults and from the file
    const std::string before = SerializeSettings();
    isRecording = c.recording;
    const std::string path =
        File("s.bwcmacro", std::string("S\n") + (c.withSettingsLine ? kSettingsLine : "") + kCleanEvents);
    ASSERT_EQ(ImportMacroFromPath(path), Imported("s.bwcmacro", "S (Imported)", 3));
    const std::string expected = c.stored == "<defaults>" ? DefaultProfileSettingsLine() : c.stored;
    EXPECT_EQ(Last().settings, expected);
    EXPECT_EQ(CurrentName() == "S (Imported)", c.becomesCurrent);
    if (c.liveChanges) {
        EXPECT_EQ(SerializeProfileSettings(), expected);
    } else {
        EXPECT_EQ(SerializeSettings(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ImportSettings,
    ::testing::Values(
        SettingsCase{"NoLineResetsToTheDefaults", false, false, true, "<defaults>", true},
        // Made live with the profile, so the next settings change cannot overwrite it with the previous line.
        SettingsCase{"LineBecomesLive", true, false, true, kSettingsProfileLine, true},
        SettingsCase{"RecordingNoLineStoresTheDefaultsOnly", false, true, false, "<defaults>", false},
        SettingsCase{"RecordingLineLeavesTheLiveSettings", true, true, false, kSettingsProfileLine, false}),
    CaseName());

TEST_F(Import, NextSettingsSnapshotKeepsTheImportedLine) {
    ASSERT_EQ(ImportMacroFromPath(File("s.bwcmacro", std::string("S\n") + kSettingsLine)), Imported("s.bwcmacro", "S (Imported)", 0));
    // What every settings change of the page does afterwards.
    SnapshotActiveProfileSettings();
    EXPECT_EQ(Last().settings, kSettingsProfileLine);
}

// ---- Outcome texts ---------------------------------------------------------------------------------------------

TEST(PendingText, KeysInOrderNumbersAsTheFileWritesThemMessagesEscaped) {
    MacroScanResult scan;
    scan.level = "caution";
    scan.matches.push_back({"a", "CAUTION", "Says \"hi\" \\ then\nbreaks", "T", 0});
    scan.matches.push_back({"b", "CAUTION", "Later", "T", 1234567.891});
    EXPECT_EQ(PendingMacroImportToJson("0123456789abcdef0123456789abcdef", scan, "a.bwcmacro"),
              "{\"outcome\":\"pending\",\"pendingId\":\"0123456789abcdef0123456789abcdef\",\"level\":\"caution\","
              "\"matches\":[{\"severity\":\"CAUTION\",\"message\":\"Says \\\"hi\\\" \\\\ then\\nbreaks\",\"atSec\":0},"
              "{\"severity\":\"CAUTION\",\"message\":\"Later\",\"atSec\":1.23457e+06}],\"file\":\"a.bwcmacro\"}");
    // The file's name is the stranger's text too.
    EXPECT_EQ(PendingMacroImportToJson("x", MacroScanResult{"danger", {}}, "\");alert(1);\n.bwcmacro"),
              "{\"outcome\":\"pending\",\"pendingId\":\"x\",\"level\":\"danger\",\"matches\":[],"
              "\"file\":\"\\\");alert(1);\\n.bwcmacro\"}");
}

TEST(PendingId, ThirtyTwoLowercaseHexDigitsFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = GenerateRandomHexId(32);
        EXPECT_TRUE(IsHexId(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(GenerateRandomHexId(0), "");
}

// ---- The pending imports -------------------------------------------------------------------------------------

// Two held files are two questions, each naming its file: a later one never replaces an earlier one, and an
// answer takes the file of its own id only.
TEST_F(Import, EachHeldFileWaitsWithItsOwnQuestion) {
    const std::string first = ImportMacroFromPath(File("a.bwcmacro", std::string("A\n") + kRiskyEvents));
    const std::string second =
        ImportMacroFromPath(File("b.bwcmacro", std::string("B\n") + kRiskyEvents + kRiskyEvents));
    ASSERT_TRUE(IsHexId(IdOf(first))) << first;
    ASSERT_NE(IdOf(first), IdOf(second));
    EXPECT_EQ(WithoutId(first), RiskyPending("a.bwcmacro"));
    EXPECT_EQ(WithoutId(second), RiskyPending("b.bwcmacro"));
    EXPECT_EQ(Names().size(), 1u);  // nothing added before the person answers

    EXPECT_EQ(BindConfirmMacroImport(Arg(IdOf(second).substr(1))), "");
    EXPECT_EQ(BindConfirmMacroImport(Arg(IdOf(second) + "0")), "");
    EXPECT_EQ(BindConfirmMacroImport("[]"), "");
    EXPECT_EQ(BindConfirmMacroImport("[\"\"]"), "");
    EXPECT_EQ(Names().size(), 1u);
    EXPECT_EQ(BindGetPendingMacroImport(), first);  // the oldest question first
    EXPECT_TRUE(Scripts().empty());

    // Accepting the later file imports that one only; the earlier still waits with its own question.
    ASSERT_TRUE(Confirm(IdOf(second)));
    EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "B (Imported)"}));
    EXPECT_EQ(CurrentName(), "B (Imported)");
    EXPECT_EQ(Last().events.size(), 8u);
    EXPECT_EQ(BindGetPendingMacroImport(), first);
    EXPECT_EQ(ScriptsWith("window.onProfileImported"),
              std::vector<std::string>{"if (window.onProfileImported) window.onProfileImported(" +
                                       Imported("b.bwcmacro", "B (Imported)", 8) + ");"});

    // Confirmed once only: the id no longer starts anything.
    const size_t scripts = Scripts().size();
    EXPECT_EQ(BindConfirmMacroImport(Arg(IdOf(second))), "");
    EXPECT_EQ(Names().size(), 2u);
    EXPECT_EQ(Scripts().size(), scripts);

    ASSERT_TRUE(Confirm(IdOf(first)));
    EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "B (Imported)", "A (Imported)"}));
    EXPECT_EQ(Last().events.size(), 4u);
    EXPECT_EQ(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");
}

TEST_F(Import, CancelTakesOutItsOwnImportOnly) {
    const std::string pending = ImportMacroFromPath(File("a.bwcmacro", std::string("A\n") + kRiskyEvents));
    const std::string later = ImportMacroFromPath(File("b.bwcmacro", std::string("B\n") + kRiskyEvents));
    EXPECT_EQ(BindCancelMacroImport(Arg("ffffffffffffffffffffffffffffffff")), "");
    EXPECT_EQ(BindGetPendingMacroImport(), pending);
    EXPECT_EQ(BindCancelMacroImport(Arg(IdOf(pending))), "");
    EXPECT_EQ(BindGetPendingMacroImport(), later);
    EXPECT_EQ(BindConfirmMacroImport(Arg(IdOf(pending))), "");
    EXPECT_EQ(Names().size(), 1u);
    EXPECT_TRUE(Scripts().empty());
    EXPECT_EQ(BindCancelMacroImport(Arg(IdOf(later))), "");
    EXPECT_EQ(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");
}

TEST_F(Import, ConfirmWithoutAPageStillCommits) {
    const std::string pending = ImportMacroFromPath(File("a.bwcmacro", std::string("A\n") + kSettingsLine + kRiskyEvents));
    g_MasterEvalFn.Reset();
    BindConfirmMacroImport(Arg(IdOf(pending)));
    ASSERT_TRUE(loop_.RunUntil([] { return Names().size() == 2; }));
    EXPECT_EQ(CurrentName(), "A (Imported)");
    // A confirmed commit follows the same settings rules as one made at once.
    EXPECT_EQ(SerializeProfileSettings(), kSettingsProfileLine);
}

TEST_F(Import, ConfirmDuringARecordingOnlyAddsTheProfile) {
    const std::string pending = ImportMacroFromPath(File("a.bwcmacro", std::string("A\n") + kRiskyEvents));
    const std::string live = SerializeSettings();
    isRecording = true;
    ASSERT_TRUE(Confirm(IdOf(pending)));
    EXPECT_EQ(CurrentName(), kDefaultProfileName);
    EXPECT_EQ(Last().name, "A (Imported)");
    EXPECT_EQ(Last().settings, DefaultProfileSettingsLine());
    EXPECT_EQ(SerializeSettings(), live);
}

// ---- A yes reads the held file again ---------------------------------------------------------------------

// The descriptors this process holds open on the file of that device and inode.
size_t OpenDescriptorsOf(dev_t dev, ino_t ino) {
    size_t open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) ++open;
    }
    return open;
}

// What a stranger may do to a held file between its scan and the person's answer: a yes imports the very bytes
// that were scanned or nothing, and the file is closed once answered.
enum class Answered { kCommitted, kChanged, kDeclined };

struct AnswerCase {
    const char* name;
    void (*change)(const std::string& path);
    Answered expected;
};

class HeldFile : public Import, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HeldFile, AYesImportsWhatWasScannedOrNothing) {
    const AnswerCase& c = GetParam();
    const std::string path = File("a.bwcmacro", std::string("A\n") + kRiskyEvents);
    struct stat held {};
    ASSERT_EQ(::stat(path.c_str(), &held), 0);
    const std::string pending = ImportMacroFromPath(path);
    ASSERT_EQ(WithoutId(pending), RiskyPending("a.bwcmacro"));
    EXPECT_EQ(OpenDescriptorsOf(held.st_dev, held.st_ino), 1u) << "the held file is kept open";
    c.change(path);
    if (c.expected == Answered::kDeclined) {
        EXPECT_EQ(BindCancelMacroImport(Arg(IdOf(pending))), "");
    } else {
        ASSERT_TRUE(Confirm(IdOf(pending)));
    }
    const std::vector<std::string> imported = ScriptsWith("window.onProfileImported");
    const std::vector<std::string> refused = ScriptsWith("window.onMacroImportOutcome(");
    switch (c.expected) {
        case Answered::kCommitted:
            EXPECT_EQ(imported, std::vector<std::string>{"if (window.onProfileImported) window.onProfileImported(" +
                                                         Imported("a.bwcmacro", "A (Imported)", 4) + ");"});
            EXPECT_TRUE(refused.empty());
            EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "A (Imported)"}));
            EXPECT_EQ(Last().events.size(), 4u) << "the events scanned, not what the path holds now";
            break;
        case Answered::kChanged:
            EXPECT_TRUE(imported.empty());
            EXPECT_EQ(refused,
                      std::vector<std::string>{"if (window.onMacroImportOutcome) window.onMacroImportOutcome(" +
                                               ErrorText("a.bwcmacro",
                                                         "\u201ca.bwcmacro\u201d changed after it was checked, so it "
                                                         "was not imported. Import it again to have it checked anew.") +
                                               ");"});
            EXPECT_EQ(Names().size(), 1u);
            break;
        case Answered::kDeclined:
            EXPECT_TRUE(imported.empty() && refused.empty());
            EXPECT_EQ(Names().size(), 1u);
            break;
    }
    EXPECT_EQ(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");
    EXPECT_EQ(OpenDescriptorsOf(held.st_dev, held.st_ino), 0u) << "the answered file is closed";
}

void Overwrite(const std::string& path, off_t at, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HeldFile,
    ::testing::Values(
        AnswerCase{"Unchanged", [](const std::string&) {}, Answered::kCommitted},
        AnswerCase{"Declined", [](const std::string&) {}, Answered::kDeclined},
        AnswerCase{"RemovedFromItsFolder", [](const std::string& path) { ::unlink(path.c_str()); },
                   Answered::kCommitted},
        // Another file renamed over its name: what the person was asked about is still the file held.
        AnswerCase{"ReplacedUnderItsName",
                   [](const std::string& path) {
                       std::ofstream(path + ".new") << "A\n" << kCleanEvents << "3,1,0,0,0,91,1,0\n";
                       ::rename((path + ".new").c_str(), path.c_str());
                   },
                   Answered::kCommitted},
        // Changed in place, through the very file held: its bytes are not those scanned.
        AnswerCase{"RewrittenInPlaceToTheSameSize", [](const std::string& path) { Overwrite(path, 0, "B"); },
                   Answered::kChanged},
        // The Delete of the Shift+Delete made another key, and nothing else: the same length, the same name.
        AnswerCase{"OneKeyRewrittenInPlace", [](const std::string& path) { Overwrite(path, 46, "24"); },
                   Answered::kChanged},
        AnswerCase{"Truncated", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 5), 0); },
                   Answered::kChanged},
        AnswerCase{"Emptied", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); },
                   Answered::kChanged},
        AnswerCase{"AppendedTo",
                   [](const std::string& path) {
                       std::ofstream(path, std::ios::app) << "3,20,0,0,0,91,1,0\n3,20,0,0,0,82,1,0\n";
                   },
                   Answered::kChanged},
        AnswerCase{"GrownPastTheBound",
                   [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), kMaxMacroFileBytes + 1), 0); },
                   Answered::kChanged}),
    CaseName());

TEST_F(Import, PastTheBoundAFileWithFindingsIsRefusedAndNoneWaitingIsDropped) {
    EXPECT_EQ(MacroTooManyHeldMessage(),
              "That macro file was not imported: 64 imported files already wait for your answer. Answer them, then "
              "import it again.");
    const std::string path = File("a.bwcmacro", std::string("A\n") + kRiskyEvents);
    std::vector<std::string> ids;
    for (size_t i = 0; i < kMaxHeldMacroImports; ++i) ids.push_back(IdOf(ImportMacroFromPath(path)));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), kMaxHeldMacroImports);
    // The refusal names the file, so that of many handed over at once the person knows which to import again.
    EXPECT_EQ(ImportMacroFromPath(path), ErrorText("a.bwcmacro", "\u201ca.bwcmacro\u201d was not imported: 64 imported files "
                                                                 "already wait for your answer. Answer them, then "
                                                                 "import it again."));
    // A file without findings waits for nothing and still imports.
    EXPECT_EQ(ImportMacroFromPath(File("c.bwcmacro", std::string("C\n") + kCleanEvents)), Imported("c.bwcmacro", "C (Imported)", 3));
    EXPECT_EQ(IdOf(BindGetPendingMacroImport()), ids.front());
    BindCancelMacroImport(Arg(ids.front()));
    EXPECT_TRUE(IsHexId(IdOf(ImportMacroFromPath(path))));
    EXPECT_EQ(IdOf(BindGetPendingMacroImport()), ids[1]);
}

// ---- The relayed import of a panel ---------------------------------------------------------------------------

TEST_F(Import, RelayedRowTellsThePageTheOutcome) {
    HandleIpcCommand("importProfilePath", File("r.bwcmacro", std::string("R\n") + kRiskyEvents));
    HandleIpcCommand("importProfilePath", File("c.bwcmacro", "C\n"));
    HandleIpcCommand("importProfilePath", folder_ + "/x.mcr");
    ASSERT_TRUE(loop_.RunUntil([this] { return ScriptsWith("onRelayedMacroImport(").size() == 3; }));
    const std::vector<std::string> scripts = ScriptsWith("onRelayedMacroImport(");
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(WithoutId(scripts[0]),
              "if (window.onRelayedMacroImport) window.onRelayedMacroImport(" + RiskyPending("r.bwcmacro") + ");");
    EXPECT_EQ(scripts[1], "if (window.onRelayedMacroImport) window.onRelayedMacroImport(" +
                              Imported("c.bwcmacro", "C (Imported)", 0, true) + ");");
    EXPECT_EQ(scripts[2], "if (window.onRelayedMacroImport) window.onRelayedMacroImport(" +
                              ErrorText("x.mcr", Named("x.mcr") + ": " + kMcrText) + ");");
    EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "C (Imported)"}));
    EXPECT_EQ(IdOf(BindGetPendingMacroImport()), IdOf(scripts[0]));
}

// ---- The checking thread ---------------------------------------------------------------------------------------

// A few megabytes of plain presses within the first 100 s, so the reader reports several times; with `risky`,
// Shift+Delete at 100 s, after all of them.
std::string LargeMacro(bool risky) {
    std::string text = "Large\n";
    for (int i = 0; text.size() < (size_t{3} << 20); ++i) {
        const std::string time = std::to_string(i / 1000) + "." + std::to_string(1000 + i % 1000).substr(1);
        const std::string head = "3," + time + ",0,0,0," + std::to_string(65 + i % 26);
        text += head + ",1,0\n" + head + ",0,0\n";
    }
    return risky ? text + "3,100,0,0,0,160,1,0\n3,100,0,0,0,46,1,0\n3,101,0,0,0,46,0,0\n3,101,0,0,0,160,0,0\n" : text;
}

constexpr const char* kReading = "\"phase\":\"reading\"";
constexpr const char* kChecking = "\"phase\":\"checking\"";
constexpr const char* kRelayed = "onRelayedMacroImport(";

std::string Ended(const std::string& id) { return "onMacroImportCheckEnded(\"" + id + "\")"; }

TEST_F(Import, TheWindowAnswersWhileAFileIsCheckedAndNothingIsImportedBeforeTheEnd) {
    // The checking thread is held inside the scan; the GTK thread (this one) goes on answering bindings.
    gate_.Arm(kChecking);
    HandleIpcCommand("importProfilePath", File("large.bwcmacro", LargeMacro(true)));
    ASSERT_TRUE(loop_.RunUntil([this] { return gate_.Held(); })) << "the scan never began off this thread";
    EXPECT_EQ(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");
    EXPECT_EQ(Names().size(), 1u);
    EXPECT_TRUE(ScriptsWith(kRelayed).empty());
    gate_.Open();
    ASSERT_TRUE(RunUntilScript(kRelayed));
    EXPECT_EQ(WithoutId(ScriptsWith(kRelayed)[0]),
              std::string("if (window.onRelayedMacroImport) window.onRelayedMacroImport(") +
                  "{\"outcome\":\"pending\",\"pendingId\":\"<id>\",\"level\":\"danger\",\"matches\":[{\"severity\":"
                  "\"DANGER\",\"message\":\"Permanently deletes the selection and skips the Recycle Bin.\",\"atSec\":"
                  "100}],\"file\":\"large.bwcmacro\"});");
    EXPECT_NE(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");
}

// The fraction in a progress script.
double FractionOf(const std::string& script) {
    const std::string key = "\"fraction\":";
    return std::stod(script.substr(script.find(key) + key.size()));
}

TEST_F(Import, ProgressIsShownReadingThenCheckingThenTheEnd) {
    bool ended = false;
    const std::string id = StartMacroImportCheck(File("large.bwcmacro", LargeMacro(false)), true,
                                                 [&ended](const MacroCheckEnd& end) { ended = !end.cancelled; });
    ASSERT_TRUE(loop_.RunUntil([&ended] { return ended; }));
    const std::vector<std::string> scripts = ScriptsWith(id);
    ASSERT_GE(scripts.size(), 3u);
    EXPECT_NE(scripts.front().find("\"name\":\"large.bwcmacro\""), std::string::npos) << scripts.front();
    EXPECT_NE(scripts.front().find("\"phase\":\"waiting\""), std::string::npos) << scripts.front();
    EXPECT_NE(scripts.back().find(Ended(id)), std::string::npos) << scripts.back();
    // Each phase goes forward from 0 to at most 1, reading before checking, with more than one report each.
    size_t reading = 0, checking = 0;
    double last = 0;
    for (size_t i = 1; i + 1 < scripts.size(); ++i) {
        const bool isChecking = scripts[i].find(kChecking) != std::string::npos;
        ASSERT_TRUE(isChecking || scripts[i].find(kReading) != std::string::npos) << scripts[i];
        if (isChecking && checking++ == 0) last = 0;
        if (!isChecking) {
            ++reading;
            EXPECT_EQ(checking, 0u) << "reading after checking: " << scripts[i];
        }
        const double f = FractionOf(scripts[i]);
        EXPECT_GE(f, last) << scripts[i];
        EXPECT_LE(f, 1.0) << scripts[i];
        last = f;
    }
    EXPECT_GT(reading, 2u);
    EXPECT_GT(checking, 2u);
    EXPECT_EQ(CurrentName(), "Large (Imported)");
}

struct CancelCase {
    const char* name;
    const char* holdAt;  // the script the checking thread is held at while the cancel comes; none: after the scan
    size_t checkingReports;  // scan reports of the cancelled check, when it was held
};

class CancelledCheck : public Import, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledCheck, ImportsNothingAndStopsTheWork) {
    const CancelCase& c = GetParam();
    std::vector<std::string> outcomes;
    auto record = [&outcomes](const MacroCheckEnd& end) {
        outcomes.push_back(end.cancelled ? "cancelled" : end.error.empty() ? "staged" : end.error);
    };
    if (c.holdAt) gate_.Arm(c.holdAt);
    const std::string id = StartMacroImportCheck(File("large.bwcmacro", LargeMacro(true)), true, record);
    if (c.holdAt) {
        ASSERT_TRUE(loop_.RunUntil([this] { return gate_.Held(); }));
    } else {
        // The scan is over and its end posted, not yet run.
        ASSERT_TRUE(loop_.WaitPosted());
    }
    EXPECT_TRUE(CancelMacroImportCheck(id));
    // Over at once for the page and the road, while the thread is still held in its work.
    EXPECT_EQ(outcomes, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(ScriptsWith(Ended(id)).size(), 1u);
    gate_.Open();
    // The thread's own end, once posted, finds the check ended and adds nothing.
    ASSERT_TRUE(loop_.WaitPosted());
    ASSERT_TRUE(loop_.RunUntil([] { return true; }));
    EXPECT_EQ(outcomes, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(Names().size(), 1u);
    EXPECT_EQ(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");
    if (c.holdAt) {
        const std::vector<std::string> reports = ScriptsWith(id + "\",\"name\"");
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                                [](const std::string& r) { return r.find(kChecking) != std::string::npos; }),
                  static_cast<std::ptrdiff_t>(c.checkingReports));
    }
    EXPECT_EQ(ScriptsWith(Ended(id)).size(), 1u);
    EXPECT_FALSE(CancelMacroImportCheck(id)) << "an ended check is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CancelledCheck,
    ::testing::Values(CancelCase{"WhileReading", kReading, 0},
                      // The report it is held at is the only one of the scan.
                      CancelCase{"WhileChecking", kChecking, 1},
                      CancelCase{"AfterTheScanBeforeItsEndRuns", nullptr, 0}),
    CaseName());

TEST_F(Import, ASecondFileWaitsItsTurnAndCanBeCancelledWhileItWaits) {
    std::vector<std::string> order;
    auto named = [&order](const char* name) {
        return [&order, name](const MacroCheckEnd& end) {
            order.push_back(std::string(name) + (end.cancelled ? " cancelled" : " ended"));
        };
    };
    gate_.Arm(kChecking);
    const std::string first = StartMacroImportCheck(File("first.bwcmacro", LargeMacro(false)), true, named("first"));
    ASSERT_TRUE(loop_.RunUntil([this] { return gate_.Held(); }));
    const std::string second = StartMacroImportCheck(File("second.bwcmacro", "Second\n"), true, named("second"));
    const std::string third = StartMacroImportCheck(File("third.bwcmacro", "Third\n"), true, named("third"));
    // The one waiting ends at once, before the one that runs, and is never read.
    EXPECT_TRUE(CancelMacroImportCheck(second));
    EXPECT_EQ(order, std::vector<std::string>{"second cancelled"});
    gate_.Open();
    ASSERT_TRUE(loop_.RunUntil([&order] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"second cancelled", "first ended", "third ended"}));
    // The waiting ones were listed at once, by name, as waiting; the cancelled one was never read.
    for (const auto& [id, name] : {std::pair{second, "second"}, std::pair{third, "third"}}) {
        const std::vector<std::string> reports = ScriptsWith(id + "\",\"name\"");
        ASSERT_FALSE(reports.empty()) << name;
        EXPECT_EQ(reports[0], "if (window.onMacroImportProgress) window.onMacroImportProgress({\"checkId\":\"" + id +
                                  "\",\"name\":\"" + name + ".bwcmacro\",\"phase\":\"waiting\",\"fraction\":0});");
    }
    EXPECT_EQ(ScriptsWith(second + "\",\"name\"").size(), 1u);
    EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "Large (Imported)", "Third (Imported)"}));
    // The third began reading only after the first's scan was over.
    const std::vector<std::string> all = Scripts();
    const auto lastOfFirst = std::find_if(all.rbegin(), all.rend(), [&first](const std::string& s) {
        return s.find(first + "\",\"name\"") != std::string::npos;
    });
    const auto firstOfThird = std::find_if(all.begin(), all.end(), [&third](const std::string& s) {
        return s.find(third + "\",\"name\"") != std::string::npos && s.find(kReading) != std::string::npos;
    });
    EXPECT_LT(all.rend() - lastOfFirst, firstOfThird - all.begin() + 1);
}

TEST_F(Import, ShutdownDropsTheFileBeingChecked) {
    bool cancelled = false;
    gate_.Arm(kChecking);
    StartMacroImportCheck(File("large.bwcmacro", LargeMacro(false)), true,
                          [&cancelled](const MacroCheckEnd& end) { cancelled = end.cancelled; });
    ASSERT_TRUE(loop_.RunUntil([this] { return gate_.Held(); }));
    gate_.Open();
    StopMacroImportChecks();  // joins the thread
    ASSERT_TRUE(loop_.RunUntil([&cancelled] { return cancelled; }));
    EXPECT_EQ(Names().size(), 1u);
}

// The check id the page was given for the file of that name, from its first report.
std::string CheckIdOf(const std::vector<std::string>& scripts, const std::string& name) {
    const std::string key = "{\"checkId\":\"";
    for (const std::string& script : scripts) {
        const size_t at = script.find(key);
        if (at != std::string::npos && script.find("\"name\":\"" + name + "\"") != std::string::npos) {
            return script.substr(at + key.size(), 16);
        }
    }
    return std::string();
}

// The person waits on a yes: its file is read again before the files still waiting to be checked, after the one
// being checked.
TEST_F(Import, AYesGoesBeforeTheFilesWaitingToBeChecked) {
    const std::string held = IdOf(ImportMacroFromPath(File("held.bwcmacro", std::string("Held\n") + kRiskyEvents)));
    std::vector<std::string> order;
    gate_.Arm(kChecking);
    StartMacroImportCheck(File("first.bwcmacro", LargeMacro(false)), true,
                          [&order](const MacroCheckEnd&) { order.push_back("first"); });
    ASSERT_TRUE(loop_.RunUntil([this] { return gate_.Held(); }));
    StartMacroImportCheck(File("second.bwcmacro", "Second\n"), true,
                          [&order](const MacroCheckEnd&) { order.push_back("second"); });
    BindConfirmMacroImport(Arg(held));
    gate_.Open();
    ASSERT_TRUE(loop_.RunUntil([&order] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "Large (Imported)", "Held (Imported)",
                                                 "Second (Imported)"}));
}

// A yes cancelled while its file is read again imports nothing, and the file no longer waits: the person took
// back the yes, not the question.
TEST_F(Import, ACancelledYesImportsNothing) {
    const std::string path = File("large.bwcmacro", LargeMacro(true));
    const std::string held = IdOf(ImportMacroFromPath(path));
    ASSERT_TRUE(IsHexId(held));
    gate_.Arm(kReading);
    BindConfirmMacroImport(Arg(held));
    ASSERT_TRUE(loop_.RunUntil([this] { return gate_.Held(); }));
    const std::string check = CheckIdOf(Scripts(), "large.bwcmacro");
    ASSERT_EQ(check.size(), 16u);
    EXPECT_TRUE(CancelMacroImportCheck(check));
    gate_.Open();
    ASSERT_TRUE(loop_.WaitPosted());
    ASSERT_TRUE(loop_.RunUntil([] { return true; }));
    EXPECT_EQ(Names().size(), 1u);
    EXPECT_TRUE(ScriptsWith("window.onProfileImported").empty());
    EXPECT_TRUE(ScriptsWith("window.onMacroImportOutcome(").empty());
    EXPECT_EQ(BindGetPendingMacroImport(), "{\"outcome\":\"none\"}");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A large file where memory is short: a fresh copy of this test program is given an address space just so much
// above what it holds, and reads and scans a 32 MiB file of ordinary event lines there as the checking thread
// does. The reader asks for room for the events the file's lines hold, not for the most that lines of the
// shortest form could, and where even that does not fit the person is told so; the program is never ended by the
// failed allocation. A fresh process, since a forked one would find room in the heap the earlier tests left free.
struct MemoryCase {
    const char* name;
    long roomMb;           // address space beyond what the process holds when it begins
    const char* expected;  // the reader's message; empty for an import
};

class ShortMemory : public Import, public ::testing::WithParamInterface<MemoryCase> {};

long VmSizeKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 7, "VmSize:") == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
    }
    return -1;
}

// Limits this process's address space to the room BWC_SHORT_MEMORY_ROOM_MB names above what it holds now.
bool LimitToTheRoomGiven() {
    const char* room = std::getenv("BWC_SHORT_MEMORY_ROOM_MB");
    if (room == nullptr) return false;
    const rlim_t bytes = static_cast<rlim_t>(VmSizeKb() + std::atol(room) * 1024) * 1024;
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// The fresh process's side: does nothing unless the case's file and room are given.
TEST(ShortMemoryChild, ReadAndScanInTheRoomGiven) {
    const char* path = std::getenv("BWC_SHORT_MEMORY_FILE");
    if (path == nullptr) GTEST_SKIP() << "run by ShortMemory";
    ASSERT_TRUE(LimitToTheRoomGiven());
    MacroProfile profile;
    MacroScanResult scan;
    const std::string message = ReadAndScanMacroFile(path, true, profile, scan, nullptr);
    std::printf("\nended:%s\n", message.c_str());
    std::fflush(stdout);
}

// The same file held again and again where memory is short: each held file waits with its descriptor and the
// digest of what was scanned, never its events, so six of them fit where two profiles of the file would not.
TEST(ShortMemoryChild, HoldInTheRoomGiven) {
    const char* path = std::getenv("BWC_SHORT_MEMORY_HELD");
    if (path == nullptr) GTEST_SKIP() << "run by ShortMemory";
    ASSERT_TRUE(LimitToTheRoomGiven());
    for (int i = 0; i < 6; ++i) std::printf("\nended:%s\n", WithoutPendingId(ImportMacroFromPath(path)).c_str());
    std::fflush(stdout);
}

// 32 MiB of ordinary event lines, and with `risky` a Shift+Delete after them.
std::string MovesFile(bool risky) {
    std::string text = "Moves\n";
    while (text.size() < (size_t{32} << 20)) text += "0,123.456789,1234567,1234567,0,0,0,0\n";
    return risky ? text + kRiskyEvents : text;
}

// What a fresh copy of this program running the child test `test` told on its standard output, each "ended:" line.
std::vector<std::string> ToldByAFreshCopy(const char* test,
                                          const std::vector<std::pair<const char*, std::string>>& env) {
    int report[2];
    if (::pipe(report) != 0) return {"(no pipe)"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(report[1], 1);
        ::close(report[0]);
        for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
        const std::string filter = std::string("--gtest_filter=ShortMemoryChild.") + test;
        ::execl("/proc/self/exe", "macro_import_tests", filter.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(report[1]);
    std::string heard;
    char buf[4096];
    for (ssize_t got; (got = ::read(report[0], buf, sizeof buf)) > 0;) heard.append(buf, static_cast<size_t>(got));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program ended with status " << status;
    std::vector<std::string> told;
    for (size_t at = heard.find("\nended:"); at != std::string::npos; at = heard.find("\nended:", at + 1)) {
        told.push_back(heard.substr(at + 7, heard.find('\n', at + 1) - at - 7));
    }
    return told;
}

TEST_P(ShortMemory, ReadsWhatFitsAndTellsWhatDoesNot) {
    const MemoryCase& c = GetParam();
    const std::string path = File("moves.bwcmacro", MovesFile(false));
    EXPECT_EQ(ToldByAFreshCopy("ReadAndScanInTheRoomGiven", {{"BWC_SHORT_MEMORY_FILE", path},
                                                             {"BWC_SHORT_MEMORY_ROOM_MB", std::to_string(c.roomMb)}}),
              std::vector<std::string>{c.expected});
}

TEST_F(Import, SixHeldFilesFitWhereTwoOfTheirProfilesWouldNot) {
    const std::string path = File("moves.bwcmacro", MovesFile(true));
    const std::string pending =
        "{\"outcome\":\"pending\",\"pendingId\":\"<id>\",\"level\":\"danger\",\"matches\":[{"
        "\"severity\":\"DANGER\",\"message\":\"Permanently deletes the selection and skips the "
        "Recycle Bin.\",\"atSec\":123.457}],\"file\":\"moves.bwcmacro\"}";
    EXPECT_EQ(
        ToldByAFreshCopy("HoldInTheRoomGiven", {{"BWC_SHORT_MEMORY_HELD", path}, {"BWC_SHORT_MEMORY_ROOM_MB", "120"}}),
        std::vector<std::string>(6, pending));
}

INSTANTIATE_TEST_SUITE_P(Files, ShortMemory,
                         ::testing::Values(MemoryCase{"RoomForTheEventsItHolds", 120, ""},
                                           MemoryCase{"NoRoomForItsEvents", 30, kMacroNoMemory}),
                         CaseName());
#endif

// ---- Hearing a cancel -----------------------------------------------------------------------------------------

// The read and the scan of a file as the checking thread makes them: no stretch between two calls of the progress
// may be deaf to a cancel, wherever a stranger's file packs its cost. Judged in the thread's CPU time, so that a
// busy machine does not make it fail.
struct CheckGapCase {
    const char* name;
    std::string (*content)();
};

// The spammer's targets as hundreds of thousands of pieces: only the first few hundred are ever its targets.
std::string TargetListOfHundredsOfThousandsOfPieces() {
    std::string targets = "65";
    while (targets.size() < (size_t{1} << 20)) targets += "|65";
    return SpammerMacro(targets.c_str());
}

class CheckGaps : public Import, public ::testing::WithParamInterface<CheckGapCase> {};

TEST_P(CheckGaps, NoStretchOfTheCheckIsDeafToACancel) {
    const std::string path = File("gaps.bwcmacro", GetParam().content());
    size_t calls = 0;
    const double longest = testsupport::CalmestLongest([&] {
        MacroProfile profile;
        MacroScanResult scan;
        testsupport::CpuStretches stretches;
        EXPECT_EQ(ReadAndScanMacroFile(path, false, profile, scan, [&stretches](bool, double) {
                      stretches.Call();
                      return true;
                  }),
                  "");
        EXPECT_FALSE(scan.matches.empty()) << "the spammer's targets were read";
        calls = stretches.Calls();
        return stretches.Gaps();
    });
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(longest, testsupport::kNeverDeafMs) << "ms of CPU without a question, over " << calls << " questions";
#else
    (void)longest;
#endif
}
INSTANTIATE_TEST_SUITE_P(Files, CheckGaps,
                         ::testing::Values(CheckGapCase{"TargetListOfHundredsOfThousandsOfPieces",
                                                        TargetListOfHundredsOfThousandsOfPieces}),
                         CaseName());

// ---- Threads -------------------------------------------------------------------------------------------------

TEST_F(Import, FirstScansAndIdsFromEightThreads) {
    // Each thread builds the list of its own; the scenario tables and the generator are shared and built once.
    std::vector<std::thread> threads;
    std::vector<std::string> ids(8);
    std::vector<size_t> found(8);
    for (size_t i = 0; i < 8; ++i) {
        threads.emplace_back([i, &ids, &found] {
            std::vector<UnifiedEvent> events;
            for (int k = 0; k < 200; ++k) {
                events.push_back(UnifiedEvent{3, k * 0.1, 0, 0, 0, k % 2 ? 46 : 160, true, 0});
            }
            found[i] = ScanMacroEvents(events).matches.size();
            ids[i] = GenerateRandomHexId(32);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 8u);
    for (size_t n : found) EXPECT_EQ(n, 1u);
}

TEST_F(Import, ConfirmRacingAStagingCommitsTheFileOfItsId) {
    // One thread reads and stages risky files named by their number; this one, the GTK thread, says yes to whatever
    // id it reads. Every profile committed is the file that was pending under the id confirmed, in the order of the
    // yeses.
    std::vector<std::string> paths;
    for (int i = 0; i < 60; ++i) {
        paths.push_back(File("p" + std::to_string(i) + ".bwcmacro", "P" + std::to_string(i) + "\n" + kRiskyEvents));
    }
    std::atomic<bool> done{false};
    std::mutex idsMutex;
    std::map<std::string, std::string> nameOfId;
    std::thread stager([&] {
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string id = IdOf(ImportMacroFromPath(paths[i]));
            std::lock_guard<std::mutex> lock(idsMutex);
            nameOfId[id] = "P" + std::to_string(i) + " (Imported)";
        }
        done = true;
    });
    std::vector<std::string> confirmed;
    for (;;) {
        const bool staged = done.load();  // before the look, so that nothing staged after it goes unseen
        const std::string id = IdOf(BindGetPendingMacroImport());
        if (id.empty() && staged) break;
        if (id.empty()) continue;
        BindConfirmMacroImport(Arg(id));
        confirmed.push_back(id);
    }
    stager.join();
    EXPECT_EQ(confirmed.size(), paths.size());
    ASSERT_TRUE(loop_.RunUntil([&] { return Names().size() == confirmed.size() + 1; }));
    std::vector<std::string> expected{kDefaultProfileName};
    for (const std::string& id : confirmed) expected.push_back(nameOfId[id]);
    EXPECT_EQ(Names(), expected);
}

}  // namespace
