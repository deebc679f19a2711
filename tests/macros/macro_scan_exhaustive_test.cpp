// The safety scan against playback, exhaustively over small macros: every sequence of a few key events over an
// alphabet of both codes of each modifier, a letter, Backspace, Delete, Enter and the key spammer's start and
// stop, with spammers of one and two targets of each kind, each scanned as the import scans it and played through
// the engine's own key rules into the desktop stand-in of macro_playback.h. Any finding of a playback the scan
// lacks fails. A random sample never draws some orderings (a key pressed by both of its codes and let go of by
// one); all of them up to this size are tried here.
// What keeps it within about a minute on two cores, with nothing left out: choices of a playback that provably
// play as another are played once; a played sequence met again, by another choice or another file, is not
// scanned again while it stays in a bounded table; and the import's scan, the one under test, is asked only about
// files whose playbacks find something, since a playback with no finding cannot show a finding the scan lacks.
// The rows are split into ctest entries by spammer class (tests/macros/CMakeLists.txt), so that they run side by
// side; each is one thread.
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

#include <gtest/gtest.h>

#include "macros/macro_playback.h"
#include "macros/macro_scan.h"
#include "platform/linux/linux_input.h"

namespace {

using playback::Key;
using playback::SpammerSettings;
using playback::Tool;

constexpr int kShift = 16, kLShift = 160, kCtrl = 17, kLCtrl = 162, kAlt = 18, kLAlt = 164, kWin = 91;
constexpr int kBack = 8, kDel = 46, kEnter = 13;

// The most events of a file: every file up to this size is played every way below. The files grow some
// fifteenfold an event; a file with a spammer is played some twenty ways, and its scan makes a few hundred
// presses. So the modifier and eraser that the spammer's faults came from, as a chord and in turn, go further
// than the rest.
constexpr size_t kMostEventsAlone = 5;
constexpr size_t kMostEventsOneTarget = 4;
constexpr size_t kMostEventsTwoTargets = 3;
constexpr size_t kMostEventsTelling = 5;
constexpr size_t kMostEventsTellingToo = 4;

// The keys of the alphabet; each is pressed and let go of.
constexpr int kAlphabetKeys[] = {kShift, kLShift, kCtrl, kLCtrl, kAlt, kLAlt, kWin, 'A', kBack, kDel, kEnter};

// The choices of one playback, fixed: the spammer's ticks at no point, at every point, or at one point only
// (`ticksAt`), a loop of one or two passes, the round-robin left at a target by the user's last run, and the
// player's event landing inside a tick after its first send or not. It notes where the spammer ran when asked
// for ticks, and whether an event of the player's could land inside a tick.
class FixedChooser : public playback::Chooser {
public:
    FixedChooser(int ticksAt, int ticks, int passes, int position, bool race)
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
    int RaceAt(int) override {
        raceable_ = true;
        return race_ ? 1 : 0;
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
    bool race_;
    int point_ = 0;
    static constexpr int kNotedPoints = 64;
    uint64_t ranAt_ = 0;  // a bit per point
    bool raceable_ = false;
};

constexpr int kPasses = 2;

// Every choice of a playback of a file with `points` points where ticks may come, and a spammer of `count`
// targets: `choose` gets each (ticksAt, position, race).
template <class Choose>
void EveryChoice(int count, int points, Choose&& choose) {
    for (int ticksAt = FixedChooser::kEverywhere; ticksAt < (count > 0 ? points : -1); ++ticksAt) {
        for (int position = 0; position < std::max(count, 1); ++position) {
            for (bool race : {false, true}) {
                if (race && (count == 0 || ticksAt == FixedChooser::kNowhere)) continue;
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
    FixedChooser untouched(FixedChooser::kNowhere, 0, kPasses, 0, false);
    visit(playback::Played(events, k, untouched));
    std::set<std::tuple<int, int, bool>> played;
    EveryChoice(count, static_cast<int>(events.size()) + 2, [&](int ticksAt, int position, bool race) {
        if (ticksAt >= 0 ? !untouched.RanAt(ticksAt) : !untouched.RanAnywhere()) {
            ticksAt = FixedChooser::kNowhere;
        }
        race = race && untouched.Raceable();
        if (ticksAt == FixedChooser::kNowhere && !race) return;  // the untouched one
        if (!played.emplace(ticksAt, position, race).second) return;
        FixedChooser choose(ticksAt, 2 * count, kPasses, position, race);
        visit(playback::Played(events, k, choose));
    });
}

// The ids of findings as bits, numbered as they are first met.
class FindingBits {
public:
    uint64_t Of(const std::string& id) {
        for (size_t i = 0; i < ids_.size(); ++i) {
            if (ids_[i] == id) return uint64_t{1} << i;
        }
        ids_.push_back(id);
        if (ids_.size() > 64) ADD_FAILURE() << "more finding ids than bits: " << id;
        return uint64_t{1} << (ids_.size() - 1);
    }
    const std::string& Id(int bit) const { return ids_[static_cast<size_t>(bit)]; }

private:
    std::vector<std::string> ids_;
};

struct Tally {
    size_t files = 0;
    size_t plays = 0;          // playbacks made
    size_t scannedPlays = 0;   // played sequences scanned (not met lately)
    size_t findingFiles = 0;   // files with a finding in some playback, each asked of the import's scan
    size_t findings = 0;       // over those files, the distinct findings of their playbacks
};

// What the plain scan finds in a played sequence, as bits, for the sequences met lately: a table of slots
// addressed by a hash of the whole sequence, each holding the sequence it answers for, so that an answer is
// given only for the very same keys and times, and the memory stays bounded by the slots.
class PlayedFindings {
public:
    explicit PlayedFindings(FindingBits& bits) : bits_(bits), slots_(kSlots) {}

    uint64_t Of(const std::vector<UnifiedEvent>& played, Tally& tally) {
        key_.resize(played.size() * kBytesPerEvent);
        char* at = key_.data();
        for (const UnifiedEvent& e : played) {
            const int32_t vk = e.vk * 2 + (e.down ? 1 : 0);
            std::memcpy(at, &vk, sizeof vk);
            std::memcpy(at + sizeof vk, &e.time, sizeof e.time);
            at += kBytesPerEvent;
        }
        Slot& slot = slots_[std::hash<std::string_view>{}(key_) % kSlots];
        if (slot.used && slot.key == key_) return slot.findings;
        ++tally.scannedPlays;
        uint64_t found = 0;
        for (const MacroScanMatch& m : ScanMacroEvents(played).matches) found |= bits_.Of(m.id);
        slot.used = true;
        slot.key = key_;
        slot.findings = found;
        return found;
    }

private:
    static constexpr size_t kSlots = size_t{1} << 13;
    static constexpr size_t kBytesPerEvent = sizeof(int32_t) + sizeof(double);
    struct Slot {
        bool used = false;
        std::string key;
        uint64_t findings = 0;
    };
    FindingBits& bits_;
    std::vector<Slot> slots_;
    std::string key_;
};

// The scan's findings hold every finding of each playback of the file.
::testing::AssertionResult ScanHoldsEveryPlayback(const std::vector<UnifiedEvent>& events, const SpammerSettings& k,
                                                  FindingBits& bits, PlayedFindings& memo, Tally& tally) {
    ++tally.files;
    uint64_t found = 0;
    EveryPlayback(events, k, [&](const std::vector<UnifiedEvent>& played) {
        ++tally.plays;
        found |= memo.Of(played, tally);
    });
    if (found == 0) return ::testing::AssertionSuccess();
    ++tally.findingFiles;
    tally.findings += static_cast<size_t>(std::popcount(found));
    std::set<std::string> scanned;
    for (const MacroScanMatch& m : ScanMacroEvents(events, k.Keys()).matches) scanned.insert(m.id);
    for (uint64_t left = found; left != 0; left &= left - 1) {
        const std::string& id = bits.Id(std::countr_zero(left));
        if (playback::Covered(scanned, id)) continue;
        // Told with the first playback that finds it.
        std::string told;
        EveryPlayback(events, k, [&](const std::vector<UnifiedEvent>& played) {
            if (!told.empty()) return;
            for (const MacroScanMatch& m : ScanMacroEvents(played).matches) {
                if (m.id == id) told = playback::Described(k, events, played);
            }
        });
        return ::testing::AssertionFailure() << id << " in a playback the scan passed\n" << told;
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
            if (down) codesDown.insert(vk); else codesDown.erase(vk);
            events.push_back(Key(vk, down, t));
            EverySequence(most, withSpammer, events, codesDown, running, started, visit);
            events.pop_back();
            if (had) codesDown.insert(vk); else codesDown.erase(vk);
        }
    }
    if (!withSpammer) return;
    events.push_back(Tool(2, !running, t));
    EverySequence(most, withSpammer, events, codesDown, !running, true, visit);
    events.pop_back();
}

// Every file of up to `most` events with the spammer `k` (none: no tool events) holds, and some playback finds
// something, so that the check is not passed by finding nothing.
void EveryFileHolds(size_t most, const SpammerSettings& k, const char* what) {
    FindingBits bits;
    PlayedFindings memo(bits);
    Tally tally;
    std::vector<UnifiedEvent> events;
    std::set<int> down;
    const bool withSpammer = !k.targets.empty();
    bool failed = false;
    EverySequence(most, withSpammer, events, down, false, false, [&](const std::vector<UnifiedEvent>& e) {
        if (failed) return;
        const ::testing::AssertionResult holds = ScanHoldsEveryPlayback(e, k, bits, memo, tally);
        failed = !holds;
        EXPECT_TRUE(holds);
    });
    EXPECT_GT(tally.findingFiles, 0u);
    std::printf("%s, up to %zu events: %zu files, %zu playbacks, %zu sequences scanned, %zu files with findings "
                "(%zu findings)\n",
                what, most, tally.files, tally.plays, tally.scannedPlays, tally.findingFiles, tally.findings);
}

TEST(ScanExhaustive, MacroAlone) { EveryFileHolds(kMostEventsAlone, SpammerSettings{}, "macro alone"); }

struct Spammer {
    std::string name;
    SpammerSettings settings;
    size_t most;
};

std::string NameOf(const SpammerSettings& k) {
    std::string name = k.targets.size() == 1 ? "One" : k.chord ? "Chord" : "InTurn";
    for (int32_t vk : k.targets) name += "_" + std::to_string(vk);
    return name;
}

Spammer Row(SpammerSettings k, size_t most) { return Spammer{NameOf(k), std::move(k), most}; }

// A modifier with an eraser, as a chord and in turn: the spammer's side of the faults met before (a modifier let
// go of by one of its codes, the desktop's repeat under a tick's modifier). Ctrl with Backspace goes furthest;
// Shift with Delete, whose chord alone deletes for good, one event less.
std::vector<Spammer> TellingSpammers() {
    return {Row(SpammerSettings{{kLCtrl, kBack}, true, 1, 0}, kMostEventsTelling),
            Row(SpammerSettings{{kBack, kLCtrl}, false, 1, 0}, kMostEventsTelling),
            Row(SpammerSettings{{kShift, kDel}, true, 1, 0}, kMostEventsTellingToo),
            Row(SpammerSettings{{kDel, kShift}, false, 1, 0}, kMostEventsTellingToo)};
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
    add(SpammerSettings{{kLShift, kShift}, false, 1, 0});
    return out;
}

class ScanExhaustiveWithSpammer : public ::testing::TestWithParam<Spammer> {};

TEST_P(ScanExhaustiveWithSpammer, EveryPlaybackIsHeld) {
    EveryFileHolds(GetParam().most, GetParam().settings, GetParam().name.c_str());
}

void PrintTo(const Spammer& row, std::ostream* os) { *os << row.name << ", up to " << row.most << " events"; }

struct RowName {
    std::string operator()(const ::testing::TestParamInfo<Spammer>& info) const { return info.param.name; }
};

INSTANTIATE_TEST_SUITE_P(Telling, ScanExhaustiveWithSpammer, ::testing::ValuesIn(TellingSpammers()), RowName());
INSTANTIATE_TEST_SUITE_P(OneTarget, ScanExhaustiveWithSpammer, ::testing::ValuesIn(OneTargetSpammers()), RowName());
INSTANTIATE_TEST_SUITE_P(TwoTargets, ScanExhaustiveWithSpammer, ::testing::ValuesIn(TwoTargetSpammers()),
                         RowName());

// The playbacks left out play as ones kept: for every small file, the sequences of every choice are those of the
// choices played.
TEST(ScanExhaustive, ChoicesLeftOutPlayAsOnesKept) {
    using Sequence = std::vector<std::tuple<int32_t, bool, double>>;
    const auto sequenceOf = [](const std::vector<UnifiedEvent>& played) {
        Sequence s;
        for (const UnifiedEvent& e : played) s.emplace_back(e.vk, e.down, e.time);
        return s;
    };
    for (const SpammerSettings& k : {SpammerSettings{{kShift}, false, 1, 0},
                                     SpammerSettings{{kLCtrl, kBack}, true, 1, 0},
                                     SpammerSettings{{kDel, kShift}, false, 1, 0}}) {
        std::vector<UnifiedEvent> events;
        std::set<int> down;
        size_t files = 0;
        bool failed = false;
        EverySequence(3, true, events, down, false, false, [&](const std::vector<UnifiedEvent>& e) {
            if (failed) return;
            std::set<Sequence> kept, every;
            EveryPlayback(e, k, [&](const std::vector<UnifiedEvent>& played) { kept.insert(sequenceOf(played)); });
            EveryChoice(static_cast<int>(k.targets.size()), static_cast<int>(e.size()) + 2,
                        [&](int ticksAt, int position, bool race) {
                            const int ticks = 2 * static_cast<int>(k.targets.size());
                            FixedChooser choose(ticksAt, ticks, kPasses, position, race);
                            every.insert(sequenceOf(playback::Played(e, k, choose)));
                        });
            ++files;
            failed = kept != every;
            EXPECT_EQ(kept, every) << NameOf(k) << "\n" << playback::Described(k, e, {});
        });
        EXPECT_GT(files, 0u);
    }
}

}  // namespace
