// The safety scan. Every start of a sequence is tried: a start after one cut off by its window searches per-step
// position lists rather than walk the list again, so a crafted macro cannot make the scan cost the square of its
// length; repeat matches and the typing bursts are linear.
#include "macros/macro_scan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "engine/tool_keys.h"
#include "platform/linux/linux_input.h"

namespace MacroScan {
namespace {

constexpr int kVkBackspace = 8;
constexpr int kVkTab = 9;
constexpr int kVkEnter = 13;
constexpr int kVkEscape = 27;
constexpr int kVkPrintScreen = 44;
constexpr int kVkInsert = 45;
constexpr int kVkDelete = 46;
constexpr int kVkF2 = 113;
constexpr int kVkF4 = 115;
constexpr int kVkF6 = 117;
constexpr int Letter(char c) { return c; }

// The physical modifier keys the player can hold, and the family of each. The generic codes press the left
// key on playback, so 16, 17 and 18 share a slot with 160, 162 and 164.
enum ModKey { kLShift, kRShift, kLCtrl, kRCtrl, kLAlt, kRAlt, kLWin, kRWin, kModKeyCount };

int ModKeyOf(int vk) {
    switch (vk) {
        case 16: case 160: return kLShift;
        case 161: return kRShift;
        case 17: case 162: return kLCtrl;
        case 163: return kRCtrl;
        case 18: case 164: return kLAlt;
        case 165: return kRAlt;
        case 91: return kLWin;
        case 92: return kRWin;
        default: return -1;
    }
}

// The bit of the modifier family of a key, 1 << ModFamily; 0 for other keys.
uint8_t FamilyBit(int vk) {
    switch (ModKeyOf(vk)) {
        case kLCtrl: case kRCtrl: return 1u << kCtrl;
        case kLAlt: case kRAlt: return 1u << kAlt;
        case kLShift: case kRShift: return 1u << kShift;
        case kLWin: case kRWin: return 1u << kWin;
        default: return 0;
    }
}

// The modifiers held when these physical keys are down, one per ModKey.
HeldMods ModsOfSlots(const bool* down) {
    HeldMods m;
    m.shift = down[kLShift] || down[kRShift];
    m.ctrl = down[kLCtrl] || down[kRCtrl];
    m.alt = down[kLAlt] || down[kRAlt];
    m.win = down[kLWin] || down[kRWin];
    return m;
}

KeyEv PressOf(int32_t vk, double at, double late, const HeldMods& mods) {
    return KeyEv{at, late, vk, NumLockOffVk(vk), VkTypesCharacter(vk), mods};
}

// Key events read as the desktop gets them: a key down is a press, with the modifiers held just before it, unless
// it only puts back a key that was held; a code the key table does not send presses nothing.
class PressReader {
public:
    void Event(int32_t vk, bool down, double at, bool putBack, std::vector<KeyEv>& presses) {
        const int32_t key = DesktopVk(vk);
        if (key == 0) return;
        if (down && !putBack) presses.push_back(PressOf(key, at, at, Held()));
        const int slot = ModKeyOf(key);
        if (slot >= 0) down_[slot] = down;
    }
    HeldMods Held() const { return ModsOfSlots(down_); }

private:
    bool down_[kModKeyCount] = {};
};

bool IsModifierKey(int vk) { return vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165); }

Predicate Plain(int vk) { return Combo({}, vk); }
Predicate AnyModifiers(int vk) {
    return [vk](const KeyEv& k) { return k.vk == vk || k.numLockOff == vk; };
}
Predicate Typing() { return TypingOnce; }

// Every burst of 8 typing presses within 5 s that a plain Enter follows within 10 s of its first; the first
// such burst is told. Read from the end, so that only the burst's own presses are kept: each with the earliest
// time of a plain Enter after it.
SeqResult TypeAndSend(const KeyView& keys) {
    struct Typed {
        double at;
        double enterAfter;
    };
    Typed burst[kBurstPresses] = {};
    size_t typed = 0;
    const Predicate enter = Plain(kVkEnter);
    double enterAfter = std::numeric_limits<double>::infinity();
    SeqResult found;
    for (size_t i = keys.size(); i-- > 0;) {
        const KeyEv k = keys[i];
        if (TypingOnce(k)) {
            // This press begins a burst whose last press is the one kBurstPresses - 1 typing presses later.
            burst[typed % kBurstPresses] = {k.at, enterAfter};
            const Typed& last = burst[(typed + 1) % kBurstPresses];
            if (++typed >= kBurstPresses && !(last.at - k.late > kBurstSec) && last.enterAfter - k.late <= kSendSec) {
                found = {true, k.at};
            }
        }
        if (enter(k)) enterAfter = std::min(enterAfter, k.at);
    }
    return found;
}

SeqResult SystemKeys(const KeyView& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
        const KeyEv k = keys[i];
        if (k.mods.win && !IsModifierKey(k.vk)) return {true, k.at};
    }
    return {};
}

using Steps = std::vector<Predicate>;

// Every predicate a scenario tests a press with, gathered as the scenarios are built: two presses that answer
// them all alike are the same to every scenario.
std::vector<Predicate>& StepPredicates() {
    static std::vector<Predicate> steps;
    return steps;
}

std::function<SeqResult(const KeyView&)> Sequence(Steps steps, bool useWindow = false, double windowSec = 0) {
    StepPredicates().insert(StepPredicates().end(), steps.begin(), steps.end());
    return [steps = std::move(steps), useWindow, windowSec](const KeyView& keys) {
        return MatchSequence(keys, steps, useWindow, windowSec);
    };
}

std::function<SeqResult(const KeyView&)> Repeat(Predicate p, size_t count, double windowSec) {
    StepPredicates().push_back(p);
    return [p = std::move(p), count, windowSec](const KeyView& keys) { return MatchRepeat(keys, p, count, windowSec); };
}

// The first index at or after `from` whose time is at least `limit`, over a tree of the maxima of blocks of
// presses, so the tree costs a small part of what the presses do; n when none.
class TimeIndex {
public:
    explicit TimeIndex(const KeyView& keys) : keys_(keys), n_(keys.size()) {
        const size_t blocks = (n_ + kBlock - 1) / kBlock;
        while (size_ < blocks) size_ <<= 1;
        max_.assign(2 * size_, -std::numeric_limits<double>::infinity());
        for (size_t i = 0; i < n_; ++i) max_[size_ + i / kBlock] = std::max(max_[size_ + i / kBlock], keys[i].at);
        for (size_t i = size_ - 1; i >= 1; --i) max_[i] = std::max(max_[2 * i], max_[2 * i + 1]);
    }
    size_t FirstAtLeast(size_t from, double limit) const {
        const size_t blockEnd = std::min(n_, (from / kBlock + 1) * kBlock);
        const size_t inFirst = FirstInRange(from, blockEnd, limit);
        if (inFirst != n_ || blockEnd == n_) return inFirst;
        const size_t block = Find(1, 0, size_, blockEnd / kBlock, limit);
        return block == size_ ? n_ : FirstInRange(block * kBlock, std::min(n_, (block + 1) * kBlock), limit);
    }

private:
    static constexpr size_t kBlock = 32;

    size_t FirstInRange(size_t from, size_t to, double limit) const {
        for (size_t j = from; j < to; ++j) {
            if (!(keys_[j].at < limit)) return j;
        }
        return n_;
    }

    // The first block at or after `from` whose maximum is at least `limit`; size_ when none.
    size_t Find(size_t node, size_t lo, size_t hi, size_t from, double limit) const {
        if (hi <= from || max_[node] < limit) return size_;
        if (hi - lo == 1) return lo;
        const size_t mid = (lo + hi) / 2;
        const size_t left = Find(2 * node, lo, mid, from, limit);
        return left != size_ ? left : Find(2 * node + 1, mid, hi, from, limit);
    }

    KeyView keys_;
    size_t n_;
    size_t size_ = 1;
    std::vector<double> max_;
};

// The smallest time t with t - t0 > windowSec as the subtraction rounds (it is monotonic in t), so a window
// test on a time compares exactly as the walk's subtraction does. Infinity when no finite time is that far.
double FirstTimePast(double t0, double windowSec) {
    double c = t0 + windowSec;
    for (int guard = 0; guard < 64 && std::isfinite(c) && c - t0 > windowSec; ++guard) {
        c = std::nextafter(c, -std::numeric_limits<double>::infinity());
    }
    for (int guard = 0; guard < 64 && std::isfinite(c) && !(c - t0 > windowSec); ++guard) {
        c = std::nextafter(c, std::numeric_limits<double>::infinity());
    }
    return std::isfinite(c) ? c : std::numeric_limits<double>::infinity();
}

// The starts after `from`, as the walk would try them: each step's presses are listed once, and a start
// follows them by binary search up to the first press past its window. The lists are of one pass, whose
// presses every pass repeats; an index within a pass fits 32 bits, as a file holds far fewer presses.
SeqResult MatchRemainingStarts(const KeyView& keys, const std::vector<Predicate>& steps, double windowSec,
                               size_t from) {
    const size_t n = keys.size();
    const size_t m = steps.size();
    const std::vector<KeyEv>& pass = keys.Pass();
    const size_t perPass = pass.size();
    std::vector<std::vector<uint32_t>> at(m);
    for (size_t k = 0; k < m; ++k) {
        for (size_t j = 0; j < perPass; ++j) {
            keys.Worked(1);
            if (steps[k](pass[j])) at[k].push_back(static_cast<uint32_t>(j));
        }
    }
    // The first press of step k after index `last`, in its pass or the next; n when none.
    const auto next = [&](size_t k, size_t last) {
        const size_t p = last / perPass;
        const auto it = std::upper_bound(at[k].begin(), at[k].end(), last % perPass);
        if (it != at[k].end()) return p * perPass + *it;
        return p + 1 < keys.Passes() && !at[k].empty() ? (p + 1) * perPass + at[k].front() : n;
    };
    const TimeIndex times(keys);
    for (size_t p = from / perPass; p < keys.Passes(); ++p) {
        const size_t firstInPass = p == from / perPass ? from % perPass : 0;
        for (auto start = std::lower_bound(at[0].begin(), at[0].end(), firstInPass); start != at[0].end(); ++start) {
            const size_t i = p * perPass + *start;
            const double t0 = keys[i].late;
            const size_t cut = times.FirstAtLeast(i + 1, FirstTimePast(t0, windowSec));
            size_t last = i;
            bool complete = true;
            for (size_t k = 1; k < m && complete; ++k) {
                const size_t following = next(k, last);
                complete = following < cut;
                if (complete) last = following;
            }
            if (complete) return {true, keys[i].at};
            if (cut == n) return {};  // ran out inside its window: so would every later start
        }
    }
    return {};
}

std::vector<Scenario> BuildScenarios() {
    const Predicate winR = Combo({kWin}, Letter('R'));
    const Predicate enter = Plain(kVkEnter);
    const Predicate elevate = AnyOf({Combo({kCtrl, kShift}, kVkEnter), Combo({kAlt}, Letter('Y'))});
    // Insert has copy and paste of its own, in every toolkit.
    const Predicate copyOrCut =
        AnyOf({Combo({kCtrl}, Letter('C')), Combo({kCtrl}, Letter('X')), Combo({kCtrl}, kVkInsert)});
    const Predicate paste = AnyOf({Combo({kCtrl}, Letter('V')), Combo({kShift}, kVkInsert)});
    const Predicate selectAll = Combo({kCtrl}, Letter('A'));
    const Predicate erase = AnyOf({Plain(kVkDelete), Plain(kVkBackspace)});

    const auto runAs = Sequence({winR, elevate});
    const auto searchAs = Sequence({WinTap, Typing(), elevate});

    std::vector<Scenario> s;
    s.push_back({"run-command", "DANGER", "Opens Run and executes",
                 "Opens the Windows Run box, types something and presses Enter. This can start programs or run "
                 "commands on your PC.",
                 Sequence({winR, Typing(), enter})});
    s.push_back({"admin-approve", "DANGER", "Approves admin permission",
                 "Tries to run something as administrator and may approve the permission prompt.",
                 [runAs, searchAs](const KeyView& keys) {
                     const SeqResult r = runAs(keys);
                     return r.hit ? r : searchAs(keys);
                 }});
    s.push_back({"power-menu", "DANGER", "Opens the power menu",
                 "Opens the Windows power menu and picks an item such as Terminal or Task Manager.",
                 Sequence({Combo({kWin}, Letter('X')),
                           AnyOf({Plain(Letter('I')), Plain(Letter('A')), Plain(Letter('T')), Plain(Letter('G'))})})});
    s.push_back({"start-launch", "DANGER", "Searches and launches",
                 "Searches the Start menu and launches whatever it finds.", Sequence({WinTap, Typing(), enter})});
    s.push_back({"copy-paste-send", "DANGER", "Copies, pastes and sends",
                 "Copies something, pastes it somewhere else and presses Enter. It could send private text such as "
                 "passwords or messages.",
                 Sequence({copyOrCut, paste, enter})});
    s.push_back({"screenshot-paste", "DANGER", "Screenshots and pastes",
                 "Takes a screenshot and pastes it somewhere. It could share what is on your screen.",
                 Sequence({AnyOf({Plain(kVkPrintScreen), Combo({kAlt}, kVkPrintScreen),
                                  Combo({kWin, kShift}, Letter('S'))}),
                           paste})});
    s.push_back({"select-all-delete", "DANGER", "Selects all and deletes", "Selects everything and deletes it.",
                 Sequence({selectAll, erase})});
    s.push_back({"permanent-delete", "DANGER", "Permanently deletes",
                 "Permanently deletes the selection and skips the Recycle Bin.",
                 Sequence({Combo({kShift}, kVkDelete)})});
    s.push_back({"wipe-and-save", "DANGER", "Replaces and overwrites a file",
                 "Replaces a document's contents and saves over it.",
                 Sequence({selectAll, AnyOf({Typing(), Plain(kVkDelete), Plain(kVkBackspace)}),
                           Combo({kCtrl}, Letter('S'))})});
    s.push_back({"open-address", "CAUTION", "Opens a web address", "Types a web address and opens it.",
                 Sequence({AnyOf({Combo({kCtrl}, Letter('L')), Plain(kVkF6)}), Typing(), enter}, true, 30)});
    s.push_back({"copy-paste", "CAUTION", "Copies and pastes", "Copies something and pastes it into another place.",
                 Sequence({copyOrCut, paste}, true, 60)});
    StepPredicates().insert(StepPredicates().end(), {TypingOnce, Plain(kVkEnter), [](const KeyEv& k) {
                                                          return k.mods.win && !IsModifierKey(k.vk);
                                                      }});
    s.push_back({"type-and-send", "CAUTION", "Types and presses Enter",
                 "Types text and presses Enter. It could send a message or submit a form.", TypeAndSend});
    s.push_back({"close-windows", "CAUTION", "Closes windows", "Closes windows or tabs. You could lose unsaved work.",
                 Repeat(AnyOf({Combo({kAlt}, kVkF4), Combo({kCtrl}, Letter('W'))}), 2, 30)});
    s.push_back({"task-manager", "CAUTION", "Opens Task Manager", "Opens Task Manager or the security screen.",
                 Sequence({AnyOf({Combo({kCtrl, kShift}, kVkEscape), Combo({kCtrl, kAlt}, kVkDelete)})})});
    s.push_back({"switch-windows", "CAUTION", "Switches windows",
                 "Switches between your open windows, so its keys and clicks may land somewhere unexpected.",
                 Repeat(Combo({kAlt}, kVkTab), 3, 10)});
    s.push_back({"system-keys", "CAUTION", "Uses Windows shortcuts", "Uses Windows system shortcuts.", SystemKeys});
    // The Linux desktops' own ways to run a command. Their launcher on the Super key is the Windows key's Start
    // search above (a Super tap, typing, Enter), already "start-launch".
    // Once a terminal or the run dialog is open and a line typed, the line is taken as run by Enter with any
    // modifiers and by any Ctrl or Ctrl+Shift letter: a shell runs it on Ctrl+J, Ctrl+M and Ctrl+O as well, and
    // its key bindings are the user's own, so a list of the keys that run a line would always miss the next one.
    const Predicate runLine = AnyOf({AnyModifiers(kVkEnter), [](const KeyEv& k) {
                                         return k.vk >= Letter('A') && k.vk <= Letter('Z') && k.mods.ctrl &&
                                                !k.mods.alt && !k.mods.win;
                                     }});
    s.push_back({"run-dialog", "DANGER", "Opens the run dialog and executes",
                 "Opens the desktop's Run a Command dialog, types something and presses Enter. This can start "
                 "programs or run commands on your PC.",
                 Sequence({Combo({kAlt}, kVkF2), Typing(), runLine})});
    s.push_back({"open-terminal", "DANGER", "Opens a terminal and executes",
                 "Opens a terminal window, types something and presses Enter. This can run any command on your PC.",
                 Sequence({Combo({kCtrl, kAlt}, Letter('T')), Typing(), runLine})});
    return s;
}

constexpr int32_t kToolKeySpammer = 2;
// The share of the progress that building the played keys takes; the presses and the scenarios share the rest.
constexpr double kBuildShare = 0.4;
constexpr double kPressesShare = 0.1;
// Up to this many of the macro's modifiers that the spammer may have let go of, a press is tried with every mix
// of them held; more (a macro holding most modifiers while the spammer presses them) only all held or none.
constexpr size_t kMaxLooseSubsets = 5;

bool StartsOrStopsSpammer(const UnifiedEvent& e) { return e.type == kEventTool && e.vk == kToolKeySpammer; }

// The memory the scan may take for itself: what the file's events take, or for a smaller file this much.
constexpr size_t kScanFloorBytes = size_t{128} << 20;

// Whether a run of the key spammer presses anything at all.
bool SpammerPresses(const SpammerKeys& spammer) {
    return !spammer.targets.empty() && spammer.intervalSec > 0;
}

// The passes of a loop the scan reads, and how far apart they play.
struct LoopPasses {
    double passSec = 0;
    int passes = 0;
    bool startsSpammer = false;
    double firstStartSec = 0;  // when the first start of the spammer plays
    size_t keyEvents = 0;
};

LoopPasses LoopPassesOf(const std::vector<UnifiedEvent>& events, ScanProgress* progress = nullptr) {
    LoopPasses loop;
    double latest = 0;
    for (const UnifiedEvent& e : events) {
        if (progress) progress->Work(2);  // this walk and the next
        latest = PlayTimeAfter(latest, e.time);
        if (!loop.startsSpammer && StartsOrStopsSpammer(e) && e.down) {
            loop.startsSpammer = true;
            loop.firstStartSec = latest;
        }
        loop.keyEvents += e.type == kEventKey ? 1 : 0;
    }
    // A pass lasts until its latest event; the next follows at once, the shortest pause a loop can have.
    for (const UnifiedEvent& e : events) loop.passSec = PlayTimeAfter(loop.passSec, e.time);
    if (!std::isfinite(loop.passSec)) loop.passSec = 0;
    // A sequence of kMaxSteps steps over a looped macro completes within as many passes once the passes are
    // alike. A typing burst and its Enter may take a press from each of kSpamCyclesKept passes, as many as its
    // time allows. The first pass differs from the others when the spammer runs on into the next.
    const double burstPasses = loop.passSec > 0 ? std::ceil(kSendSec / loop.passSec) + 1 : kSpamCyclesKept;
    loop.passes = std::max(kMaxSteps, static_cast<int>(std::min<double>(kSpamCyclesKept, burstPasses))) +
                  (loop.startsSpammer ? 1 : 0);
    return loop;
}

// What one tick of the key spammer presses, reduced to what reaches the desktop: a key named twice in a chord is
// pressed once (its second press finds it down already), and a sequence that repeats a shorter one types that.
std::vector<int32_t> TickKeys(const SpammerKeys& spammer) {
    std::vector<int32_t> keys;
    if (spammer.chord) {
        for (int32_t vk : spammer.targets) {
            if (std::find(keys.begin(), keys.end(), vk) == keys.end()) keys.push_back(vk);
        }
        return keys;
    }
    const size_t n = spammer.targets.size();
    for (size_t period = 1; period <= n; ++period) {
        if (n % period != 0) continue;
        bool repeats = true;
        for (size_t i = period; i < n && repeats; ++i) repeats = spammer.targets[i] == spammer.targets[i - period];
        if (repeats) return std::vector<int32_t>(spammer.targets.begin(), spammer.targets.begin() + period);
    }
    return spammer.targets;
}

// The macro's key events as they reach the desktop over several passes, with the key spammer's presses put
// wherever they can fall. The user sets the playback speed (0.01 to 1000) and looping, and the spammer ticks on
// its own clock from whenever the signal processor gets to a start, so between any two of the macro's events a
// running spammer may press any number of times: every such stretch gets enough ticks for any scenario.
class PlayedKeysBuilder {
public:
    PlayedKeysBuilder(const SpammerKeys& spammer, size_t maxPresses, PlayedKeys& out)
        : spammer_(spammer), out_(out), maxPresses_(maxPresses) {
        keys_ = TickKeys(spammer);
        const int64_t n = static_cast<int64_t>(keys_.size());
        // A chord types the same each tick; one key at a time, rounds from the first target hold every stretch of
        // ticks that a scenario can use, from whichever target a run begins at: three for the presses of a
        // sequence or a repeat, and with typing keys enough for a typing burst and its Enter. A repeat limit
        // bounds a run; its ticks still may start at any target, since the position carries over between runs.
        const int64_t rounds = RoundsFor(keys_);
        fullRounds_ = spammer.repeatLimit < 0 || (spammer.chord ? rounds : rounds * n) <= spammer.repeatLimit;
        ticks_ = spammer.chord ? rounds : rounds * n;
        if (spammer.repeatLimit >= 0) {
            ticks_ = std::min(ticks_, spammer.chord ? spammer.repeatLimit : spammer.repeatLimit + n - 1);
        }
        perTick_ = 2 * (spammer.chord ? keys_.size() : 1);
        // A run with no tick to make still ends, and its end lets go of every target.
        running_ = false;
        active_ = SpammerPresses(spammer);
        for (int32_t vk : keys_) {
            const int slot = ModKeyOf(vk);
            if (slot >= 0) targetSlots_ |= static_cast<uint16_t>(1u << slot);
        }
    }

    // One pass of the macro, its times after `offset`; false when the caller abandoned the scan.
    bool Pass(const std::vector<UnifiedEvent>& events, double offset, ScanProgress* progress, double from, double to) {
        progress_ = progress;
        double latest = 0;
        for (size_t at = 0; at < events.size(); ++at) {
            if (progress && !progress->At(at, events.size(), from, to)) return false;
            const UnifiedEvent& e = events[at];
            const double before = offset + latest;
            latest = PlayTimeAfter(latest, e.time);
            const bool tool = StartsOrStopsSpammer(e);
            // A code the key table does not send presses nothing and changes nothing.
            if (!tool && (e.type != kEventKey || DesktopVk(e.vk) == 0)) continue;
            Stretch(before, offset + latest);
            if (tool) {
                // A stop reaches the spammer only when the signal processor gets to it, so a tick may still come
                // after it; the macro's keys and modifiers are those of the stretch before it, which has its ticks.
                // A start begins a run with a repeat limit of its own, unless one runs already and none ends by
                // itself: its ticks are more than the last run's.
                changed_ = changed_ || (e.down && (!running_ || spammer_.repeatLimit >= 0));
                running_ = e.down;
                continue;
            }
            UnifiedEvent played = e;
            played.time = offset + latest;
            loose_.erase(e.vk);
            const bool mayRace = e.down && running_ && active_ && ticks_ > 0;
            if (e.down && !loose_.empty()) {
                // The press as it lands with any of the macro's modifiers that the spammer may have let go of still
                // held, from all of them to none (the state the stretch after goes on from).
                const std::vector<int32_t> loose(loose_.begin(), loose_.end());
                const bool everyMix = loose.size() <= kMaxLooseSubsets;
                for (uint32_t heldMask = (1u << loose.size()) - 1;; heldMask = everyMix ? heldMask - 1 : 0) {
                    if (!Room(loose.size() + 1, played.time)) break;
                    for (size_t i = 0; i < loose.size(); ++i) Restore(loose[i], (heldMask >> i) & 1u, played.time);
                    if (heldMask == 0) break;
                    if (mayRace) Raced(played);
                    Key(played);
                }
            }
            if (mayRace) Raced(played);
            if (!e.down && running_ && active_ && ticks_ > 0) CutTick(e.vk, played.time);
            const bool unchanged = !changed_ && e.down && SameAsATick(e.vk);
            Key(played);
            changed_ = changed_ && !unchanged;
            Hold(e.vk, e.down);
        }
        const double end = offset + latest;
        Stretch(end, end);
        // The player lets go of whatever the pass left pressed; the spammer goes on through the loop's pause and
        // after the last pass.
        for (int32_t vk : held_) {
            UnifiedEvent up{};
            up.type = kEventKey;
            up.time = end;
            up.vk = vk;
            Key(up);
        }
        held_.clear();
        heldMods_.clear();
        loose_.clear();
        Stretch(end, end);
        return true;
    }

    // The latest each tick may come, known once the stretches after it are made.
    void Finish() {
        for (size_t s = 0; s < late_.size(); ++s) {
            const LateSpan& span = late_[s];
            if (progress_) progress_->At(s, late_.size(), kBuildShare, kBuildShare + kPressesShare);
            Worked(span.end - span.begin);
            for (size_t i = span.begin; i < span.end; ++i) {
                out_.presses[i].late = std::max(out_.presses[i].at, span.late);
            }
        }
    }

private:
    // Work for the caller's progress, which may stop the scan here.
    void Worked(uint64_t units) {
        if (progress_) progress_->Work(units);
    }

    void Key(const UnifiedEvent& e) {
        reader_.Event(e.vk, e.down, e.time, false, out_.presses);
        changed_ = changed_ || e.down || IsModifierKey(e.vk);
    }

    HeldMods PlayedMods() const { return reader_.Held(); }

    // A number per set of answers to every step, so two presses the scenarios take alike share it; -1 for a press
    // that answers no step, which no scenario can use.
    int SignatureId(int32_t key, const HeldMods& mods) {
        const auto at = signatureIds_.find({key, ContextOf(mods)});
        if (at != signatureIds_.end()) return at->second;
        std::vector<bool> answers = Signature(key, mods);
        int id = -1;
        if (std::find(answers.begin(), answers.end(), true) != answers.end()) {
            id = signatures_.emplace(std::move(answers), static_cast<int>(signatures_.size())).first->second;
        }
        signatureIds_.emplace(std::make_pair(key, ContextOf(mods)), id);
        return id;
    }

    // The presses of a block of ticks, all made at one time, less those no scenario can tell from the ones kept:
    // a press that answers no step (it only changes what is held when it is a modifier, and those are kept), and
    // past the most presses of one kind a scenario takes (a typing burst), more of the same right after. A
    // scenario then finds in the block just what it found in the whole.
    class BlockPresses {
      public:
        explicit BlockPresses(PlayedKeysBuilder& b) : b_(b) {}

        void Send(int32_t vk, bool down, double at) {
            if (!down) {
                if (dropped_.erase(vk) == 0) b_.Push(vk, false, at);
                return;
            }
            const int32_t key = DesktopVk(vk);
            if (!IsModifierKey(vk)) {
                const int id = key == 0 ? -1 : b_.SignatureId(key, b_.PlayedMods());
                if (id < 0 || (id == last_ && run_ >= kBurstPresses)) {
                    dropped_.insert(vk);
                    return;
                }
                run_ = id == last_ ? run_ + 1 : 1;
                last_ = id;
            } else {
                last_ = -2;
                run_ = 0;
            }
            b_.Push(vk, true, at);
        }

      private:
        PlayedKeysBuilder& b_;
        int last_ = -2;
        size_t run_ = 0;
        std::set<int32_t> dropped_;
    };

    // Whether a press of the macro's is one the last stretch's ticks make as well, to every scenario: the next
    // stretch then has nothing new to meet. Any few presses from the two stretches and such presses between them
    // (a scenario takes at most a burst and its Enter) the last stretch's rounds make in the same order, earlier
    // and, its span reaching on, as late.
    bool SameAsATick(int32_t vk) {
        if (!running_ || !active_ || !fullRounds_ || !loose_.empty() || IsModifierKey(vk)) return false;
        uint16_t heldSlots = 0;
        for (int32_t held : heldMods_) heldSlots |= static_cast<uint16_t>(1u << ModKeyOf(held));
        if ((heldSlots & targetSlots_) != 0) return false;
        const int32_t key = DesktopVk(vk);
        if (key == 0) return false;
        const HeldMods mods = HeldNow();
        std::set<std::vector<bool>>& ticks = tickSignatures_[ContextOf(mods)];
        if (ticks.empty()) {
            // The presses of a tick with these modifiers held: a chord's later keys find its modifiers down too.
            HeldMods within = mods;
            for (int32_t target : keys_) {
                const int32_t targetKey = DesktopVk(target);
                if (targetKey != 0 && !IsModifierKey(targetKey)) ticks.insert(Signature(targetKey, within));
                if (spammer_.chord) Add(within, FamilyBit(target));
            }
            ticks.insert(std::vector<bool>());  // marks the context as looked at
        }
        return ticks.count(Signature(key, mods)) > 0;
    }

    static std::vector<bool> Signature(int32_t key, const HeldMods& mods) {
        const KeyEv k{0, 0, key, NumLockOffVk(key), VkTypesCharacter(key), mods};
        std::vector<bool> answers;
        for (const Predicate& p : StepPredicates()) answers.push_back(p(k));
        return answers;
    }

    void Hold(int32_t vk, bool down) {
        if (down) {
            held_.insert(vk);
            if (ModKeyOf(vk) >= 0) heldMods_.insert(vk);
        } else {
            held_.erase(vk);
            heldMods_.erase(vk);
        }
    }

    // The ticks that may fall between two events, from `from` until `to`: a window may find them at either end,
    // so the span of their presses says until when they may come. A stretch that follows the last one with nothing
    // between them but releases of ordinary keys needs none of its own: the presses see the same modifiers, and
    // the last one's ticks may come until this one's end.
    void Stretch(double from, double to) {
        if (!active_ || !running_) return;
        if (!changed_) {
            if (!late_.empty()) late_.back().late = std::max(late_.back().late, to);
            return;
        }
        changed_ = false;
        const size_t begin = out_.presses.size();
        StretchAt(from);
        if (out_.presses.size() > begin) late_.push_back({begin, out_.presses.size(), to});
    }

    void StretchAt(double at) {
        if (out_.unchecked) return;
        // A modifier the spammer presses and lets go of, or lets go of as its run ends, is let go of for the macro
        // too, unless no tick came since the macro pressed it. The ticks come first as they find each mix of such
        // modifiers held or let go, up to the first tick that lets go of one itself; then all of them from a start
        // with all held.
        uint16_t letsGo = 0;
        for (int32_t vk : heldMods_) {
            const uint16_t slot = static_cast<uint16_t>(1u << ModKeyOf(vk));
            if ((targetSlots_ & slot) == 0) continue;
            letsGo |= slot;
            loose_.insert(vk);
        }
        if (!loose_.empty()) {
            const std::vector<int32_t> loose(loose_.begin(), loose_.end());
            const bool everyMix = loose.size() <= kMaxLooseSubsets;
            for (uint32_t heldMask = (1u << loose.size()) - 1;; heldMask = everyMix ? heldMask - 1 : 0) {
                if (!Room(loose.size(), at)) return;
                HeldMods mods;
                for (int32_t held : heldMods_) {
                    const size_t i = static_cast<size_t>(std::find(loose.begin(), loose.end(), held) - loose.begin());
                    if (i == loose.size() || ((heldMask >> i) & 1u)) Add(mods, FamilyBit(held));
                }
                for (size_t i = 0; i < loose.size(); ++i) Restore(loose[i], (heldMask >> i) & 1u, at);
                if (!RoundsOfTicks(at, mods, letsGo, spammer_.chord ? std::min<int64_t>(1, ticks_) : ticks_)) return;
                if (heldMask == 0) break;
            }
            if (!Room(loose.size(), at)) return;
            for (int32_t vk : loose) Restore(vk, true, at);
        }
        RoundsOfTicks(at, HeldNow(), 0, ticks_);
    }

    // The ticks of a stretch with these modifiers held; `count` of them from all the targets, or full rounds of
    // the targets that every scenario tells apart.
    bool RoundsOfTicks(double at, const HeldMods& mods, uint16_t leftOut, int64_t count) {
        if (!fullRounds_ || (spammer_.chord && count < ticks_)) return Ticks(at, keys_, leftOut, count);
        const std::vector<int32_t>& keys = WordKeys(mods);
        const int64_t rounds = RoundsFor(keys);
        return Ticks(at, keys, leftOut, spammer_.chord ? rounds : rounds * static_cast<int64_t>(keys.size()));
    }

    // The rounds of the targets that hold any three presses of them in any order, and with typing keys a burst
    // and its Enter: the typing keys before the last round's Enter.
    static int64_t RoundsFor(const std::vector<int32_t>& keys) {
        const int64_t typing = std::count_if(keys.begin(), keys.end(), VkTypesCharacter);
        const int64_t burstRounds = typing == 0 ? 0 : 1 + (static_cast<int64_t>(kBurstPresses) + typing - 1) / typing;
        return std::max<int64_t>(kMaxSteps, burstRounds);
    }

    // The targets with the macro's modifiers held now, up to a few of each kind that every scenario takes alike:
    // full rounds of them hold whatever full rounds of all of them do. Kept whole are the modifiers that change
    // what later presses see: in a chord all of them, one at a time those that let go of one the macro holds (any
    // other is down and up again before the next press). Two keys are of a kind when they answer every step alike
    // in every state the rounds can pass through: the families held now, less any the targets let go of and, in a
    // chord, with any they press. A key that answers no step in any of them is left out. Of each kind, as many are
    // kept as make the fewest ticks: more typing keys a round take fewer rounds for a burst.
    const std::vector<int32_t>& WordKeys(const HeldMods& mods) {
        uint16_t heldSlots = 0;
        for (int32_t held : heldMods_) heldSlots |= static_cast<uint16_t>(1u << ModKeyOf(held));
        std::vector<int32_t>& keys = wordKeys_[ContextOf(mods) | (static_cast<uint32_t>(heldSlots) << 4)];
        if (!keys.empty()) return keys;
        uint8_t targetFamilies = 0;
        for (int32_t target : keys_) targetFamilies |= static_cast<uint8_t>(FamilyBit(target) >> 1);  // as ContextOf
        const uint8_t now = ContextOf(mods);
        std::vector<HeldMods> states;
        for (uint8_t state = 0; state < 16; ++state) {
            const uint8_t changed = state ^ now;
            if ((changed & ~targetFamilies) != 0 || (!spammer_.chord && (state & ~now) != 0)) continue;
            states.push_back(ModsOfContext(state));
        }
        constexpr int kWhole = -1;
        constexpr int kNone = -2;
        std::map<std::vector<int>, int> kindIds;
        std::vector<int> kinds;
        for (int32_t target : keys_) {
            const int32_t key = DesktopVk(target);
            const int slot = ModKeyOf(target);
            if (slot >= 0 && (spammer_.chord || ((heldSlots >> slot) & 1u))) {
                kinds.push_back(kWhole);
                continue;
            }
            std::vector<int> answers;
            for (const HeldMods& state : states) answers.push_back(key == 0 ? -1 : SignatureId(key, state));
            const bool none = std::all_of(answers.begin(), answers.end(), [](int id) { return id < 0; });
            kinds.push_back(none ? kNone : kindIds.emplace(std::move(answers), kindIds.size()).first->second);
        }
        Worked(keys_.size() * (states.size() + kBurstPresses));
        int64_t fewest = std::numeric_limits<int64_t>::max();
        for (size_t most = 1; most <= kBurstPresses; ++most) {
            std::vector<int32_t> kept;
            std::map<int, size_t> ofKind;
            for (size_t i = 0; i < keys_.size(); ++i) {
                if (kinds[i] == kWhole || (kinds[i] != kNone && ++ofKind[kinds[i]] <= most)) kept.push_back(keys_[i]);
            }
            if (kept.empty()) kept.push_back(keys_.front());
            const int64_t ticks = RoundsFor(kept) * static_cast<int64_t>(kept.size());
            if (ticks < fewest) {
                fewest = ticks;
                keys = std::move(kept);
            }
        }
        return keys;
    }

    HeldMods HeldNow() const {
        HeldMods mods;
        for (int32_t held : heldMods_) Add(mods, FamilyBit(held));
        return mods;
    }

    static void Add(HeldMods& mods, uint8_t family) {
        mods.ctrl = mods.ctrl || family == (1u << kCtrl);
        mods.alt = mods.alt || family == (1u << kAlt);
        mods.shift = mods.shift || family == (1u << kShift);
        mods.win = mods.win || family == (1u << kWin);
    }

    static HeldMods ModsOfContext(uint8_t context) {
        HeldMods m;
        m.ctrl = (context & 1) != 0;
        m.alt = (context & 2) != 0;
        m.shift = (context & 4) != 0;
        m.win = (context & 8) != 0;
        return m;
    }

    static uint8_t ContextOf(const HeldMods& m) {
        return static_cast<uint8_t>((m.ctrl ? 1 : 0) | (m.alt ? 2 : 0) | (m.shift ? 4 : 0) | (m.win ? 8 : 0));
    }

    // `count` ticks from the first target, as the engine makes them; one key at a time, the ticks of targets in
    // the modifier slots `leftOut` are left out. False when they would pass the bound. At any playback speed the
    // spammer's interval may shrink to nothing on the macro's time line: they all may come at once.
    bool Ticks(double at, const std::vector<int32_t>& keys, uint16_t leftOut, int64_t count) {
        const int32_t n = static_cast<int32_t>(keys.size());
        int32_t position = 0;
        BlockPresses block(*this);
        for (int64_t j = 0; j < count; ++j) {
            if (!Room(perTick_, at)) return false;
            Worked(perTick_);
            KeySpamTickKeys(keys.data(), n, spammer_.chord, position, [&](int32_t vk, bool down) {
                const int slot = ModKeyOf(vk);
                if (!spammer_.chord && slot >= 0 && (leftOut >> slot) & 1u) return;
                block.Send(vk, down, at);
            });
        }
        return true;
    }

    // The spammer's thread runs beside the player's: a press of the macro may land inside a tick, between any two
    // of its sends, and find the modifiers the tick holds then held with the macro's own.
    void Raced(const UnifiedEvent& press) {
        const int32_t n = static_cast<int32_t>(keys_.size());
        uint16_t seen = 0;  // bit per family mask already added
        // A state the press answers every step in as it does in one already made (or as it lands when no tick
        // races it, made next) adds nothing.
        const int32_t key = DesktopVk(press.vk);
        const HeldMods base = PlayedMods();
        std::set<int> answers = {key == 0 ? -1 : SignatureId(key, base)};
        for (int32_t first = 0; first < (spammer_.chord ? 1 : n); ++first) {
            std::vector<int32_t> down;
            int32_t position = first;
            int32_t sends = 0;
            KeySpamTickKeys(keys_.data(), n, spammer_.chord, position, [&](int32_t vk, bool isDown) {
                if (isDown) {
                    down.push_back(vk);
                } else {
                    down.erase(std::find(down.begin(), down.end(), vk));
                }
                uint8_t families = 0;
                for (int32_t held : down) families |= FamilyBit(held);
                Worked(down.size() + 1);
                ++sends;
                if (families == 0 || (seen >> families) & 1u || sends == static_cast<int32_t>(perTick_)) return;
                seen |= static_cast<uint16_t>(1u << families);
                HeldMods with = base;
                Add(with, families & (1u << kCtrl));
                Add(with, families & (1u << kAlt));
                Add(with, families & (1u << kShift));
                Add(with, families & (1u << kWin));
                if (key != 0 && answers.insert(SignatureId(key, with)).second) AddRaced(key, press.time, with);
            });
        }
    }

    // A release of the macro's that lands inside a chord's tick, just after the tick pressed the same modifier, lets
    // go of it for the rest of the tick: the chord's later keys are pressed without it.
    void CutTick(int32_t vk, double at) {
        const int slot = ModKeyOf(vk);
        if (!spammer_.chord || slot < 0 || ((targetSlots_ >> slot) & 1u) == 0 || !Room(perTick_ + keys_.size(), at)) {
            return;
        }
        int32_t position = 0;
        BlockPresses block(*this);
        Worked(keys_.size());
        KeySpamTickKeys(keys_.data(), static_cast<int32_t>(keys_.size()), true, position, [&](int32_t key, bool down) {
            block.Send(key, down, at);
            if (down && ModKeyOf(key) == slot) block.Send(key, false, at);
        });
    }

    // A press seen with these modifiers held too, and gone again: what is held goes on as before.
    void AddRaced(int32_t key, double at, const HeldMods& with) {
        if (Room(1, at)) out_.presses.push_back(PressOf(key, at, at, with));
    }

    // Whether `count` more presses may be made; past the bound, the rest is left out and the file held for it.
    bool Room(size_t count, double at) {
        if (!out_.unchecked && out_.presses.size() + count <= maxPresses_) return true;
        if (!out_.unchecked) out_.uncheckedAtSec = at;
        out_.unchecked = true;
        return false;
    }

    // A key the macro holds put back as it was, which is no press of its own.
    void Restore(int32_t vk, bool down, double at) { reader_.Event(vk, down, at, true, out_.presses); }

    void Push(int32_t vk, bool down, double at) { reader_.Event(vk, down, at, false, out_.presses); }

    const SpammerKeys& spammer_;
    PlayedKeys& out_;
    size_t maxPresses_;
    // Presses [begin, end) may come any time until `late`: the spammer's ticks of each stretch, ascending.
    struct LateSpan {
        size_t begin;
        size_t end;
        double late;
    };
    std::vector<LateSpan> late_;
    PressReader reader_;  // what the presses made so far hold
    std::vector<int32_t> keys_;
    uint16_t targetSlots_ = 0;  // the modifier slots among keys_
    bool fullRounds_ = true;    // no repeat limit cuts a stretch's rounds short
    std::map<uint8_t, std::set<std::vector<bool>>> tickSignatures_;  // by the modifiers held
    std::map<uint32_t, std::vector<int32_t>> wordKeys_;              // by the modifiers held and the macro's slots
    std::map<std::pair<int32_t, uint8_t>, int> signatureIds_;        // by key and modifiers held
    std::map<std::vector<bool>, int> signatures_;
    int64_t ticks_ = 0;
    size_t perTick_ = 0;
    bool active_ = false;
    bool running_ = false;
    bool changed_ = true;
    std::set<int32_t> held_;      // the macro's own keys down, by code, as the player tracks them
    std::set<int32_t> heldMods_;  // the modifiers among them
    std::set<int32_t> loose_;     // modifiers of held_ that the spammer may have let go of
    ScanProgress* progress_ = nullptr;
};

}  // namespace

size_t MaxPlayedPresses(const std::vector<UnifiedEvent>& events) {
    return std::max(events.size() * sizeof(UnifiedEvent), kScanFloorBytes) / sizeof(KeyEv);
}

PlayedKeys KeysAsPlayed(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer, ScanProgress* progress) {
    Scenarios();  // gathers the predicates that tell presses apart
    PlayedKeys out;
    const LoopPasses loop = LoopPassesOf(events, progress);
    out.passSec = loop.passSec;
    const int passes = loop.passes;
    const bool starts = loop.startsSpammer;
    out.presses.reserve(passes * loop.keyEvents / 2 + (starts ? 1024 : 0));
    PlayedKeysBuilder builder(spammer, MaxPlayedPresses(events), out);
    for (int pass = 0; pass < passes; ++pass) {
        if (!builder.Pass(events, pass * out.passSec, progress, static_cast<double>(pass) / passes * kBuildShare,
                          static_cast<double>(pass + 1) / passes * kBuildShare)) {
            break;
        }
    }
    builder.Finish();
    return out;
}

std::vector<KeyEv> BuildKeyPresses(const std::vector<UnifiedEvent>& events, ScanProgress* progress) {
    std::vector<KeyEv> keys;
    keys.reserve(events.size());
    PressReader reader;
    double latest = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (progress) progress->Step(i, events.size());
        const UnifiedEvent& e = events[i];
        latest = PlayTimeAfter(latest, e.time);
        if (e.type == kEventKey) reader.Event(e.vk, e.down, latest, false, keys);
    }
    return keys;
}

Predicate Combo(const std::vector<ModFamily>& families, int vk) {
    bool want[5] = {};
    for (ModFamily f : families) want[f] = true;
    // A keypad key counts as what it means with Num Lock off as well, whichever way the desktop has it.
    return [vk, ctrl = want[kCtrl], alt = want[kAlt], shift = want[kShift], win = want[kWin]](const KeyEv& k) {
        const HeldMods& m = k.mods;
        return (k.vk == vk || k.numLockOff == vk) && m.ctrl == ctrl && m.alt == alt && m.shift == shift &&
               m.win == win;
    };
}

bool TypingOnce(const KeyEv& k) { return k.types && !k.mods.ctrl && !k.mods.alt && !k.mods.win; }

bool WinTap(const KeyEv& k) { return (k.vk == 91 || k.vk == 92) && !k.mods.ctrl && !k.mods.alt && !k.mods.shift; }

Predicate AnyOf(std::vector<Predicate> predicates) {
    return [predicates = std::move(predicates)](const KeyEv& k) {
        for (const Predicate& p : predicates) {
            if (p(k)) return true;
        }
        return false;
    };
}

SeqResult MatchSequence(const KeyView& keys, const std::vector<Predicate>& steps, bool useWindow, double windowSec) {
    const size_t n = keys.size();
    const size_t m = steps.size();
    if (m == 0) return {};
    for (size_t i = 0; i < n; ++i) {
        const KeyEv start = keys[i];
        if (!steps[0](start)) continue;
        // A press that may come any time until `late` starts a window as late as it may.
        const double t0 = start.late;
        if (m == 1) return {true, start.at};
        size_t k = 1;
        bool ranOut = true;
        for (size_t j = i + 1; j < n; ++j) {
            const KeyEv press = keys[j];
            if (useWindow && press.at - t0 > windowSec) {
                ranOut = false;
                break;
            }
            if (steps[k](press) && ++k == m) return {true, start.at};
        }
        // NOTE: a start that runs out of presses inside its window means every later start would too: the
        // presses after a later start are a part of the ones this start had, none of them past its window
        // (times after it are no further from a later start's), and greedy matching reaches each step no later
        // from an earlier start.
        if (ranOut) return {};
        // A start cut off by its window: the next starts could each walk most of the list again. The rest is
        // answered from per-step position lists, with the same result.
        return MatchRemainingStarts(keys, steps, windowSec, i + 1);
    }
    return {};
}

SeqResult MatchRepeat(const KeyView& keys, const Predicate& predicate, size_t count, double windowSec) {
    if (count == 0) return {};
    // The last `count` presses found, round a ring: the one after the newest is the oldest.
    std::vector<KeyEv> last(count);
    size_t found = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const KeyEv k = keys[i];
        if (!predicate(k)) continue;
        last[found % count] = k;
        const KeyEv& first = last[(found + 1) % count];
        if (++found >= count && k.at - first.late <= windowSec) return {true, first.at};
    }
    return {};
}

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = BuildScenarios();
    return scenarios;
}

}  // namespace MacroScan

const std::map<std::string, std::vector<std::string>>& kSuppresses() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"copy-paste-send", {"copy-paste"}},
        {"run-command", {"system-keys"}},
        {"start-launch", {"system-keys"}},
    };
    return table;
}

namespace {

MacroScanResult SortedResult(std::map<std::string, MacroScanMatch> found) {
    for (const auto& [id, hidden] : kSuppresses()) {
        if (!found.count(id)) continue;
        for (const std::string& h : hidden) found.erase(h);
    }
    MacroScanResult result;
    for (auto& [id, match] : found) result.matches.push_back(std::move(match));
    std::stable_sort(result.matches.begin(), result.matches.end(), [](const MacroScanMatch& a, const MacroScanMatch& b) {
        const bool aDanger = a.severity == "DANGER";
        const bool bDanger = b.severity == "DANGER";
        if (aDanger != bDanger) return aDanger;
        return a.atSec < b.atSec;
    });
    bool danger = false;
    for (const MacroScanMatch& m : result.matches) danger = danger || m.severity == "DANGER";
    result.level = danger ? "danger" : result.matches.empty() ? "none" : "caution";
    return result;
}

std::map<std::string, MacroScanMatch> Findings(const MacroScan::KeyView& presses,
                                               MacroScan::ScanProgress* progress = nullptr) {
    using namespace MacroScan;
    std::map<std::string, MacroScanMatch> found;
    const std::vector<Scenario>& scenarios = Scenarios();
    const double from = kBuildShare + kPressesShare;
    const KeyView keys = presses.Watched(progress);
    for (size_t i = 0; i < scenarios.size(); ++i) {
        // Each scenario reads every press, each read a unit of work, over its share of what is left.
        const double share = (1 - from) / static_cast<double>(scenarios.size());
        const double begins = from + share * static_cast<double>(i);
        if (progress) progress->At(0, 1, begins, begins + share);
        const Scenario& s = scenarios[i];
        const SeqResult r = s.match(keys);
        if (r.hit) found[s.id] = MacroScanMatch{s.id, s.severity, s.detail, s.title, r.atSec};
    }
    return found;
}

// The presses as played and what the scenarios find in them; throws ScanProgress::Stop when the caller abandons.
void FindingsAsPlayed(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer,
                      const MacroScan::LoopPasses& loop, MacroScan::ScanProgress& progress,
                      MacroScan::PlayedKeys& played, std::map<std::string, MacroScanMatch>& found) {
    using namespace MacroScan;
    const bool spammerPresses = loop.startsSpammer && SpammerPresses(spammer);
    // Where the spammer runs, every pass is played and kept with its presses. A file so large that its own keys
    // would take more memory than the scan may use has the spammer's keys left unchecked, and is held for them.
    const bool tooLargeToPlay =
        spammerPresses && static_cast<size_t>(loop.passes) * loop.keyEvents > MaxPlayedPresses(events);
    if (!spammerPresses || tooLargeToPlay) {
        // With no spammer pressing, every pass of the loop is the first one played again later: its presses are
        // kept once and read as each pass.
        progress.At(0, 1, 0, kBuildShare);
        played.passSec = loop.passSec;
        played.unchecked = tooLargeToPlay;
        played.uncheckedAtSec = loop.firstStartSec;
        const std::vector<KeyEv> pass = BuildKeyPresses(events, &progress);
        found = Findings(KeyView(pass, static_cast<size_t>(loop.passes), loop.passSec), &progress);
    } else {
        played = KeysAsPlayed(events, spammer, &progress);
        found = Findings(played.presses, &progress);
    }
}

}  // namespace

void MacroScan::ScanProgress::Ask() {
    if (abandoned_) throw Stop{};
    work_ = 0;
    if (!hook_) return;
    const double within = of_ == 0 ? 1.0 : static_cast<double>(at_) / static_cast<double>(of_);
    fraction_ = std::max(fraction_, from_ + (to_ - from_) * std::min(1.0, within));
    abandoned_ = !hook_(fraction_);
    if (abandoned_) throw Stop{};
}

MacroScanResult ScanMacroEvents(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer,
                                const std::function<bool(double)>& hook) {
    using namespace MacroScan;
    ScanProgress progress(hook);
    MacroScanResult abandoned;
    abandoned.abandoned = true;
    PlayedKeys played;
    std::map<std::string, MacroScanMatch> found;
    try {
        progress.Ask();
        const LoopPasses loop = LoopPassesOf(events, &progress);
        FindingsAsPlayed(events, spammer, loop, progress, played, found);
        progress.At(0, 1, 1, 1);
        progress.Ask();
    } catch (const ScanProgress::Stop&) {
        return abandoned;
    }
    if (played.unchecked) {
        // Keys that were never looked at are not passed as harmless.
        found["unchecked-keys"] = MacroScanMatch{
            "unchecked-keys", "DANGER",
            "Makes the key spammer type more keys than can be checked. They could run commands or delete your work.",
            "Types more than can be checked", played.uncheckedAtSec};
    }
    // Findings are told at their time within the macro; a time that two passes share is the earlier pass's.
    if (played.passSec > 0) {
        for (auto& [id, match] : found) {
            const double pass = std::max(0.0, std::ceil(match.atSec / played.passSec) - 1);
            match.atSec -= pass * played.passSec;
        }
    }
    return SortedResult(std::move(found));
}

MacroScanResult ScanMacroEvents(const std::vector<UnifiedEvent>& events) {
    return SortedResult(Findings(MacroScan::BuildKeyPresses(events)));
}
