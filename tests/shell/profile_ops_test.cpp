#include "shell/profile_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/hotkeys.h"
#include "engine/recorder.h"
#include "engine/settings_lines.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "macros/macro_exchange.h"
#include "shell/app_settings.h"
#include "shell/shared_files.h"
#include "shell/status_json.h"
#include "shell/tool_ops.h"
#include "support/case_name.h"
#include "support/engine_reset.h"

namespace {

using nlohmann::json;

UnifiedEvent Key(double time, int32_t vk = 65) { return UnifiedEvent{3, time, 0, 0, 0, vk, true, 0}; }

class ProfileBindings : public ::testing::Test {
protected:
    void SetUp() override {
        FlushMacroEventsFile();  // a write an earlier test asked for lands before the file is removed
        ResetEngineStateForTests();
        ::unlink(GetMacroEventsFilePath().c_str());
    }
    void TearDown() override { ResetEngineStateForTests(); }

    // Profiles named as given, each with `events` key events; the first is the default profile when it has the
    // default's name.
    static void Make(std::vector<std::pair<std::string, std::string>> nameAndSettings, int current, int events = 2) {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.clear();
        for (auto& [name, settings] : nameAndSettings) {
            MacroProfile p{name, settings, {}};
            for (int i = 0; i < events; ++i) p.events.push_back(Key(i));
            p.isDefault = profiles.empty() && name == kDefaultProfileName;
            profiles.push_back(p);
        }
        currentProfileIdx = current;
    }
    // The id of the profile at `index`, as a page names it.
    static std::string IdOf(size_t index) {
        std::lock_guard<std::mutex> lock(profileMutex);
        return std::to_string(profiles[index].id);
    }
    static json Profiles() { return json::parse(BindGetProfiles()); }
    static int Rev() { return Profiles()["rev"].get<int>(); }
    static std::vector<std::string> Names() { return Profiles()["names"].get<std::vector<std::string>>(); }
    static int Current() { return Profiles()["current"].get<int>(); }
    static size_t EventCount() {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles[static_cast<size_t>(currentProfileIdx)].events.size();
    }
    static ino_t EventsInode() {
        FlushMacroEventsFile();
        struct stat st {};
        return stat(GetMacroEventsFilePath().c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

const std::string kCustomLine = "0,0,5,0,1,0,1,10,0,0,0,0,0,0,250,1,10,65,65|66,1";

TEST_F(ProfileBindings, ProfilesDocument) {
    Make({{kDefaultProfileName, ""}, {"a\"b\\c", ""}}, 1);
    const std::string doc = BindGetProfiles();
    auto j = json::parse(doc);
    EXPECT_EQ(j["current"], 1);
    EXPECT_EQ(j["currentName"], "a\"b\\c");
    EXPECT_EQ(j["names"], json::array({kDefaultProfileName, "a\"b\\c"}));
    EXPECT_EQ(j["cap"], -1);
    EXPECT_EQ(j["defaultName"], kDefaultProfileName);
    EXPECT_EQ(j["currentId"], IdOf(1));
    EXPECT_EQ(j["currentDefault"], false);
    EXPECT_EQ(j["ids"], json::array({IdOf(0), IdOf(1)}));
    EXPECT_NE(IdOf(0), IdOf(1));
}

TEST_F(ProfileBindings, SwitchProfile) {
    Make({{kDefaultProfileName, kCustomLine}, {"b", ""}, {"c", kCustomLine}}, 0);
    autoClickIntervalSecs = 9;
    int rev = Rev();
    BindSwitchProfile(R"(["99"])");
    BindSwitchProfile(R"(["abc"])");
    EXPECT_EQ(Rev(), rev + 2);  // counted even though nothing changed
    EXPECT_EQ(Current(), 0);

    BindSwitchProfile(R"([1])");  // empty settings line: defaults in force, line stays empty
    EXPECT_EQ(Current(), 1);
    EXPECT_EQ(autoClickIntervalSecs.load(), 0);
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        EXPECT_EQ(profiles[1].settings, "");
    }
    BindSwitchProfile(R"(["2"])");
    EXPECT_EQ(autoClickIntervalSecs.load(), 5);
    EXPECT_TRUE(keySpamChordMode.load());
}

struct RefusedCase {
    const char* name;
    std::function<void()> call;
};

class RefusedWhileRecording : public ProfileBindings, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedWhileRecording, ChangesNothing) {
    Make({{kDefaultProfileName, ""}, {"b", kCustomLine}}, 1, 3);
    SaveMacroEventsToFile("untouched");
    const ino_t eventsFile = EventsInode();
    const int rev = Rev();
    const std::string before = BindGetProfiles();
    isRecording = true;
    GetParam().call();
    isRecording = false;
    EXPECT_EQ(BindGetProfiles(), before);
    EXPECT_EQ(Rev(), rev);
    EXPECT_EQ(EventCount(), 3u);
    EXPECT_EQ(EventsInode(), eventsFile);
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(profiles[1].events[0].time, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedWhileRecording,
                         ::testing::Values(RefusedCase{"switch", [] { BindSwitchProfile("[0]"); }},
                                           RefusedCase{"clear", [] { BindClearProfile(); }},
                                           RefusedCase{"delete", [] { BindDeleteProfile(); }},
                                           RefusedCase{"add", [] { BindAddProfile(R"(["new"])"); }},
                                           RefusedCase{"delete_event", [] { BindDeleteEvent("[0]"); }},
                                           RefusedCase{"retime_event", [] { BindUpdateEventTime(R"(["0,5"])"); }}),
                         CaseName());

TEST_F(ProfileBindings, ClearProfile) {
    Make({{kDefaultProfileName, ""}, {"b", kCustomLine}}, 1);
    autoClickIntervalSecs = 5;
    BindClearProfile();
    EXPECT_EQ(EventCount(), 0u);
    EXPECT_EQ(autoClickIntervalSecs.load(), 0);
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(profiles[1].settings, "0,0,0,100,0,0,1,10,0,0,0,0,0,0,100,1,10,32,32,0");
}

struct DeleteCase {
    const char* name;
    int count;    // profiles: the default one, then p1, p2, ...
    int current;  // before
    std::vector<std::string> names;
    int expectedCurrent;
};

class DeleteProfile : public ProfileBindings, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteProfile, Cases) {
    std::vector<std::pair<std::string, std::string>> list{{kDefaultProfileName, ""}};
    for (int i = 1; i < GetParam().count; ++i) list.emplace_back("p" + std::to_string(i), kCustomLine);
    Make(list, GetParam().current);
    BindDeleteProfile();
    EXPECT_EQ(Names(), GetParam().names);
    EXPECT_EQ(Current(), GetParam().expectedCurrent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteProfile,
    ::testing::Values(DeleteCase{"middle_selects_following", 4, 1, {kDefaultProfileName, "p2", "p3"}, 1},
                      DeleteCase{"last_selects_new_last", 3, 2, {kDefaultProfileName, "p1"}, 1},
                      DeleteCase{"default_is_cleared_not_deleted", 2, 0, {kDefaultProfileName, "p1"}, 0}),
    CaseName());

TEST_F(ProfileBindings, DeleteDefaultClearsIt) {
    Make({{kDefaultProfileName, kCustomLine}}, 0);
    autoClickIntervalSecs = 5;
    BindDeleteProfile();
    EXPECT_EQ(Names(), std::vector<std::string>{kDefaultProfileName});
    EXPECT_EQ(EventCount(), 0u);
    EXPECT_EQ(autoClickIntervalSecs.load(), 0);
}

TEST_F(ProfileBindings, ConcurrentDeletesNeverRemoveTheLastProfile) {
    for (int round = 0; round < 50; ++round) {
        Make({{"x", ""}, {"y", ""}}, 0, 0);  // no default profile: both are deletable
        std::thread a([] { BindDeleteProfile(); });
        std::thread b([] { BindDeleteProfile(); });
        a.join();
        b.join();
        ASSERT_EQ(Names().size(), 1u);
    }
}

TEST_F(ProfileBindings, AddProfile) {
    Make({{kDefaultProfileName, ""}}, 0);
    autoClickIntervalMs = 250;
    const int rev = Rev();
    BindAddProfile(R"([""])");
    BindAddProfile(R"(["[]"])");  // only brackets and quotes
    EXPECT_EQ(Rev(), rev);
    BindAddProfile(R"(["Work"])");
    BindAddProfile(R"(["Work"])");  // duplicates allowed
    EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "Work", "Work"}));
    EXPECT_EQ(Current(), 2);
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(profiles[2].settings, SerializeProfileSettings());
}

TEST_F(ProfileBindings, NamesLoseControlCharacters) {
    Make({{kDefaultProfileName, ""}}, 0);
    BindAddProfile(std::string("[\"evil\nPROFILE:x\t\x7f\"]"));
    EXPECT_EQ(Names()[1], "evilPROFILE:x");
    BindAddProfile("[\"\x01\x02\"]");  // nothing left: not added
    EXPECT_EQ(Names().size(), 2u);
    BindAddProfile(R"(["<img src=x onerror=alert(1)>"])");
    EXPECT_EQ(Names()[2], "<img src=x onerror=alert(1)>");  // kept as text; the page renders it as text
}

TEST_F(ProfileBindings, MacroImportDuringARecordingLeavesTheRecordedProfileCurrent) {
    Make({{kDefaultProfileName, ""}, {"rec", ""}}, 1);
    isRecording = true;
    CommitMacroImport(MacroProfile{"imported", "", {Key(0)}});
    isRecording = false;
    EXPECT_EQ(Names(), (std::vector<std::string>{kDefaultProfileName, "rec", "imported"}));
    EXPECT_EQ(Current(), 1);
    CommitMacroImport(MacroProfile{"next", "", {}});
    EXPECT_EQ(Current(), 3);  // outside a recording the import becomes current
}

TEST_F(ProfileBindings, DeleteEvent) {
    Make({{kDefaultProfileName, ""}}, 0, 3);
    BindDeleteEvent("[-1]");
    BindDeleteEvent("[2e9]");
    EXPECT_EQ(EventsInode(), 0u);  // refused without a write
    BindDeleteEvent("[5]");
    EXPECT_EQ(EventCount(), 3u);
    EXPECT_NE(EventsInode(), 0u);  // past the end: rewritten all the same
    BindDeleteEvent("[1.9]");
    EXPECT_EQ(EventCount(), 2u);
    FlushMacroEventsFile();
    auto doc = json::parse(LoadMacroEventsFromFile());
    EXPECT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[1]["time"], 2.0);
}

TEST_F(ProfileBindings, UpdateEventTime) {
    Make({{kDefaultProfileName, ""}}, 0, 3);
    BindUpdateEventTime(R"(["2,-0.5"])");
    EXPECT_EQ(EventsInode(), 0u);
    BindUpdateEventTime(R"(["5"])");  // a single number: only rewrites the file
    EXPECT_NE(EventsInode(), 0u);
    BindUpdateEventTime(R"(["0,12.25"])");
    // Beyond the page's own limit of 10^9 s, or not a number: refused.
    for (const char* refused : {R"(["1,1e308"])", R"(["1,1000000000.5"])", R"(["1,inf"])", R"(["1,nan"])"})
        BindUpdateEventTime(refused);
    BindUpdateEventTime(R"(["2,1e9"])");
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(profiles[0].events[2].time, 1e9);
    EXPECT_EQ(profiles[0].events[0].time, 12.25);  // not re-sorted
    EXPECT_EQ(profiles[0].events[1].time, 1.0);
}

// An edit names the event it was made on (the page's "profile" and the row's "key"): it changes that event while it
// is still at the index the window showed, or nothing, whatever happened in between. Alpha's events are keys
// 65..67, Beta's 70..72; Alpha is current and the edit is of event 1.
struct NamedEditCase {
    const char* name;
    std::function<std::string()> shown;  // what happened since the rows were shown; the name the edit gives
    bool applied;                        // the edit changed Alpha's event 1
    const char* note;                    // what the window was told; null: nothing
};

// The name of event i of the rows a window is shown now.
std::string ShownEvent(size_t i) {
    const json page = json::parse(BindGetMacroEventsPage(R"(["0,100"])"));
    return page["profile"].get<std::string>() + ":" + std::to_string(page["events"][i]["key"].get<uint32_t>());
}

class NamedEdits : public ProfileBindings, public ::testing::WithParamInterface<NamedEditCase> {
  protected:
    static std::vector<UnifiedEvent> Events(size_t profile) {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles[profile].events;
    }
    void SetUp() override {
        ProfileBindings::SetUp();
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.clear();
        profiles.push_back(MacroProfile{kDefaultProfileName, "", {Key(0, 65), Key(1, 66), Key(2, 67)}});
        profiles.push_back(MacroProfile{"Beta", "", {Key(0, 70), Key(1, 71), Key(2, 72)}});
        profiles[0].isDefault = true;
        currentProfileIdx = 0;
    }
};

TEST_P(NamedEdits, ChangeTheEventShownOrNothing) {
    for (const bool retime : {false, true}) {
        SetUp();
        const std::vector<UnifiedEvent> beta = Events(1);
        const std::string name = GetParam().shown();
        const std::vector<UnifiedEvent> alpha = Events(0);
        const std::string answer =
            retime ? BindUpdateEventTime("[\"1,9.5," + name + "\"]") : BindDeleteEvent("[\"1," + name + "\"]");
        EXPECT_EQ(answer, GetParam().note ? "\"" + std::string(GetParam().note) + "\"" : "") << retime;
        std::vector<UnifiedEvent> expected = alpha;
        if (GetParam().applied && retime) expected[1].time = 9.5;
        if (GetParam().applied && !retime) expected.erase(expected.begin() + 1);
        EXPECT_EQ(Events(0), expected) << (retime ? "retime" : "delete");
        EXPECT_EQ(Events(1), beta) << "the other profile is never touched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamedEdits,
    ::testing::Values(
        NamedEditCase{"the_event_as_shown", [] { return ShownEvent(1); }, true, nullptr},
        NamedEditCase{"the_other_profile_shown_then_switched_back",
                      [] {
                          BindSwitchProfile("[1]");
                          const std::string shown = ShownEvent(1);
                          BindSwitchProfile("[0]");
                          return shown;
                      },
                      false, kEventListChangedMessage},
        NamedEditCase{"this_profile_shown_switched_away_and_back",
                      [] {
                          const std::string shown = ShownEvent(1);
                          BindSwitchProfile("[1]");
                          BindSwitchProfile("[0]");
                          return shown;
                      },
                      true, nullptr},
        NamedEditCase{"another_event_retimed_since",
                      [] {
                          const std::string shown = ShownEvent(1);
                          BindUpdateEventTime(R"(["2,4.5"])");
                          return shown;
                      },
                      true, nullptr},
        NamedEditCase{"an_earlier_event_deleted_since_so_it_moved",
                      [] {
                          const std::string shown = ShownEvent(1);
                          BindDeleteEvent(R"(["0"])");
                          return shown;
                      },
                      false, kEventListChangedMessage},
        NamedEditCase{"the_event_itself_deleted_since",
                      [] {
                          const std::string shown = ShownEvent(1);
                          BindDeleteEvent(R"(["1"])");
                          return shown;
                      },
                      false, kEventListChangedMessage},
        NamedEditCase{"a_list_cleared_and_rerecorded_since",
                      [] {
                          const std::string shown = ShownEvent(1);
                          std::lock_guard<std::mutex> lock(profileMutex);
                          profiles[0].events = std::vector<UnifiedEvent>{Key(0, 65), Key(1, 66), Key(2, 67)};
                          return shown;
                      },
                      false, kEventListChangedMessage},
        // The event shown gone from the end of the list: the index now lies past it.
        NamedEditCase{"the_list_cut_short_before_it",
                      [] {
                          const std::string shown = ShownEvent(1);
                          BindDeleteEvent(R"(["2"])");
                          BindDeleteEvent(R"(["1"])");
                          return shown;
                      },
                      false, kEventListChangedMessage},
        // Not a name (a bare number is what an older window sent: its list's revision): the edit is not made at
        // all, and the window hears so.
        NamedEditCase{"no_key", [] { return ShownEvent(1).substr(0, ShownEvent(1).find(':')); }, false, kEventNotNamedMessage},
        NamedEditCase{"profile_zero", [] { return "0" + ShownEvent(1).substr(ShownEvent(1).find(':')); }, false, kEventNotNamedMessage},
        NamedEditCase{"key_zero", [] { return ShownEvent(1).substr(0, ShownEvent(1).find(':')) + ":0"; }, false, kEventNotNamedMessage},
        NamedEditCase{"key_past_32_bits",
                      [] { return ShownEvent(1).substr(0, ShownEvent(1).find(':')) + ":4294967296"; }, false, kEventNotNamedMessage},
        NamedEditCase{"name_with_a_tail", [] { return ShownEvent(1) + "x"; }, false, kEventNotNamedMessage},
        NamedEditCase{"profile_past_64_bits", [] { return std::string("18446744073709551616:1"); }, false, kEventNotNamedMessage}),
    CaseName());

// A profile action names the profile it was shown (the document's "currentId", or the settings document's
// "profileId"): it acts on that profile while it is the current one, else changes nothing and says which profile is
// current now. Alpha (current, events 65 and 66, spammer every 5 s) and Beta (events 70 and 71).
struct ProfileActionCase {
    const char* name;
    std::function<std::string(const std::string& alphaId)> act;  // the action naming Alpha; its answer
};

class NamedProfileActions : public ProfileBindings, public ::testing::WithParamInterface<ProfileActionCase> {
  protected:
    void SetUp() override {
        ProfileBindings::SetUp();
        Make({{kDefaultProfileName, ""}, {"Alpha", kCustomLine}, {"Beta", ""}}, 1);
        DeserializeProfileSettings(kCustomLine);
    }
    static std::string Session() {
        std::lock_guard<std::mutex> lock(profileMutex);
        std::string out;
        for (const MacroProfile& p : profiles)
            out += p.name + "|" + p.settings + "|" + std::to_string(p.events.size()) + ";";
        return out;
    }
};

TEST_P(NamedProfileActions, ActOnTheProfileShownOrNothing) {
    const std::string alpha = IdOf(1);
    // Shown Alpha, then another window chose Beta: nothing of either profile changes, and the person is told.
    BindSwitchProfile("[2]");
    const std::string before = Session();
    const int64_t intervalBefore = autoClickIntervalMs.load();
    const std::string note = GetParam().act(alpha);
    EXPECT_NE(note.find("\u201cBeta\u201d"), std::string::npos) << "names the profile current now: " << note;
    EXPECT_EQ(Session(), before);
    EXPECT_EQ(autoClickIntervalMs.load(), intervalBefore) << "the live settings are Beta's still";
    EXPECT_EQ(Current(), 2);
    // Alpha current again: the same action is made, without a note.
    BindSwitchProfile("[1]");
    EXPECT_EQ(GetParam().act(alpha), "");
    EXPECT_NE(Session(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamedProfileActions,
    ::testing::Values(
        ProfileActionCase{"delete", [](const std::string& id) { return DeleteProfileRequest(id); }},
        ProfileActionCase{"clear", [](const std::string& id) { return ClearProfileRequest(id); }},
        ProfileActionCase{"spammer_settings",
                          [](const std::string& id) { return SpammerSettingsRequest(" , , ,777, , , , , ," + id); }},
        ProfileActionCase{"key_spammer_settings",
                          [](const std::string& id) { return KeySpamSettingsRequest(" , , ,333, , ," + id); }},
        ProfileActionCase{"chord_mode", [](const std::string& id) { return ChordModeRequest("0," + id); }},
        ProfileActionCase{"remove_a_key_spam_target",
                          [](const std::string& id) { return RemoveKeySpamTargetRequest("0," + id); }}),
    CaseName());

// Undo names the profile it was shown. A stray Record in Beta (its two events replaced by none), then what happened
// in the windows since; the undo is asked naming the profile given; what it answers and what Beta holds after.
// Profiles: the default one, Alpha, Beta (current), each with two events.
struct UndoNameCase {
    const char* name;
    std::function<std::string()> since;  // the steps since the recording, through the page's bindings; the id named
    const char* note;                    // null: none; "changed": the note that another profile is current
    size_t betaEvents;
    size_t alphaEvents;  // kGone: Alpha was deleted
};

constexpr size_t kGone = 99;

// The id of the profile at `index` as the page's profile list names it.
std::string ListedId(size_t index) { return json::parse(BindGetProfiles())["ids"][index].get<std::string>(); }

class NamedUndo : public ProfileBindings, public ::testing::WithParamInterface<UndoNameCase> {
  protected:
    static size_t EventsOf(const std::string& name) {
        std::lock_guard<std::mutex> lock(profileMutex);
        for (const MacroProfile& p : profiles) {
            if (p.name == name) return p.events.size();
        }
        return kGone;
    }
};

// A recording of nothing into the current profile, as the Record button and its stop make it.
void RecordNothing() {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        BeginRecordingLocked(false);
    }
    isRecording.store(false);
    FinishRecording();
}

TEST_P(NamedUndo, TakesBackTheRecordingOfTheProfileShownOrSaysWhy) {
    Make({{kDefaultProfileName, ""}, {"Alpha", ""}, {"Beta", ""}}, 2);
    RecordNothing();
    ASSERT_EQ(EventsOf("Beta"), 0u);
    const std::string named = GetParam().since();
    const std::string answer = UndoRecordingRequest(named);
    if (!GetParam().note) {
        EXPECT_EQ(answer, "");
    } else if (std::string(GetParam().note) == "changed") {
        EXPECT_NE(answer.find("Nothing was changed: the current profile is now"), std::string::npos) << answer;
    } else {
        EXPECT_EQ(answer, GetParam().note);
    }
    EXPECT_EQ(EventsOf("Beta"), GetParam().betaEvents);
    EXPECT_EQ(EventsOf("Alpha"), GetParam().alphaEvents);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamedUndo,
    ::testing::Values(
        UndoNameCase{"right_after", [] { return ListedId(2); }, nullptr, 2, 2},
        // Deleted by the page's own switch and delete: Beta moves up the list, and its undo with it.
        UndoNameCase{"a_profile_before_it_deleted",
                     [] {
                         const std::string beta = ListedId(2);
                         BindSwitchProfile("[\"1," + ListedId(1) + "\"]");
                         EXPECT_EQ(BindDeleteProfile("[\"" + ListedId(1) + "\"]"), "");
                         EXPECT_EQ(json::parse(BindGetProfiles())["current"], 1);
                         return beta;
                     },
                     nullptr, 2, kGone},
        UndoNameCase{"shown_beta_but_alpha_chosen_since",
                     [] {
                         BindSwitchProfile("[1]");
                         return ListedId(2);
                     },
                     "changed", 0, 2},
        UndoNameCase{"shown_alpha_after_a_recording_there_but_beta_recorded_since",
                     [] {
                         BindSwitchProfile("[1]");
                         RecordNothing();
                         const std::string alpha = ListedId(1);
                         BindSwitchProfile("[2]");
                         RecordNothing();
                         BindSwitchProfile("[1]");
                         return alpha;
                     },
                     kNothingToUndoMessage, 0, 0},
        UndoNameCase{"an_edit_since",
                     [] {
                         std::lock_guard<std::mutex> lock(profileMutex);
                         profiles[2].events.push_back(Key(5));
                         return std::to_string(profiles[2].id);
                     },
                     kNothingToUndoMessage, 1, 2}),
    CaseName());

// Record, Continue and Play from a window name the profile it showed: they record into or play the current
// profile, so a start that names another one (chosen or deleted meanwhile in another window) starts nothing and
// says which profile is current. A start that names nothing (a hotkey's, an older window's) starts on whichever
// is current. Profiles: the default one, Alpha (current, shown) and Beta.
struct NamedStartCase {
    const char* name;
    const char* command;
    std::atomic<bool>* trigger;
    std::function<std::string(const std::string& alphaId)> since;  // what happened since Alpha was shown; the name
    bool started;
    bool told;  // the person hears which profile is current now
};

class NamedStarts : public ProfileBindings, public ::testing::WithParamInterface<NamedStartCase> {};

TEST_P(NamedStarts, StartOnTheProfileShownOrSayWhy) {
    const NamedStartCase& c = GetParam();
    Make({{kDefaultProfileName, ""}, {"Alpha", ""}, {"Beta", ""}}, 1);
    const std::string named = c.since(IdOf(1));
    c.trigger->store(false);
    const NamedAction action = NamedActionFor(c.command);
    ASSERT_NE(action, nullptr);
    const std::string note = action(named);
    EXPECT_EQ(c.trigger->load(), c.started);
    if (c.told) {
        EXPECT_NE(note.find("Nothing was changed: the current profile is now \u201cBeta\u201d"), std::string::npos)
            << note;
    } else {
        EXPECT_EQ(note, "");
    }
    c.trigger->store(false);
}

const NamedStartCase kNamedStartCases[] = {
    {"record_shown", "startRecording", &triggerRecordStart, [](auto& a) { return a; }, true, false},
    {"continue_shown", "continueRecording", &triggerRecordContinue, [](auto& a) { return a; }, true, false},
    {"play_shown", "startPlayback", &triggerPlayStart, [](auto& a) { return a; }, true, false},
    {"record_after_beta_chosen", "startRecording", &triggerRecordStart,
     [](auto& a) { return BindSwitchProfile("[2]"), a; }, false, true},
    {"continue_after_beta_chosen", "continueRecording", &triggerRecordContinue,
     [](auto& a) { return BindSwitchProfile("[2]"), a; }, false, true},
    {"play_after_beta_chosen", "startPlayback", &triggerPlayStart,
     [](auto& a) { return BindSwitchProfile("[2]"), a; }, false, true},
    // Deleted in another window: Beta, after it in the list, became current.
    {"record_after_alpha_deleted", "startRecording", &triggerRecordStart,
     [](auto& a) { return DeleteProfileRequest(a), a; }, false, true},
    {"continue_after_alpha_deleted", "continueRecording", &triggerRecordContinue,
     [](auto& a) { return DeleteProfileRequest(a), a; }, false, true},
    {"play_after_alpha_deleted", "startPlayback", &triggerPlayStart,
     [](auto& a) { return DeleteProfileRequest(a), a; }, false, true},
    // The hotkeys' road and an older window's: whichever profile is current.
    {"record_naming_nothing", "startRecording", &triggerRecordStart,
     [](auto&) { return BindSwitchProfile("[2]"), std::string(); }, true, false},
    {"play_naming_nothing", "startPlayback", &triggerPlayStart,
     [](auto&) { return BindSwitchProfile("[2]"), std::string(); }, true, false},
    // A name that names no profile is no start.
    {"record_naming_garbage", "startRecording", &triggerRecordStart, [](auto&) { return std::string("x1"); }, false,
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, NamedStarts, ::testing::ValuesIn(kNamedStartCases), CaseName());

// The default profile is the one marked so, whatever the names: a second profile given its name is an ordinary
// one, deleted like any other, and the default one is cleared, never deleted.
struct DefaultMarkCase {
    const char* name;
    int current;
    std::vector<std::string> expectedNames;
};

class DefaultByMark : public ProfileBindings, public ::testing::WithParamInterface<DefaultMarkCase> {};

TEST_P(DefaultByMark, OnlyTheMarkedOneStays) {
    Make({{kDefaultProfileName, kCustomLine}, {"x", ""}, {kDefaultProfileName, kCustomLine}}, GetParam().current);
    EXPECT_EQ(json::parse(BindGetProfiles())["currentDefault"], GetParam().current == 0);
    EXPECT_EQ(BindDeleteProfile("[\"" + IdOf(static_cast<size_t>(GetParam().current)) + "\"]"), "");
    EXPECT_EQ(Names(), GetParam().expectedNames);
}

INSTANTIATE_TEST_SUITE_P(Table, DefaultByMark,
                         ::testing::Values(DefaultMarkCase{"the_default_is_cleared_and_stays",
                                                           0,
                                                           {kDefaultProfileName, "x", kDefaultProfileName}},
                                           DefaultMarkCase{
                                               "a_second_of_its_name_is_deleted", 2, {kDefaultProfileName, "x"}}),
                         CaseName());

// The events document is kept while the events are unchanged; any change, wherever in the list, is seen.
TEST_F(ProfileBindings, EventsDocumentFollowsEveryChange) {
    Make({{kDefaultProfileName, ""}, {"b", ""}}, 0, 1000);
    const json first = json::parse(BindGetMacroEvents());
    ASSERT_EQ(first.size(), 1000u);
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].events.Edit()[617].time = 42.5;  // one event deep in the list
    }
    EXPECT_EQ(json::parse(BindGetMacroEvents())[617]["time"], 42.5);
    // The same events in another profile are that profile's own document.
    double other = 0;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        currentProfileIdx = 1;
        other = profiles[1].events[617].time;
    }
    EXPECT_EQ(json::parse(BindGetMacroEvents())[617]["time"], other);
    EXPECT_NE(other, 42.5);
}

// The page fetches the rows it shows: {"total","start","events"}, at most 5000 rows, never past the end.
struct PageCase {
    const char* name;
    const char* argument;
    std::string expected;  // "total/start/first id..last id", or "" for no answer
};

class EventsPage : public ProfileBindings, public ::testing::WithParamInterface<PageCase> {};

TEST_P(EventsPage, RowsAsAsked) {
    Make({{kDefaultProfileName, ""}}, 0, 7000);
    const std::string text = BindGetMacroEventsPage(GetParam().argument);
    if (GetParam().expected.empty()) {
        EXPECT_EQ(text, "");
        return;
    }
    const json doc = json::parse(text);
    std::string got = std::to_string(doc["total"].get<int>()) + "/" + std::to_string(doc["start"].get<int>()) + "/";
    if (!doc["events"].empty())
        got += std::to_string(doc["events"].front()["id"].get<int>()) + ".." +
               std::to_string(doc["events"].back()["id"].get<int>());
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventsPage,
                         ::testing::Values(PageCase{"first_rows", R"(["0,300"])", "7000/0/0..299"},
                                           PageCase{"middle", R"(["6900,50"])", "7000/6900/6900..6949"},
                                           PageCase{"past_the_end", R"(["6990,300"])", "7000/6990/6990..6999"},
                                           PageCase{"start_beyond", R"(["9000,10"])", "7000/7000/"},
                                           PageCase{"at_most_5000", R"(["0,100000"])", "7000/0/0..4999"},
                                           PageCase{"no_count", R"(["0"])", ""},
                                           PageCase{"negative", R"(["-1,10"])", ""},
                                           PageCase{"not_numbers", R"(["a,b"])", ""}),
                         CaseName());

TEST_F(ProfileBindings, GetMacroEventsWritesTheFile) {
    Make({{kDefaultProfileName, ""}}, 0, 1);
    const std::string doc = BindGetMacroEvents();
    EXPECT_EQ(doc, R"j([{"id":0,"time":0.000000,"desc":"Keyboard VK: 65 (DOWN)"}])j");
    FlushMacroEventsFile();
    EXPECT_EQ(LoadMacroEventsFromFile(), doc);
}

TEST_F(ProfileBindings, StatusDocumentAndProfilesCutBackOut) {
    Make({{kDefaultProfileName, ""}, {"q\"uote", ""}}, 1, 4);
    isRecording = true;
    isPlaying = true;
    keySpamTargetCount = 0;
    currentReassign = 7;
    std::string status;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        status = BuildTrackerStatusJson("[\"panel-ui\"]");
    }
    isRecording = false;
    isPlaying = false;
    auto j = json::parse(status);
    EXPECT_EQ(j["state"], "Recording");
    EXPECT_EQ(j["count"], 4);
    EXPECT_EQ(j["restore"], json::array({"panel-ui"}));
    EXPECT_EQ(j["keySpamTargets"], json::array());
    EXPECT_EQ(j["reassigning"], "");
    EXPECT_EQ(j["ksCap"], -1);
    EXPECT_EQ(j["profiles"]["names"][1], "q\"uote");
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(j["heldBack"], json::parse(R"({"auto":false,"keys":false,"play":false})"));
    EXPECT_EQ(j["sessionNotice"], "");
    EXPECT_EQ(j["nameDrops"], json::parse(NameDroppedRangesJson()));
    EXPECT_EQ(j["playWaitsFor"], "");
    EXPECT_EQ(j["reassignNoCode"], false);
    EXPECT_EQ(keys.size(), 31u);

    const std::string cut = ProfilesJsonFromStatus(status);
    EXPECT_EQ(cut, BindGetProfiles());
    EXPECT_EQ(ProfilesJsonFromStatus(""), kFallbackProfilesJson);
    EXPECT_EQ(ProfilesJsonFromStatus(kIdleStatusJson), kFallbackProfilesJson);
}

TEST_F(ProfileBindings, StatusReassignWordsMatchTheBinding) {
    for (const char* word : {"rec", "play", "auto", "keyspamhotkey", "keyspamtarget", "unlock"}) {
        BindReassignKey(std::string("[\"") + word + "\"]");
        std::lock_guard<std::mutex> lock(profileMutex);
        EXPECT_EQ(json::parse(BuildTrackerStatusJson("[]"))["reassigning"], word);
    }
}

// What the chooser says a kept key will act on, against what a press of that key then does. Every way of giving
// the five hotkeys two keys, with the hotkey lock on and off, each hotkey given either key: the status document's
// "wins" names the hotkey whose request the press raises, or none when the press is no hotkey.
TEST_F(ProfileBindings, TheHotkeyAKeptKeyWinsIsTheOneItsPressActsOn) {
    constexpr int32_t kKeys[] = {112, 113};  // F1, F2: keys people use for nothing else
    std::atomic<int32_t>* const codes[] = {&vkUnlock, &vkRecord, &vkPlay, &vkAutoClicker, &vkKeySpamHotkey};
    const std::pair<const char*, std::atomic<bool>*> raised[] = {{"rec", &triggerRecord},
                                                                 {"play", &triggerPlay},
                                                                 {"auto", &triggerAutoClicker},
                                                                 {"keyspamhotkey", &triggerKeySpam}};
    int checked = 0;
    for (int assignment = 0; assignment < 32; ++assignment) {
        for (const bool lock : {false, true}) {
            for (const char* word : {"unlock", "rec", "play", "auto", "keyspamhotkey"}) {
                for (const int32_t key : kKeys) {
                    ResetEngineStateForTests();
                    for (int slot = 0; slot < 5; ++slot) codes[slot]->store(kKeys[(assignment >> slot) & 1]);
                    g_HotkeyLockEnabled = lock;
                    g_HotkeysUnlocked = true;
                    currentReassign = 0;
                    const int32_t target = ReassignTargetOfWord(word);
                    ProposeHotkey(target, key);
                    json offer;
                    {
                        std::lock_guard<std::mutex> guard(profileMutex);
                        offer = json::parse(BuildTrackerStatusJson("[]"))["proposedKey"];
                    }
                    BindReassignKey("[\"keep\",\"" + std::string(word) + "\",\"" + std::to_string(key) + "\"]");
                    const std::string what = std::string(word) + " given " + std::to_string(key) + ", lock " +
                                             (lock ? "on" : "off") + ", codes " + std::to_string(assignment);
                    // As the lock is, and with it switched on.
                    for (const auto& [field, lockNow] : {std::pair{"wins", lock}, std::pair{"winsLockOn", true}}) {
                        for (const auto& [name, flag] : raised) flag->store(false);
                        g_HotkeyLockEnabled = lockNow;
                        g_HotkeysUnlocked = true;
                        const bool hotkey = HandleHotkeyDown(static_cast<uint64_t>(key));
                        std::string acted = hotkey && !g_HotkeysUnlocked.load() ? "unlock" : "";
                        for (const auto& [name, flag] : raised) {
                            if (flag->load()) acted += name;
                        }
                        EXPECT_EQ(offer[field], acted) << field << ": " << what;
                        EXPECT_EQ(hotkey, !acted.empty()) << field << ": " << what;
                    }
                    ++checked;
                }
            }
        }
    }
    EXPECT_EQ(checked, 640);
}

// A caught key held for a word is kept only as the window showed it, and a new choice drops it.
TEST_F(ProfileBindings, AHeldKeyIsKeptOnlyAsShown) {
    struct Case {
        const char* name;
        const char* argument;
        bool fromPanel;
        int32_t wantAuto;
        bool wantHeld;
    };
    const Case cases[] = {
        {"kept", R"(["keep","auto","119"])", false, 119, false},
        {"kept from a panel", "keep,auto,119", true, 119, false},
        {"another key", R"(["keep","auto","118"])", false, 117, true},
        {"another hotkey", R"(["keep","rec","119"])", false, 117, true},
        {"a number with more after it", R"(["keep","auto","119x"])", false, 117, true},
        {"no number", R"(["keep","auto"])", false, 117, true},
        {"a new choice drops it", R"(["play"])", false, 117, false},
    };
    for (const Case& c : cases) {
        ResetEngineStateForTests();
        ProposeHotkey(3, 119);
        if (c.fromPanel) {
            ReassignKeyFromPanel(c.argument);
        } else {
            BindReassignKey(c.argument);
        }
        int32_t target = 0, code = 0;
        EXPECT_EQ(vkAutoClicker.load(), c.wantAuto) << c.name;
        EXPECT_EQ(ProposedHotkey(target, code), c.wantHeld) << c.name;
    }
    // The unlock key's choice is the main page's alone.
    ResetEngineStateForTests();
    ProposeHotkey(6, 119);
    ReassignKeyFromPanel("keep,unlock,119");
    EXPECT_EQ(vkUnlock.load(), 121);
    BindReassignKey(R"(["keep","unlock","119"])");
    EXPECT_EQ(vkUnlock.load(), 119);
}

TEST_F(ProfileBindings, KeyBindings) {
    BindReassignKey(R"(["play"])");
    BindReassignKey(R"(["unlock"])");
    EXPECT_EQ(currentReassign.load(), 6);
    for (const char* bad : {R"(["Rec"])", R"(["rec "])", R"([""])"}) BindReassignKey(bad);
    EXPECT_EQ(currentReassign.load(), 6);

    keySpamTargets[0] = 65;
    keySpamTargets[1] = 66;
    keySpamTargets[2] = 67;
    keySpamTargetCount = 3;
    RemoveKeySpamTargetRequest("x");
    RemoveKeySpamTargetRequest("-1");
    RemoveKeySpamTargetRequest("3");
    EXPECT_EQ(keySpamTargetCount.load(), 3);
    RemoveKeySpamTargetRequest("1.7");
    EXPECT_EQ(keySpamTargetCount.load(), 2);
    EXPECT_EQ(keySpamTargets[1].load(), 67);

    ChordModeRequest("1");
    EXPECT_TRUE(keySpamChordMode.load());
    ChordModeRequest("true");
    EXPECT_FALSE(keySpamChordMode.load());
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(profiles[0].settings.back(), '0');  // the profile line records chord mode off
}

}  // namespace
