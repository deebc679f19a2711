// The safety scan against playback, exhaustively over small macros: every sequence of a few key events over an
// alphabet of both codes of each modifier, a letter, Backspace, Delete, Enter and the key spammer's start and
// stop, with spammers of one and two targets of each kind, each scanned as the import scans it and played through
// the engine's own key rules into the desktop stand-in of macro_playback.h. Any finding of a playback the scan
// lacks fails. A random sample never draws some orderings (a key pressed by both of its codes and let go of by
// one); all of them up to this size are tried here.
#include <cstdint>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "macros/macro_playback.h"
#include "macros/macro_scan.h"
#include "platform/linux/linux_input.h"
#include "support/case_name.h"

namespace {

using playback::Key;
using playback::SpammerSettings;
using playback::Tool;

constexpr int kShift = 16, kLShift = 160, kCtrl = 17, kLCtrl = 162, kAlt = 18, kLAlt = 164, kWin = 91;
constexpr int kBack = 8, kDel = 46, kEnter = 13;
// The most events of a file: each file is played some forty ways, and the whole is to take well under a minute.
constexpr size_t kMostEventsAlone = 4;
constexpr size_t kMostEventsWithSpammer = 3;

// The keys of the alphabet; each is pressed and let go of.
constexpr int kAlphabetKeys[] = {kShift, kLShift, kCtrl, kLCtrl, kAlt, kLAlt, kWin, 'A', kBack, kDel, kEnter};

// The choices of one playback, fixed: the spammer's ticks at no point, at every point, or at one point only
// (`ticksAt`), a loop of one or two passes, the round-robin left at a target by the user's last run, and the
// player's event landing inside a tick after its first send or not.
class FixedChooser : public playback::Chooser {
public:
    FixedChooser(int ticksAt, int ticks, int passes, int position, bool race)
        : ticksAt_(ticksAt), ticks_(ticks), passes_(passes), position_(position), race_(race) {}
    static constexpr int kNowhere = -1;
    static constexpr int kEverywhere = -2;
    int StartPosition(int32_t count) override { return position_ % count; }
    int Passes() override { return passes_; }
    int Ticks() override {
        const int point = point_++;
        return ticksAt_ == kEverywhere || ticksAt_ == point ? ticks_ : 0;
    }
    bool CountRestarts() override { return true; }
    int RaceAt(int) override { return race_ ? 1 : 0; }
    bool StopAtEnd() override { return false; }

private:
    int ticksAt_;
    int ticks_;
    int passes_;
    int position_;
    bool race_;
    int point_ = 0;
};

struct Spammer {
    const char* name;
    SpammerSettings settings;
};

std::vector<Spammer> Spammers() {
    std::vector<Spammer> out;
    // One target of each kind: a modifier by either code, the letter, the erasers, Enter.
    const std::vector<int> one = {kShift, kLCtrl, kAlt, kWin, 'A', kBack, kDel, kEnter};
    for (int t : one) out.push_back({"one", SpammerSettings{{t}, false, 1, 0}});
    // Two targets: a modifier with each key that is none, in both orders as a chord, and in turn (where the
    // playbacks begin the run at either target); and two modifiers.
    const std::vector<int> mods = {kShift, kLCtrl, kAlt, kWin};
    const std::vector<int> keys = {'A', kBack, kDel, kEnter};
    for (int m : mods) {
        for (int k : keys) {
            out.push_back({"two", SpammerSettings{{m, k}, true, 1, 0}});
            out.push_back({"two", SpammerSettings{{k, m}, true, 1, 0}});
            out.push_back({"two", SpammerSettings{{k, m}, false, 1, 0}});
        }
    }
    out.push_back({"two", SpammerSettings{{kShift, kLCtrl}, true, 1, 0}});
    out.push_back({"two", SpammerSettings{{kLShift, kShift}, false, 1, 0}});
    return out;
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

struct Tally {
    size_t files = 0;
    size_t playbacks = 0;
    size_t withFindings = 0;
};

// The scan's findings hold every finding of each playback of the file.
::testing::AssertionResult ScanHoldsEveryPlayback(const std::vector<UnifiedEvent>& events,
                                                  const SpammerSettings& k, Tally& tally) {
    std::set<std::string> scanned;
    for (const MacroScanMatch& m : ScanMacroEvents(events, k.Keys()).matches) scanned.insert(m.id);
    ++tally.files;
    const int count = static_cast<int>(k.targets.size());
    const int points = static_cast<int>(events.size()) + 2;
    // Two passes: what one pass sends begins what two send, and a finding of the first is one of both. Playbacks
    // that send the same keys at the same times are scanned once.
    std::set<std::vector<std::pair<int, double>>> seen;
    for (int passes = 2; passes <= 2; ++passes) {
        for (int ticksAt = FixedChooser::kEverywhere; ticksAt < (count > 0 ? points : -1); ++ticksAt) {
            for (int position = 0; position < std::max(count, 1); ++position) {
                for (bool race : {false, true}) {
                    if (race && (count == 0 || ticksAt == FixedChooser::kNowhere)) continue;
                    FixedChooser choose(ticksAt, 2 * count, passes, position, race);
                    const std::vector<UnifiedEvent> played = playback::Played(events, k, choose);
                    std::vector<std::pair<int, double>> sent;
                    for (const UnifiedEvent& e : played) sent.emplace_back(e.down ? e.vk : -e.vk, e.time);
                    if (!seen.insert(std::move(sent)).second) continue;
                    ++tally.playbacks;
                    for (const MacroScanMatch& m : ScanMacroEvents(played).matches) {
                        ++tally.withFindings;
                        if (!playback::Covered(scanned, m.id)) {
                            return ::testing::AssertionFailure()
                                   << m.id << " in a playback the scan passed\n"
                                   << playback::Described(k, events, played);
                        }
                    }
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(ScanExhaustive, MacroAlone) {
    Tally tally;
    std::vector<UnifiedEvent> events;
    std::set<int> down;
    EverySequence(kMostEventsAlone, false, events, down, false, false, [&](const std::vector<UnifiedEvent>& e) {
        ASSERT_TRUE(ScanHoldsEveryPlayback(e, SpammerSettings{}, tally));
    });
    EXPECT_GT(tally.withFindings, 0u);
    std::printf("macro alone: %zu files, %zu playbacks, %zu findings\n", tally.files, tally.playbacks,
                tally.withFindings);
}

class ScanExhaustiveWithSpammer : public ::testing::TestWithParam<Spammer> {};

TEST_P(ScanExhaustiveWithSpammer, EveryPlaybackIsHeld) {
    Tally tally;
    std::vector<UnifiedEvent> events;
    std::set<int> down;
    EverySequence(kMostEventsWithSpammer, true, events, down, false, false, [&](const std::vector<UnifiedEvent>& e) {
        ASSERT_TRUE(ScanHoldsEveryPlayback(e, GetParam().settings, tally));
    });
    std::printf("%zu files, %zu playbacks, %zu findings\n", tally.files, tally.playbacks, tally.withFindings);
}

std::string SpammerName(const ::testing::TestParamInfo<Spammer>& info) {
    std::string name = std::to_string(info.index) + "_" + info.param.name + (info.param.settings.chord ? "Chord" : "InTurn");
    for (int32_t vk : info.param.settings.targets) name += "_" + std::to_string(vk);
    return name;
}

INSTANTIATE_TEST_SUITE_P(Spammers, ScanExhaustiveWithSpammer, ::testing::ValuesIn(Spammers()), SpammerName);

}  // namespace
