// The main process's side of the editor: export and apply with one fixture per outcome, the editor's pid file
// as others read it, the clean-up, and the editor's bindings driven against the real handlers in one process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "harness/temp_root.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/shared_files.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/fifo_trap.h"
#include "support/file_size_limit.h"
#include "support/other_program.h"
#include "support/posted_loop.h"
#include "timeline/automation_state.h"
#include "timeline/editor_bindings.h"
#include "timeline/export_apply.h"
#include "timeline/save_doc.h"
#include "timeline/timeline_files.h"
#include "timeline/transfer_files.h"

namespace {

std::string PathOf(const char* name) { return TimelineDataFilePath(name); }
bool Exists(const char* name) { return std::filesystem::exists(PathOf(name)); }
void Put(const char* name, const std::string& text) { std::ofstream(PathOf(name), std::ios::binary) << text; }

const std::vector<UnifiedEvent> kTwo{{3, 0.5, 0, 0, 0, 65, true, 0}, {3, 1.5, 0, 0, 0, 65, false, 0}};

void SetProfiles(std::vector<MacroProfile> list, int current) {
    std::lock_guard<std::mutex> lock(profileMutex);
    profiles = std::move(list);
    currentProfileIdx = current;
}

std::vector<UnifiedEvent> EventsOf(size_t idx) {
    std::lock_guard<std::mutex> lock(profileMutex);
    return profiles[idx].events;
}

std::string SaveDoc(const std::string& nonce, const std::string& loadNonce, const std::string& events) {
    return R"({"nonce":")" + nonce + R"(","loadNonce":")" + loadNonce + R"(","events":)" + events + "}";
}

std::string Result() { return ReadFile(PathOf("timeline-result.txt")); }

class TimelineMain : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineStateForTests();
        DeleteTimelineTransferFiles();
        std::filesystem::remove(PathOf("timeline.pid"));
        {
            std::lock_guard<std::mutex> lock(g_TimelineMutex);
            g_TimelineExport = TimelineExportState{};
        }
        SetProfiles({{"Default", "", {}}, {"Typing", "", kTwo}}, 1);
    }
    void TearDown() override {
        isRecording = false;
        isPlaying = false;
        SetTimelineCommandSender(nullptr);
    }
};

TEST_F(TimelineMain, ExportWritesTheNonceAndTheDocument) {
    HandleTimelineExport("abc1");
    EXPECT_EQ(ReadFile(PathOf("timeline-load.txt")),
              "abc1\n{\"profile\":\"Typing\",\"profileIdx\":1,\"keys\":{\"65\":\"A\"},\"events\":"
              "[[3,0.5,0,0,0,65,1,0],[3,1.5,0,0,0,65,0,0]]}");
    std::lock_guard<std::mutex> lock(g_TimelineMutex);
    EXPECT_EQ(g_TimelineExport.nonce, "abc1");
    EXPECT_EQ(g_TimelineExport.profileIdx, 1);
    EXPECT_EQ(g_TimelineExport.profileName, "Typing");
}

TEST_F(TimelineMain, ExportWritesNothingForABadNonceOrNoProfile) {
    HandleTimelineExport("xyz");
    EXPECT_FALSE(Exists("timeline-load.txt"));
    SetProfiles({{"Default", "", {}}}, 3);
    HandleTimelineExport("ab");
    EXPECT_FALSE(Exists("timeline-load.txt"));
}

TEST_F(TimelineMain, ExportAboveTheLimitWritesTheErrorAndReplacesTheBaseline) {
    HandleTimelineExport("1");
    std::vector<UnifiedEvent> many(kTimelineMaxEvents + 1, UnifiedEvent{0, 0, 0, 0, 0, 0, false, 0});
    SetProfiles({{"Default", "", {}}, {"Typing", "", many}}, 1);
    HandleTimelineExport("2");
    EXPECT_EQ(ReadFile(PathOf("timeline-load.txt")),
              "2\n{\"error\":\"This macro has 1000001 events - more than the Timeline Editor's limit of 1000000.\"}");
    Put("timeline-save.json", SaveDoc("5", "1", "[]"));
    HandleTimelineApply("5");
    EXPECT_EQ(Result(), "5\nerror\nNot saved: this editor's copy is out of date. Revert to reload the macro.");
}

struct ApplyCase {
    const char* name;
    std::function<void()> arrange;  // after the export with load nonce "10" and the save file
    std::string saveText;           // empty: no save file
    std::string commandNonce;
    std::string result;             // the whole result file; empty: none written
    bool changed;                   // the profile took the saved events
};

class ApplyTable : public TimelineMain, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyTable, ReportsEachOutcomeInTheResultFile) {
    HandleTimelineExport("10");
    if (!GetParam().saveText.empty()) Put("timeline-save.json", GetParam().saveText);
    if (GetParam().arrange) GetParam().arrange();
    HandleTimelineApply(GetParam().commandNonce);
    if (GetParam().result.empty()) {
        EXPECT_FALSE(Exists("timeline-result.txt"));
    } else {
        EXPECT_EQ(Result(), GetParam().result);
    }
    const bool valid = IsTimelineNonce(GetParam().commandNonce);
    EXPECT_EQ(Exists("timeline-save.json"), !valid && !GetParam().saveText.empty());
    std::lock_guard<std::mutex> lock(profileMutex);
    if (profiles.size() > 1) {
        EXPECT_EQ(profiles[1].events.size() == 1 && profiles[1].events[0].vk == 66, GetParam().changed);
    }
}

const std::string kOneEvent = "[[3,0.25,0,0,0,66,1,0]]";

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTable,
    ::testing::Values(
        ApplyCase{"bad_command_nonce_leaves_the_file", nullptr, SaveDoc("20", "10", kOneEvent), "2x", "", false},
        ApplyCase{"no_save_file", nullptr, "", "20", "20\nerror\nCouldn't read the edited macro.", false},
        ApplyCase{"oversized_save_file_is_removed",
                  [] { std::filesystem::resize_file(PathOf("timeline-save.json"), kTimelineMaxDocBytes + 1); },
                  "x", "20", "20\nerror\nCouldn't read the edited macro.", false},
        ApplyCase{"document_refused", nullptr, "{}", "20", "20\nerror\nNot saved: The edited macro is missing a field.",
                  false},
        ApplyCase{"save_nonce_differs", nullptr, SaveDoc("21", "10", kOneEvent), "20",
                  "20\nerror\nNot saved: the save request was out of date. Try again.", false},
        ApplyCase{"stale_copy", nullptr, SaveDoc("20", "0f", kOneEvent), "20",
                  "20\nerror\nNot saved: this editor's copy is out of date. Revert to reload the macro.", false},
        ApplyCase{"while_playing", [] { isPlaying = true; }, SaveDoc("20", "10", kOneEvent), "20",
                  "20\nerror\nNot saved: Brindlewoxcast is playing. Stop it first, then save again.", false},
        ApplyCase{"recording_named_first",
                  [] {
                      isPlaying = true;
                      isRecording = true;
                  },
                  SaveDoc("20", "10", kOneEvent), "20",
                  "20\nerror\nNot saved: Brindlewoxcast is recording. Stop it first, then save again.", false},
        ApplyCase{"profile_renamed",
                  [] {
                      std::lock_guard<std::mutex> lock(profileMutex);
                      profiles[1].name = "Renamed";
                  },
                  SaveDoc("20", "10", kOneEvent), "20",
                  "20\nerror\nNot saved: the profile this macro came from was renamed or deleted.", false},
        ApplyCase{"profile_deleted", [] { SetProfiles({{"Default", "", {}}}, 0); }, SaveDoc("20", "10", kOneEvent),
                  "20", "20\nerror\nNot saved: the profile this macro came from was renamed or deleted.", false},
        ApplyCase{"changed_elsewhere",
                  [] {
                      std::lock_guard<std::mutex> lock(profileMutex);
                      profiles[1].events.Edit()[0].time = 0.75;
                  },
                  SaveDoc("20", "10", kOneEvent), "20",
                  "20\nerror\nNot saved: the macro was changed outside the editor since it was loaded (recorded, "
                  "imported or edited). Revert loads the current version.",
                  false},
        ApplyCase{"saved", nullptr, SaveDoc("20", "10", kOneEvent), "20", "20\nok\nSaved 1 events to \"Typing\".",
                  true}),
    CaseName());

TEST_F(TimelineMain, ApplyReplacesTheEventsAndRefreshesPanelsAndThePage) {
    std::vector<std::string> scripts;
    g_MasterEvalFn.Set([&scripts](const std::string& s) { scripts.push_back(s); });
    HandleTimelineExport("10");
    Put("timeline-save.json", SaveDoc("20", "10", "[[3,0.25,0,0,0,66,1,0]]"));
    HandleTimelineApply("20");
    g_MasterEvalFn.Reset();
    EXPECT_EQ(Result(), "20\nok\nSaved 1 events to \"Typing\".");
    EXPECT_EQ(EventsOf(1), (std::vector<UnifiedEvent>{{3, 0.25, 0, 0, 0, 66, true, 0}}));
    FlushMacroEventsFile();
    EXPECT_EQ(LoadMacroEventsFromFile(), BuildMacroEventsJson());
    EXPECT_EQ(scripts, std::vector<std::string>{"if (typeof refreshExpertList === 'function') refreshExpertList();"});
}

TEST_F(TimelineMain, TheSameCopySavesTwiceUntilTheProfileIsRenamed) {
    HandleTimelineExport("10");
    Put("timeline-save.json", SaveDoc("20", "10", "[]"));
    HandleTimelineApply("20");
    EXPECT_EQ(Result(), "20\nok\nSaved 0 events to \"Typing\".");
    EXPECT_TRUE(EventsOf(1).empty());
    Put("timeline-save.json", SaveDoc("21", "10", kOneEvent));
    HandleTimelineApply("21");
    EXPECT_EQ(Result(), "21\nok\nSaved 1 events to \"Typing\".");
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[1].name = "Other";
    }
    Put("timeline-save.json", SaveDoc("22", "10", "[]"));
    HandleTimelineApply("22");
    EXPECT_EQ(Result(), "22\nerror\nNot saved: the profile this macro came from was renamed or deleted.");
}

// ---- The pid file as other processes read it ----

struct PidCase {
    const char* name;
    std::function<std::string(std::vector<std::unique_ptr<OtherProgram>>&)> text;  // keeps what it started
    bool ownPid;
};

class PidFileTable : public TimelineMain, public ::testing::WithParamInterface<PidCase> {};

TEST_P(PidFileTable, NamesOnlyARunningCopyOfThisProgram) {
    std::vector<std::unique_ptr<OtherProgram>> started;
    Put("timeline.pid", GetParam().text(started));
    for (const auto& program : started) ASSERT_TRUE(program->Running());
    EXPECT_EQ(OpenTimelineEditorPid(), GetParam().ownPid ? ::getpid() : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PidFileTable,
    ::testing::Values(PidCase{"own_pid", [](auto&) { return std::to_string(::getpid()); }, true},
                      PidCase{"spaces_and_line_feed", [](auto&) { return "  " + std::to_string(::getpid()) + "\n"; },
                              true},
                      PidCase{"another_program",
                              [](std::vector<std::unique_ptr<OtherProgram>>& started) {
                                  started.push_back(
                                      std::make_unique<OtherProgram>(std::vector<std::string>{"/bin/sleep", "30"}));
                                  return std::to_string(started.back()->pid);
                              },
                              false},
                      PidCase{"dead_pid",
                              [](auto&) {
                                  const pid_t pid = ::fork();
                                  if (pid == 0) ::_exit(0);
                                  ::waitpid(pid, nullptr, 0);
                                  return std::to_string(pid);
                              },
                              false},
                      PidCase{"letters", [](auto&) { return std::string("editor"); }, false},
                      PidCase{"zero", [](auto&) { return std::string("0"); }, false},
                      PidCase{"too_long", [](auto&) { return std::string(40, ' ') + std::to_string(::getpid()); },
                              false}),
    CaseName());

TEST_F(TimelineMain, CleanUpRemovesRequestsRepliesStateAndTemporaries) {
    DeleteTimelineTransferFiles();  // nothing there: no complaint
    for (const char* name : {"timeline-load.txt", "timeline-save.json", "timeline-result.txt", "timeline-state.txt",
                             "timeline-close.txt", "timeline-load.txt.tmp", "timeline-state.txt.tmp-Ab12Cd",
                             "timeline.pid", "timeline.lock", "timeline-window.txt"}) {
        Put(name, "x");
    }
    DeleteTimelineTransferFiles();
    for (const char* gone : {"timeline-load.txt", "timeline-save.json", "timeline-result.txt", "timeline-state.txt",
                             "timeline-close.txt", "timeline-load.txt.tmp", "timeline-state.txt.tmp-Ab12Cd"}) {
        EXPECT_FALSE(Exists(gone)) << gone;
    }
    for (const char* kept : {"timeline.pid", "timeline.lock", "timeline-window.txt"}) EXPECT_TRUE(Exists(kept)) << kept;
}

// A FIFO in place of the save file: the apply runs on the command server's thread, which must not wait for a
// writer that never comes. It answers as for any unreadable file and removes what stood there.
TEST_F(TimelineMain, ApplyDoesNotWaitOnAFifoInPlaceOfTheSaveFile) {
    HandleTimelineExport("10");
    ASSERT_TRUE(fifo_test::PlantFifo(PathOf("timeline-save.json")));
    EXPECT_TRUE(fifo_test::ReturnsWithoutAPeer(PathOf("timeline-save.json"), fifo_test::Side::kReads,
                                               [] { HandleTimelineApply("20"); }));
    EXPECT_EQ(Result(), "20\nerror\nCouldn't read the edited macro.");
    EXPECT_FALSE(Exists("timeline-save.json"));
}

// ---- The editor's bindings against the real handlers ----

class EditorBindings : public TimelineMain {
protected:
    void SetUp() override {
        TimelineMain::SetUp();
        SetTimelineCommandSender([this](const std::string& command, const std::string& payload) {
            sent.push_back(command + "|" + payload);
            if (command == "timelineExport") HandleTimelineExport(payload);
            if (command == "applyTimelineEdit") HandleTimelineApply(payload);
            if (command == "timelineAck") OsHandleTimelineAck(payload);
            return true;
        });
    }
    std::vector<std::string> sent;
};

TEST_F(EditorBindings, LoadIsReadOnceByTheRightNonce) {
    TlRequestLoad(R"(["ab12"])");
    EXPECT_EQ(TlReadLoad(R"(["cd34"])"), "null");
    EXPECT_TRUE(Exists("timeline-load.txt"));
    const std::string doc = TlReadLoad(R"(["ab12"])");
    EXPECT_EQ(doc.rfind(R"("{\"profile\":\"Typing\")", 0), 0u) << doc;
    EXPECT_EQ(TlReadLoad(R"(["ab12"])"), "null");
    TlRequestLoad(R"(["not a nonce"])");
    EXPECT_EQ(sent, std::vector<std::string>{"timelineExport|ab12"});
}

TEST_F(EditorBindings, SaveChecksFirstThenTheMainProcessAnswers) {
    TlRequestLoad(R"(["aa"])");
    TlReadLoad(R"(["aa"])");
    EXPECT_EQ(TlSave("[]"), R"({"ok":false,"message":"Not saved: The edited macro is not in the expected format."})");
    EXPECT_EQ(TlSave(" [ "), R"({"ok":false,"message":"Malformed save request."})");
    EXPECT_EQ(TlSave("{}"), R"({"ok":false,"message":"Malformed save request."})");
    isPlaying = true;
    EXPECT_EQ(TlSave("[" + SaveDoc("bb", "aa", kOneEvent) + "]\n"), R"({"ok":true,"message":""})");
    EXPECT_EQ(TlReadResult(R"(["cc"])"), "null");
    EXPECT_EQ(TlReadResult(R"(["bb"])"),
              R"({"ok":false,"message":"Not saved: Brindlewoxcast is playing. Stop it first, then save again."})");
    EXPECT_EQ(TlReadResult(R"(["bb"])"), "null");
    isPlaying = false;
    EXPECT_EQ(TlSave("[" + SaveDoc("dd", "aa", kOneEvent) + "]"), R"({"ok":true,"message":""})");
    EXPECT_EQ(TlReadResult(R"(["dd"])"), R"({"ok":true,"message":"Saved 1 events to \"Typing\"."})");
}

TEST_F(EditorBindings, ASaveThatNeverLeftSaysSo) {
    SetTimelineCommandSender([](const std::string&, const std::string&) { return false; });
    EXPECT_EQ(TlSave("[" + SaveDoc("bb", "aa", "[]") + "]"),
              R"({"ok":false,"message":"Couldn't reach Brindlewoxcast - is it still running?"})");
}

// A load the main process cannot write (every write fails, as on a full disk) reaches the editor as its cause, for
// its nonce alone and once, instead of as silence that the page tells as a main process not running.
TEST_F(EditorBindings, ALoadThatCannotBeWrittenTellsTheEditorWhy) {
    const std::string folder = PathOf("x").substr(0, PathOf("x").rfind('/'));
    {
        FileSizeLimit full(0);
        TlRequestLoad(R"(["ab12"])");
    }
    EXPECT_FALSE(Exists("timeline-load.txt"));
    EXPECT_EQ(TlReadLoad(R"(["cd34"])"), "null") << "another editor's request";
    EXPECT_EQ(TlReadLoad(R"(["ab12"])"),
              JsonEscapeForBind(R"({"error":"Brindlewoxcast couldn't hand the macro to the editor: it could not be )"
                                "written in " + folder + R"( (the file is too large for that disk). Make room there, )"
                                R"(then press Revert."})"));
    EXPECT_EQ(TlReadLoad(R"(["ab12"])"), "null") << "told once";
    // With room again, the Revert's new request loads the macro.
    TlRequestLoad(R"(["ef56"])");
    EXPECT_EQ(TlReadLoad(R"(["ef56"])").rfind(R"("{\"profile\":\"Typing\")", 0), 0u);
}

// What a killed editor left unread goes when the next editor starts: only names of the lost replies' own form.
TEST_F(EditorBindings, LostLoadsLeftUnreadGoAtTheNextEditor) {
    for (const char* name : {"timeline-load.txt.lost-ab12-28", "timeline-load.txt.lost-ff-122"}) Put(name, "");
    for (const char* name : {"timeline-load.txt.lost-zz-28", "timeline-load.txt.lost-ab12-", "timeline-load.txt.lost"}) {
        Put(name, "");
    }
    DeleteTimelineTransferFiles();
    EXPECT_FALSE(Exists("timeline-load.txt.lost-ab12-28"));
    EXPECT_FALSE(Exists("timeline-load.txt.lost-ff-122"));
    for (const char* name : {"timeline-load.txt.lost-zz-28", "timeline-load.txt.lost-ab12-", "timeline-load.txt.lost"}) {
        EXPECT_TRUE(Exists(name)) << name;
    }
}

// A save that cannot be written (every write fails, as on a full disk) says why and where, and what to do.
TEST_F(EditorBindings, ASaveThatCannotBeWrittenNamesTheCause) {
    const std::string folder = TimelineDataFilePath("x").substr(0, TimelineDataFilePath("x").rfind('/'));
    FileSizeLimit full(0);
    EXPECT_EQ(TlSave("[" + SaveDoc("bb", "aa", kOneEvent) + "]"),
              R"({"ok":false,"message":"Not saved: the edited macro could not be written in )" + folder +
                  R"( (the file is too large for that disk). Make room there, and save again."})");
    EXPECT_TRUE(sent.empty());
}

TEST_F(EditorBindings, AResultWithOnlyItsStatusHasAnEmptyMessage) {
    Put("timeline-result.txt", "ee\nok");
    EXPECT_EQ(TlReadResult(R"(["ee"])"), R"({"ok":true,"message":""})");
}

// The load and the result are read on the editor's GTK thread: a FIFO in their place is nothing there yet.
TEST_F(EditorBindings, ReadingALoadOrResultNeverWaitsOnAFifo) {
    for (const char* name : {"timeline-load.txt", "timeline-result.txt"}) {
        ASSERT_TRUE(fifo_test::PlantFifo(PathOf(name)));
        std::string got;
        EXPECT_TRUE(fifo_test::ReturnsWithoutAPeer(PathOf(name), fifo_test::Side::kReads, [&] {
            got = std::string(name) == "timeline-load.txt" ? TlReadLoad(R"(["ab"])") : TlReadResult(R"(["ab"])");
        })) << name;
        EXPECT_EQ(got, "null") << name;
        std::filesystem::remove(PathOf(name));
    }
}

struct AckCase {
    const char* name;
    std::string args;
    bool sent;
};

class AckBinding : public EditorBindings, public ::testing::WithParamInterface<AckCase> {};

TEST_P(AckBinding, SendsOnlyOneToTenDigits) {
    TlAckAutomation(GetParam().args);
    EXPECT_EQ(sent.size(), GetParam().sent ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AckBinding,
                         ::testing::Values(AckCase{"ten_digits", R"(["1234567890"])", true},
                                           AckCase{"one_digit", R"(["7"])", true},
                                           AckCase{"eleven_digits", R"(["12345678901"])", false},
                                           AckCase{"signed", R"(["-5"])", false},
                                           AckCase{"empty", R"([""])", false}),
                         CaseName());

// The main window's question before it closes: answered once, by whether the editor holds unsaved edits; with
// them the page is asked, and its answer goes back only for a well-formed nonce and one of the two answers. The
// main process here asks under "ab12" (the close check); the main side answers the check itself further down.
TEST_F(EditorBindings, TheMainWindowsCloseQuestionIsAnsweredOnceByWhatTheEditorHolds) {
    SetTimelineCloseCheck([](const std::string& nonce) { return nonce == "ab12"; });
    struct Case {
        const char* name;
        const char* file;  // nullptr: no question
        bool dirty;
        std::vector<std::string> wantSent;
        bool wantPageAsked;
    };
    const Case cases[] = {
        {"no unsaved edits", "ab12", false, {"timelineClose|ab12|close"}, false},
        {"unsaved edits", "ab12", true, {"timelineClose|ab12|ask"}, true},
        {"no question", nullptr, true, {}, false},
        {"not a nonce", "ab|12", true, {}, false},
        // Left from an earlier close, or written by another process of the user: no question, and it is gone.
        {"a nonce the main process does not ask under", "cd34", true, {}, false},
    };
    for (const Case& c : cases) {
        sent.clear();
        std::filesystem::remove(PathOf("timeline-close.txt"));
        if (c.file) Put("timeline-close.txt", c.file);
        g_TimelineDirty = c.dirty;
        const std::string script = TlAnswerMainCloseQuestion();
        EXPECT_EQ(sent, c.wantSent) << c.name;
        EXPECT_EQ(script.find("onTimelineMainClosing('ab12')") != std::string::npos, c.wantPageAsked) << c.name;
        EXPECT_EQ(script.empty(), !c.wantPageAsked) << c.name;
        if (c.wantSent.empty()) continue;
        EXPECT_FALSE(Exists("timeline-close.txt")) << c.name;
        sent.clear();
        EXPECT_EQ(TlAnswerMainCloseQuestion(), "") << c.name << ": asked once";
        EXPECT_TRUE(sent.empty()) << c.name << ": answered once";
    }
    g_TimelineDirty = false;
    SetTimelineCloseCheck(nullptr);
}

// Without a main process to confirm it (the editor process before its check is set, or a test), a nonce in the
// file is no question at all.
TEST_F(EditorBindings, WithoutACloseCheckNoQuestionIsTaken) {
    Put("timeline-close.txt", "ab12");
    g_TimelineDirty = true;
    EXPECT_EQ(TlAnswerMainCloseQuestion(), "");
    EXPECT_TRUE(sent.empty());
    g_TimelineDirty = false;
}

// ---- The main window's close with an editor open, the main side against the editor's real bindings ----

// An open editor as the main process sees one: a copy of this program (a forked child, named in timeline.pid) that
// takes the wake-up signal the close sends an editor that asks the person.
class EditorStandIn {
  public:
    EditorStandIn() {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::signal(SIGUSR2, SIG_IGN);
            (void)!::write(ready[1], "1", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        if (pid_ > 0 && ::read(ready[0], &byte, 1) != 1) pid_ = 0;
        ::close(ready[0]);
    }
    ~EditorStandIn() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    int pid() const { return pid_; }

  private:
    pid_t pid_ = 0;
};

// The main window's close with an editor open: the close guard on this thread, the editor's bindings on another,
// their command and the close check going to the main side's real handlers.
struct MainCloseCase {
    const char* name;
    bool dirty;
    const char* pageAnswer;  // the person's answer in the editor; null: not asked
    bool closesAtOnce;       // the guard lets the window close without waiting for the person
    bool closedLater;        // the window closes once the person answered
};

class MainClose : public TimelineMain, public ::testing::WithParamInterface<MainCloseCase> {
  protected:
    void SetUp() override {
        TimelineMain::SetUp();
        ASSERT_GT(editor_.pid(), 0);
        Put("timeline.pid", std::to_string(editor_.pid()));
        ASSERT_EQ(OpenTimelineEditorPid(), editor_.pid());
        g_MasterDispatchFn.Set([this](std::function<void()> fn) { loop_.Post(std::move(fn)); });
        SetTimelineCommandSender([this](const std::string& command, const std::string& payload) {
            sent_.push_back(command + "|" + payload);
            if (command == "timelineClose") OsHandleTimelineCloseAnswer(payload);
            return true;
        });
        SetTimelineCloseCheck([](const std::string& nonce) {
            return AnswerTimelineClosing({kTimelineClosingRequest, nonce}) == "1";
        });
    }
    void TearDown() override {
        if (editorSide_.joinable()) editorSide_.join();
        SetTimelineCloseCheck(nullptr);
        g_MasterDispatchFn.Reset();
        g_TimelineDirty = false;
        TimelineMain::TearDown();
    }
    // The editor's watch: it answers once the question is there.
    void AnswerWhenAsked() {
        editorSide_ = std::thread([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!Exists("timeline-close.txt") && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            script_ = TlAnswerMainCloseQuestion();
        });
    }
    EditorStandIn editor_;
    PostedLoop loop_;
    std::thread editorSide_;
    std::vector<std::string> sent_;
    std::string script_;
};

TEST_P(MainClose, TheEditorIsAskedAndTheWindowClosesAsItsPersonSays) {
    const MainCloseCase& c = GetParam();
    g_TimelineDirty = c.dirty;
    bool closed = false;
    AnswerWhenAsked();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(TimelineLetsMainWindowClose([&closed] { closed = true; }), c.closesAtOnce);
    // Answered, not waited out: the guard's wait for a silent editor is three seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2500));
    editorSide_.join();
    ASSERT_EQ(sent_.size(), 1u);
    const std::string nonce = sent_[0].substr(sent_[0].find('|') + 1, sent_[0].rfind('|') - sent_[0].find('|') - 1);
    EXPECT_EQ(sent_[0], "timelineClose|" + nonce + (c.dirty ? "|ask" : "|close"));
    EXPECT_EQ(script_.find("onTimelineMainClosing('" + nonce + "')") != std::string::npos, c.pageAnswer != nullptr);
    // The question is over once answered: the same nonce found again is no question.
    EXPECT_EQ(AnswerTimelineClosing({kTimelineClosingRequest, nonce}), "");
    if (!c.pageAnswer) return;
    TlAnswerMainClose(std::string("[\"") + nonce + "\",\"" + c.pageAnswer + "\"]");
    if (c.closedLater) {
        EXPECT_TRUE(loop_.RunUntil([&closed] { return closed; }));
    } else {
        loop_.RunUntil([] { return true; });
        EXPECT_FALSE(closed);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MainClose,
                         ::testing::Values(MainCloseCase{"no_unsaved_edits", false, nullptr, true, false},
                                           MainCloseCase{"unsaved_then_discarded", true, "close", false, true},
                                           MainCloseCase{"unsaved_and_kept", true, "keep", false, false}),
                         CaseName());

// The main side's answer to the check: only its own question, only while it waits for the first answer.
TEST_F(TimelineMain, TheCloseCheckIsAnsweredOnlyForTheQuestionAsked) {
    for (const std::vector<std::string>& fields : std::vector<std::vector<std::string>>{
             {kTimelineClosingRequest, "ab12"}, {kTimelineClosingRequest}, {kTimelineClosingRequest, "ab|12"}}) {
        EXPECT_EQ(AnswerTimelineClosing(fields), "") << fields.size();
    }
}

struct MainCloseAnswerCase {
    const char* name;
    std::string args;
    std::string wantSent;  // empty: nothing
};

class MainCloseAnswerBinding : public EditorBindings, public ::testing::WithParamInterface<MainCloseAnswerCase> {};

TEST_P(MainCloseAnswerBinding, SendsOnlyANonceAndKeepOrClose) {
    TlAnswerMainClose(GetParam().args);
    EXPECT_EQ(sent, GetParam().wantSent.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{GetParam().wantSent});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainCloseAnswerBinding,
    ::testing::Values(MainCloseAnswerCase{"keep", R"(["ab12","keep"])", "timelineClose|ab12|keep"},
                      MainCloseAnswerCase{"close", R"(["ab12","close"])", "timelineClose|ab12|close"},
                      MainCloseAnswerCase{"another_answer", R"(["ab12","discard"])", ""},
                      MainCloseAnswerCase{"a_bar_in_the_nonce", R"(["ab|12","keep"])", ""},
                      MainCloseAnswerCase{"a_third_field", R"(["ab12","keep","close"])", ""},
                      MainCloseAnswerCase{"no_answer", R"(["ab12"])", ""}),
    CaseName());

TEST_F(EditorBindings, DirtyIsSetOnlyByOne) {
    TlSetDirty(R"(["1"])");
    EXPECT_TRUE(g_TimelineDirty.load());
    TlSetDirty(R"(["true"])");
    EXPECT_FALSE(g_TimelineDirty.load());
    TlSetDirty(R"(["1"])");
    TlSetDirty(R"(["0"])");
    EXPECT_FALSE(g_TimelineDirty.load());
}

}  // namespace
