// The safety scan against playback, exhaustively over small macros: every sequence of a few key events over an
// alphabet of every code of each modifier (both sides and the generic ones), a letter, Backspace, Delete, Enter,
// Print Screen, the Menu key, Sleep and the key spammer's start and stop, with spammers of one and two targets of
// each kind, each played through the engine's own key rules into the desktop stand-in of macro_playback.h, looped.
// What the keys sent do is judged by the test's own desktop model (desktop_model.h), from the evdev codes alone,
// never by the scan's reader or rules: a wrong modifier family or rule made alike by judge and scan could not
// show. The claim is one way: whatever a playback does on the desktop, the import's scan of the file tells it
// (no miss). That the scan says more than the model (it fails closed: any Enter sends, a menu opened is any of its
// items) is not held against it.
// A random sample never draws some orderings (a key pressed by both of its codes and let go of by one); all of
// them up to this size are tried here. Choices of a playback that provably play as another are played once, and
// the import's scan, the one under test, is asked only about files some playback of which does something.
// The rows are split into ctest entries by spammer class (tests/macros/CMakeLists.txt), so that they run side by
// side; each is one thread, within about a minute on two busy cores.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "macros/desktop_model.h"
#include "macros/macro_playback.h"
#include "macros/macro_scan.h"
#include "platform/linux/linux_input.h"

namespace {

using playback::Key;
using playback::SpammerSettings;
using playback::Tool;

constexpr int kShift = 16, kLShift = 160, kRShift = 161, kCtrl = 17, kLCtrl = 162, kRCtrl = 163, kAlt = 18, kLAlt = 164,
              kRAlt = 165, kWin = 91, kRWin = 92;
constexpr int kBack = 8, kDel = 46, kEnter = 13, kPrint = 44, kMenu = 93, kSleep = 95;

// The most events of a file: every file up to this size is played every way below. The files grow some
// thirtyfold an event; a file with a spammer is played some twenty ways, and each chord row takes some 15 s at
// four events. So the macro alone goes furthest, and one target further than two.
constexpr size_t kMostEventsAlone = 5;
constexpr size_t kMostEventsOneTarget = 4;
constexpr size_t kMostEventsTwoTargets = 3;
constexpr size_t kMostEventsTelling = 4;

// The keys of the alphabet; each is pressed and let go of.
constexpr int kAlphabetKeys[] = {kShift, kLShift, kRShift, kCtrl, kLCtrl, kRCtrl, kAlt,   kLAlt, kRAlt,
                                 kWin,   kRWin,   'A',     kBack, kDel,   kEnter, kPrint, kMenu, kSleep};

// The choices of one playback, fixed: the spammer's ticks at no point, at every point, or at one point only
// (`ticksAt`), a loop of one or two passes, the round-robin left at a target by the user's last run, and the
// player's event landing inside a tick after its send `race` (1 to the tick's sends less one) or not (0). It notes
// where the spammer ran when asked for ticks, and whether an event of the player's could land inside a tick.
class FixedChooser : public playback::Chooser {
  public:
    FixedChooser(int ticksAt, int ticks, int passes, int position, int race)
        : ticksAt_(ticksAt), ticks_(ticks), passes_(passes), position_(position), race_(race) {}
    static constexpr int kNowhere = -1;
    static constexpr int kEverywhere = -2;
    int StartPosition(int32_t count) override { return position_ % count; }
    int Passes() override { return passes_; }
    int Ticks(bool running) override {
        const int point = point_++;
        if (running && point < kNotedPoints) ranAt_ |= uint64_t{1} << point;
        return ticksAt_ == kEverywhere || ticksAt_ == point ? ticks_ : 0;
    }
    bool CountRestarts() override { return true; }
    int RaceAt(int sends) override {
        raceable_ = true;
        return race_ < sends ? race_ : 0;
    }
    bool StopAtEnd() override { return false; }

    // A point past those noted counts as one where it ran: nothing is left out for it.
    bool RanAt(int point) const { return point >= kNotedPoints || ((ranAt_ >> point) & 1u) != 0; }
    bool RanAnywhere() const { return ranAt_ != 0 || point_ > kNotedPoints; }
    bool Raceable() const { return raceable_; }

  private:
    int ticksAt_;
    int ticks_;
    int passes_;
    int position_;
    int race_;
    int point_ = 0;
    static constexpr int kNotedPoints = 64;
    uint64_t ranAt_ = 0;  // a bit per point
    bool raceable_ = false;
};

constexpr int kPasses = 2;

// Every choice of a playback of a file with `points` points where ticks may come, and a spammer of `count`
// targets, `chord` or in turn: `choose` gets each (ticksAt, position, race). A race lands the player's event after
// any send of a tick but its last: a chord's tick presses every target before it lets go of any, so a macro's
// key may meet each mix of them held.
template <class Choose>
void EveryChoice(int count, bool chord, int points, Choose&& choose) {
    const int sends = chord ? 2 * count : 2;
    for (int ticksAt = FixedChooser::kEverywhere; ticksAt < (count > 0 ? points : -1); ++ticksAt) {
        for (int position = 0; position < std::max(count, 1); ++position) {
            for (int race = 0; race < sends; ++race) {
                if (race > 0 && (count == 0 || ticksAt == FixedChooser::kNowhere)) continue;
                choose(ticksAt, position, race);
            }
        }
    }
}

// Every playback of the file: `visit` gets each played sequence, each choice that plays alike once. Two passes:
// what one pass sends begins what two send, and a finding of the first is one of both.
// The playback with no ticks comes first. A tick never starts a run, so wherever the spammer does not run in that
// playback it runs in none: ticks asked for there play as ticks asked for nowhere, ticks everywhere as none where
// it never runs, and a race as none where no event of the player's comes while it runs; with no tick at all,
// where the round-robin stands is never read. Each choice is played as the one it plays as, once.
template <class Visit>
void EveryPlayback(const std::vector<UnifiedEvent>& events, const SpammerSettings& k, Visit&& visit) {
    const int count = static_cast<int>(k.targets.size());
    FixedChooser untouched(FixedChooser::kNowhere, 0, kPasses, 0, 0);
    visit(playback::PlayedCodes(events, k, untouched));
    std::set<std::tuple<int, int, int>> played;
    EveryChoice(count, k.chord, static_cast<int>(events.size()) + 2, [&](int ticksAt, int position, int race) {
        if (ticksAt >= 0 ? !untouched.RanAt(ticksAt) : !untouched.RanAnywhere()) {
            ticksAt = FixedChooser::kNowhere;
        }
        if (!untouched.Raceable()) race = 0;
        if (ticksAt == FixedChooser::kNowhere && race == 0) return;  // the untouched one
        if (!played.emplace(ticksAt, position, race).second) return;
        FixedChooser choose(ticksAt, 2 * count, kPasses, position, race);
        visit(playback::PlayedCodes(events, k, choose));
    });
}

struct Tally {
    size_t files = 0;
    size_t plays = 0;         // playbacks made
    size_t findingFiles = 0;  // files some playback of which does something, each asked of the import's scan
    size_t outcomes = 0;      // over those files, the distinct outcomes of their playbacks
};

// The scan's findings tell what a playback does on the desktop: its own scenario's finding, one that says more
// of the same keys, or one that hides it.
bool Told(const std::set<std::string>& scanned, desktop_model::Outcome o) {
    for (const std::string& id : desktop_model::Info(o).toldBy) {
        if (playback::Covered(scanned, id)) return true;
    }
    return false;
}

// The scan's findings tell everything each playback of the file does on the desktop, by the desktop model's
// judgement of the keys sent.
::testing::AssertionResult ScanHoldsEveryPlayback(const std::vector<UnifiedEvent>& events, const SpammerSettings& k,
                                                  Tally& tally) {
    ++tally.files;
    uint32_t found = 0;
    EveryPlayback(events, k, [&](const std::vector<playback::Sent>& sent) {
        ++tally.plays;
        found |= desktop_model::OutcomesOf(sent);
    });
    if (found == 0) return ::testing::AssertionSuccess();
    ++tally.findingFiles;
    tally.outcomes += static_cast<size_t>(std::popcount(found));
    std::set<std::string> scanned;
    for (const MacroScanMatch& m : ScanMacroEvents(events, k.Keys()).matches) scanned.insert(m.id);
    for (uint32_t left = found; left != 0; left &= left - 1) {
        const auto o = static_cast<desktop_model::Outcome>(std::countr_zero(left));
        if (Told(scanned, o)) continue;
        // Told with the first playback that does it.
        std::string told;
        EveryPlayback(events, k, [&](const std::vector<playback::Sent>& sent) {
            if (told.empty() && (desktop_model::OutcomesOf(sent) & (1u << o)) != 0) {
                told = playback::DescribedSent(k, events, sent);
            }
        });
        std::string ids;
        for (const std::string& id : scanned) ids += " " + id;
        return ::testing::AssertionFailure() << "a playback " << desktop_model::Info(o).what
                                             << ", and the scan found only:" << (ids.empty() ? " nothing" : ids) << "\n"
                                             << told;
    }
    return ::testing::AssertionSuccess();
}

// Runs `visit` on every sequence of up to `most` events, leaving out events the player and the desktop take as
// nothing: a release of a key no code of which is down, a stop of a spammer not running, a start of one running.
template <class Visit>
void EverySequence(size_t most, bool withSpammer, std::vector<UnifiedEvent>& events, std::set<int>& codesDown,
                   bool running, bool started, Visit&& visit) {
    if (!withSpammer || started) visit(events);
    if (events.size() == most) return;
    const double t = static_cast<double>(events.size());
    for (int vk : kAlphabetKeys) {
        for (bool down : {true, false}) {
            if (!down) {
                bool anyDown = false;
                for (int code : codesDown) anyDown = anyDown || VkToEvdev(code) == VkToEvdev(vk);
                if (!anyDown) continue;
            }
            const bool had = codesDown.count(vk) > 0;
            if (down)
                codesDown.insert(vk);
            else
                codesDown.erase(vk);
            events.push_back(Key(vk, down, t));
            EverySequence(most, withSpammer, events, codesDown, running, started, visit);
            events.pop_back();
            if (had)
                codesDown.insert(vk);
            else
                codesDown.erase(vk);
        }
    }
    if (!withSpammer) return;
    events.push_back(Tool(2, !running, t));
    EverySequence(most, withSpammer, events, codesDown, !running, true, visit);
    events.pop_back();
}

// Every file of up to `most` events with the spammer `k` (none: no tool events) holds, and some playback finds
// something, so that the check is not passed by finding nothing.
// The share of files a run takes: those whose first event is the `shard`-th of `shards` in the order of the
// alphabet (the spammer's start after its keys).
struct Share {
    size_t shard = 0;
    size_t shards = 1;
    bool Takes(const std::vector<UnifiedEvent>& events) const {
        if (shards == 1 || events.empty()) return true;
        const UnifiedEvent& e = events.front();
        const auto key = std::find(std::begin(kAlphabetKeys), std::end(kAlphabetKeys), e.vk);
        const size_t at = e.type == kEventTool ? std::size(kAlphabetKeys)
                                               : static_cast<size_t>(key - std::begin(kAlphabetKeys));
        return at % shards == shard;
    }
};

void EveryFileHolds(size_t most, const SpammerSettings& k, const char* what, Share share = {}) {
    Tally tally;
    std::vector<UnifiedEvent> events;
    std::set<int> down;
    const bool withSpammer = !k.targets.empty();
    bool failed = false;
    EverySequence(most, withSpammer, events, down, false, false, [&](const std::vector<UnifiedEvent>& e) {
        if (failed || !share.Takes(e)) return;
        const ::testing::AssertionResult holds = ScanHoldsEveryPlayback(e, k, tally);
        failed = !holds;
        EXPECT_TRUE(holds);
    });
    EXPECT_GT(tally.findingFiles, 0u);
    std::printf("%s, up to %zu events: %zu files, %zu playbacks, %zu files that do something (%zu outcomes)\n", what,
                most, tally.files, tally.plays, tally.findingFiles, tally.outcomes);
}

TEST(ScanExhaustive, MacroAlone) {
    EveryFileHolds(kMostEventsAlone, SpammerSettings{}, "macro alone");
}

// Every outcome the desktop model knows, within a few steps: every sequence of a few steps (a shortcut tapped, a
// word typed, a click, a pause longer than the short windows) from a list that holds the keys and buttons of each,
// played looped. What the key alphabet above cannot reach in a few events (a runner opened, a line typed and run;
// a console then its restart; the mouse) is reached here, so that no outcome is left to the scan alone; every
// outcome but the kernel's, which nothing may send, is met within three steps.
struct Step {
    const char* name;
    std::vector<std::vector<int>> taps;  // each tap's keys pressed in order and let go of in reverse
    double pause = 0;
    uint64_t click = 0;  // a button's press bit, pressed and let go of at one point
};

std::vector<Step> Steps() {
    constexpr int kTab = 9, kF1 = 112, kF2 = 113, kF3 = 114, kF4 = 115, kSpace = 32, kEnd = 35, kHome = 36;
    std::vector<Step> steps = {
        {"Ctrl+A", {{kCtrl, 'A'}}},
        {"Ctrl+C", {{kLCtrl, 'C'}}},
        {"Ctrl+V", {{kRCtrl, 'V'}}},
        {"Ctrl+S", {{kCtrl, 'S'}}},
        {"Ctrl+L", {{kCtrl, 'L'}}},
        {"Ctrl+W", {{kCtrl, 'W'}}},
        {"Ctrl+U", {{kCtrl, 'U'}}},
        {"Alt+F4", {{kAlt, kF4}}},
        {"Alt+Tab", {{kLAlt, kTab}}},
        {"Shift+Delete", {{kRShift, kDel}}},
        {"Delete", {{kDel}}},
        {"Menu", {{kMenu}}},
        {"D", {{'D'}}},
        {"A", {{'A'}}},
        {"typing", {{'B'}, {'E'}, {'F'}, {'G'}, {'H'}, {'J'}, {'K'}, {'N'}}},
        {"Enter", {{kEnter}}},
        {"End", {{kEnd}}},
        {"Shift+Home", {{kShift, kHome}}},
        {"Super", {{kWin}}},
        {"Super+R", {{kWin, 'R'}}},
        {"Super+X", {{kRWin, 'X'}}},
        {"Super+A", {{kWin, 'A'}}},
        {"Super+M", {{kWin, 'M'}}},
        {"Ctrl+Shift+Enter", {{kCtrl, kShift, kEnter}}},
        {"Print", {{kPrint}}},
        {"Shift+Print", {{kLShift, kPrint}}},
        {"Alt+F1", {{kAlt, kF1}}},
        {"Alt+F2", {{kAlt, kF2}}},
        {"Alt+Space", {{kRAlt, kSpace}}},
        {"Shift+Space", {{kShift, kSpace}}},
        {"Alt+Shift+F2", {{kAlt, kShift, kF2}}},
        {"Ctrl+Alt+T", {{kCtrl, kAlt, 'T'}}},
        {"Ctrl+Alt+F3", {{kCtrl, kAlt, kF3}}},
        {"Ctrl+Alt+Delete", {{kLCtrl, kLAlt, kDel}}},
        {"Ctrl+Alt+L", {{kCtrl, kAlt, 'L'}}},
        {"Sleep", {{kSleep}}},
        {"left click", {}, 0, kMouseLeftDown},
        {"right click", {}, 0, kMouseRightDown},
        {"middle click", {}, 0, kMouseMiddleDown},
        {"pause", {}, 40},
    };
    return steps;
}

// The file of the steps chosen, each key or button a twentieth of a second after the one before.
std::vector<UnifiedEvent> StepsFile(const std::vector<Step>& steps, const std::vector<size_t>& chosen) {
    constexpr double kKeyGap = 0.05;
    std::vector<UnifiedEvent> events;
    double t = 0;
    for (size_t i : chosen) {
        t += steps[i].pause;
        if (steps[i].click != 0) {
            t += kKeyGap;
            events.push_back(UnifiedEvent{kEventButton, t, 300, 200, steps[i].click, 0, true, 0});
            events.push_back(UnifiedEvent{kEventButton, t, 300, 200, steps[i].click << 1, 0, false, 0});
        }
        for (const std::vector<int>& tap : steps[i].taps) {
            for (int vk : tap) events.push_back(Key(vk, true, t += kKeyGap));
            for (auto vk = tap.rbegin(); vk != tap.rend(); ++vk) events.push_back(Key(*vk, false, t += kKeyGap));
        }
    }
    return events;
}

// Every file of up to `most` steps whose first step is in the share `shard` of `shards` holds; the outcomes their
// playbacks meet are added to `met`.
void EveryStepsFileHolds(size_t most, size_t shard, size_t shards, uint32_t& met) {
    const std::vector<Step> steps = Steps();
    Tally tally;
    bool failed = false;
    std::vector<size_t> chosen;
    const std::function<void()> every = [&] {
        if (failed) return;
        if (!chosen.empty()) {
            const std::vector<UnifiedEvent> events = StepsFile(steps, chosen);
            EveryPlayback(events, SpammerSettings{},
                          [&](const std::vector<playback::Sent>& sent) { met |= desktop_model::OutcomesOf(sent); });
            const ::testing::AssertionResult holds = ScanHoldsEveryPlayback(events, SpammerSettings{}, tally);
            failed = !holds;
            std::string named;
            for (size_t i : chosen) named += std::string(" ") + steps[i].name;
            EXPECT_TRUE(holds) << "steps:" << named;
        }
        if (chosen.size() == most) return;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (chosen.empty() && i % shards != shard) continue;
            chosen.push_back(i);
            every();
            chosen.pop_back();
        }
    };
    every();
    std::printf("up to %zu steps, first steps %zu of %zu: %zu files, %zu files that do something (%zu outcomes)\n",
                most, shard, shards, tally.files, tally.findingFiles, tally.outcomes);
}

TEST(ScanExhaustive, EveryOutcomeWithinThreeSteps) {
    uint32_t met = 0;
    EveryStepsFileHolds(3, 0, 1, met);
    for (int o = 0; o < desktop_model::kOutcomeCount; ++o) {
        if (o == desktop_model::kKernelSysRq) continue;
        EXPECT_NE(met & (1u << o), 0u) << "no file "
                                       << desktop_model::Info(static_cast<desktop_model::Outcome>(o)).what;
    }
}

// Four steps, in shards by the first step so that they run side by side.
constexpr size_t kStepShards = 4;
class FourSteps : public ::testing::TestWithParam<size_t> {};

TEST_P(FourSteps, EveryFileHolds) {
    uint32_t met = 0;
    EveryStepsFileHolds(4, GetParam(), kStepShards, met);
}

INSTANTIATE_TEST_SUITE_P(FirstSteps, FourSteps, ::testing::Range(size_t{0}, kStepShards));

struct Spammer {
    std::string name;
    SpammerSettings settings;
    size_t most;
    Share share;
};

std::string NameOf(const SpammerSettings& k) {
    std::string name = k.targets.size() == 1 ? "One" : k.chord ? "Chord" : "InTurn";
    for (int32_t vk : k.targets) name += "_" + std::to_string(vk);
    return name;
}

Spammer Row(SpammerSettings k, size_t most) {
    return Spammer{NameOf(k), std::move(k), most, Share{}};
}

// A row in `shards` rows of a share of its files each, so that they run side by side: a chord's every race
// position makes its rows the longest.
std::vector<Spammer> Shares(const Spammer& row, size_t shards) {
    std::vector<Spammer> out;
    for (size_t shard = 0; shard < shards; ++shard) {
        Spammer part = row;
        part.name += "_part" + std::to_string(shard);
        part.share = Share{shard, shards};
        out.push_back(std::move(part));
    }
    return out;
}

// A modifier with an eraser, as a chord and in turn: the spammer's side of the faults met before (a modifier let
// go of by one of its codes, the desktop's repeat under a tick's modifier). Delete with Ctrl in turn too: a run may
// begin at Ctrl while the macro holds Delete, and the macro's Alt amid that tick repeats Delete as Ctrl+Alt+Delete
// before any tick of Delete lets go of it.
constexpr size_t kChordShares = 3;

std::vector<Spammer> TellingSpammers() {
    std::vector<Spammer> rows = {Row(SpammerSettings{{kBack, kLCtrl}, false, 1, 0}, kMostEventsTelling),
                                 Row(SpammerSettings{{kDel, kShift}, false, 1, 0}, kMostEventsTelling),
                                 Row(SpammerSettings{{kDel, kLCtrl}, false, 1, 0}, kMostEventsTelling)};
    for (const SpammerSettings& chord :
         {SpammerSettings{{kLCtrl, kBack}, true, 1, 0}, SpammerSettings{{kShift, kDel}, true, 1, 0}}) {
        for (Spammer& part : Shares(Row(chord, kMostEventsTelling), kChordShares)) rows.push_back(std::move(part));
    }
    return rows;
}

bool IsTelling(const SpammerSettings& k) {
    for (const Spammer& t : TellingSpammers()) {
        if (t.settings.targets == k.targets && t.settings.chord == k.chord) return true;
    }
    return false;
}

// One target of each kind: a modifier by either code, the letter, the erasers, Enter.
std::vector<Spammer> OneTargetSpammers() {
    std::vector<Spammer> out;
    for (int t : {kShift, kLCtrl, kAlt, kWin, int{'A'}, kBack, kDel, kEnter}) {
        out.push_back(Row(SpammerSettings{{t}, false, 1, 0}, kMostEventsOneTarget));
    }
    return out;
}

// Two targets: a modifier with each key that is none, in both orders as a chord, and in turn (where the
// playbacks begin the run at either target); and two modifiers. The telling ones have rows of their own.
std::vector<Spammer> TwoTargetSpammers() {
    std::vector<Spammer> out;
    const auto add = [&](SpammerSettings k) {
        if (!IsTelling(k)) out.push_back(Row(std::move(k), kMostEventsTwoTargets));
    };
    for (int m : {kShift, kLCtrl, kAlt, kWin}) {
        for (int key : {int{'A'}, kBack, kDel, kEnter}) {
            add(SpammerSettings{{m, key}, true, 1, 0});
            add(SpammerSettings{{key, m}, true, 1, 0});
            add(SpammerSettings{{key, m}, false, 1, 0});
        }
    }
    add(SpammerSettings{{kShift, kLCtrl}, true, 1, 0});
    // Ctrl and Alt as a chord: a key of the macro's that lands after the tick lets go of Ctrl meets Alt alone (the
    // macro's Enter is i3's terminal then).
    add(SpammerSettings{{kLCtrl, kAlt}, true, 1, 0});
    add(SpammerSettings{{kLShift, kShift}, false, 1, 0});
    return out;
}

class ScanExhaustiveWithSpammer : public ::testing::TestWithParam<Spammer> {};

TEST_P(ScanExhaustiveWithSpammer, EveryPlaybackIsHeld) {
    EveryFileHolds(GetParam().most, GetParam().settings, GetParam().name.c_str(), GetParam().share);
}

void PrintTo(const Spammer& row, std::ostream* os) {
    *os << row.name << ", up to " << row.most << " events";
}

struct RowName {
    std::string operator()(const ::testing::TestParamInfo<Spammer>& info) const { return info.param.name; }
};

INSTANTIATE_TEST_SUITE_P(Telling, ScanExhaustiveWithSpammer, ::testing::ValuesIn(TellingSpammers()), RowName());
INSTANTIATE_TEST_SUITE_P(OneTarget, ScanExhaustiveWithSpammer, ::testing::ValuesIn(OneTargetSpammers()), RowName());
INSTANTIATE_TEST_SUITE_P(TwoTargets, ScanExhaustiveWithSpammer, ::testing::ValuesIn(TwoTargetSpammers()), RowName());

// The playbacks left out play as ones kept: for every small file, the sequences of every choice are those of the
// choices played.
TEST(ScanExhaustive, ChoicesLeftOutPlayAsOnesKept) {
    using Sequence = std::vector<std::tuple<int32_t, bool, double>>;
    const auto sequenceOf = [](const std::vector<playback::Sent>& played) {
        Sequence s;
        for (const playback::Sent& e : played) s.emplace_back(e.code, e.down, e.at);
        return s;
    };
    for (const SpammerSettings& k :
         {SpammerSettings{{kShift}, false, 1, 0}, SpammerSettings{{kLCtrl, kBack}, true, 1, 0},
          SpammerSettings{{kDel, kShift}, false, 1, 0}}) {
        std::vector<UnifiedEvent> events;
        std::set<int> down;
        size_t files = 0;
        bool failed = false;
        EverySequence(3, true, events, down, false, false, [&](const std::vector<UnifiedEvent>& e) {
            if (failed) return;
            std::set<Sequence> kept, every;
            EveryPlayback(e, k, [&](const std::vector<playback::Sent>& played) { kept.insert(sequenceOf(played)); });
            EveryChoice(static_cast<int>(k.targets.size()), k.chord, static_cast<int>(e.size()) + 2,
                        [&](int ticksAt, int position, int race) {
                            const int ticks = 2 * static_cast<int>(k.targets.size());
                            FixedChooser choose(ticksAt, ticks, kPasses, position, race);
                            every.insert(sequenceOf(playback::PlayedCodes(e, k, choose)));
                        });
            ++files;
            failed = kept != every;
            EXPECT_EQ(kept, every) << NameOf(k) << "\n" << playback::Described(k, e, {});
        });
        EXPECT_GT(files, 0u);
    }
}

}  // namespace
