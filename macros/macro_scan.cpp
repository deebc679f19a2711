// The safety scan. Sequence matches try at most kMaxStarts starts, so a crafted macro cannot make the scan cost
// the square of its length, and starts after one cut off by its window search per-step position lists rather
// than walk the list again; repeat matches and the typing burst are linear.
#include "macros/macro_scan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace MacroScan {
namespace {

constexpr int kVkBackspace = 8;
constexpr int kVkTab = 9;
constexpr int kVkEnter = 13;
constexpr int kVkEscape = 27;
constexpr int kVkPrintScreen = 44;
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

bool IsModifierKey(int vk) { return vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165); }

bool IsTypingKey(int vk) {
    return vk == 32 || (vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90) || (vk >= 96 && vk <= 105) ||
           (vk >= 186 && vk <= 192) || (vk >= 219 && vk <= 223);
}

Predicate Plain(int vk) { return Combo({}, vk); }
Predicate AnyModifiers(int vk) {
    return [vk](const UnifiedEvent& e, const HeldMods&) { return e.vk == vk; };
}
Predicate Typing() { return TypingOnce; }

SeqResult TypeAndSend(const std::vector<KeyEv>& keys) {
    std::vector<size_t> typing;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (TypingOnce(*keys[i].ev, keys[i].mods)) typing.push_back(i);
    }
    if (typing.size() < 8) return {};
    for (size_t j = 7; j < typing.size(); ++j) {
        const double t0 = keys[typing[j - 7]].ev->time;
        if (keys[typing[j]].ev->time - t0 > 5.0) continue;
        // Only the first burst is looked at.
        const Predicate enter = Plain(kVkEnter);
        for (size_t i = typing[j] + 1; i < keys.size(); ++i) {
            if (keys[i].ev->time - t0 > 10.0) return {};
            if (enter(*keys[i].ev, keys[i].mods)) return {true, t0};
        }
        return {};
    }
    return {};
}

SeqResult SystemKeys(const std::vector<KeyEv>& keys) {
    for (const KeyEv& k : keys) {
        if (k.mods.win && !IsModifierKey(k.ev->vk)) return {true, k.ev->time};
    }
    return {};
}

using Steps = std::vector<Predicate>;

std::function<SeqResult(const std::vector<KeyEv>&)> Sequence(Steps steps, bool useWindow = false,
                                                            double windowSec = 0) {
    return [steps = std::move(steps), useWindow, windowSec](const std::vector<KeyEv>& keys) {
        return MatchSequence(keys, steps, useWindow, windowSec, kMaxStarts);
    };
}

std::function<SeqResult(const std::vector<KeyEv>&)> Repeat(Predicate p, size_t count, double windowSec) {
    return [p = std::move(p), count, windowSec](const std::vector<KeyEv>& keys) {
        return MatchRepeat(keys, p, count, windowSec);
    };
}

// The first index at or after `from` whose time is at least `limit`, over a tree of maxima; n when none.
class TimeIndex {
public:
    explicit TimeIndex(const std::vector<KeyEv>& keys) : n_(keys.size()) {
        while (size_ < n_) size_ <<= 1;
        max_.assign(2 * size_, -std::numeric_limits<double>::infinity());
        for (size_t i = 0; i < n_; ++i) max_[size_ + i] = keys[i].ev->time;
        for (size_t i = size_ - 1; i >= 1; --i) max_[i] = std::max(max_[2 * i], max_[2 * i + 1]);
    }
    size_t FirstAtLeast(size_t from, double limit) const { return Find(1, 0, size_, from, limit); }

private:
    size_t Find(size_t node, size_t lo, size_t hi, size_t from, double limit) const {
        if (hi <= from || max_[node] < limit) return n_;
        if (hi - lo == 1) return lo < n_ ? lo : n_;
        const size_t mid = (lo + hi) / 2;
        const size_t left = Find(2 * node, lo, mid, from, limit);
        return left != n_ ? left : Find(2 * node + 1, mid, hi, from, limit);
    }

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
// follows them by binary search up to the first press past its window.
SeqResult MatchRemainingStarts(const std::vector<KeyEv>& keys, const std::vector<Predicate>& steps, double windowSec,
                               int maxStarts, size_t from, int starts) {
    const size_t n = keys.size();
    const size_t m = steps.size();
    std::vector<std::vector<size_t>> at(m);
    for (size_t k = 0; k < m; ++k) {
        for (size_t j = from; j < n; ++j) {
            if (steps[k](*keys[j].ev, keys[j].mods)) at[k].push_back(j);
        }
    }
    const TimeIndex times(keys);
    for (size_t i : at[0]) {
        if (starts >= maxStarts) return {};
        ++starts;
        const double t0 = keys[i].ev->time;
        const size_t cut = times.FirstAtLeast(i + 1, FirstTimePast(t0, windowSec));
        size_t last = i;
        bool complete = true;
        for (size_t k = 1; k < m && complete; ++k) {
            auto next = std::upper_bound(at[k].begin(), at[k].end(), last);
            complete = next != at[k].end() && *next < cut;
            if (complete) last = *next;
        }
        if (complete) return {true, t0};
        if (cut == n) return {};  // ran out inside its window: so would every later start
    }
    return {};
}

std::vector<Scenario> BuildScenarios() {
    const Predicate winR = Combo({kWin}, Letter('R'));
    const Predicate enter = Plain(kVkEnter);
    const Predicate elevate = AnyOf({Combo({kCtrl, kShift}, kVkEnter), Combo({kAlt}, Letter('Y'))});
    const Predicate copyOrCut = AnyOf({Combo({kCtrl}, Letter('C')), Combo({kCtrl}, Letter('X'))});
    const Predicate paste = Combo({kCtrl}, Letter('V'));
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
                 [runAs, searchAs](const std::vector<KeyEv>& keys) {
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
    // A shell runs its line on Enter whatever modifier is held with it, and on Ctrl+J (line feed) and Ctrl+M
    // (carriage return), which terminals send alike with or without Shift; the run dialog's entry takes Enter
    // the same way.
    const Predicate runLine = AnyOf({AnyModifiers(kVkEnter), Combo({kCtrl}, Letter('J')),
                                     Combo({kCtrl, kShift}, Letter('J')), Combo({kCtrl}, Letter('M')),
                                     Combo({kCtrl, kShift}, Letter('M'))});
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
// Up to this many of the macro's modifiers that the spammer may have let go of, a press is tried with every mix
// of them held; more (a macro holding most modifiers while the spammer presses them) only all held or none.
constexpr size_t kMaxLooseSubsets = 5;
// How many of the macro's events a pass makes between two reports of its progress.
constexpr size_t kProgressEvents = 4096;

bool StartsOrStopsSpammer(const UnifiedEvent& e) { return e.type == kEventTool && e.vk == kToolKeySpammer; }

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
    PlayedKeysBuilder(const SpammerKeys& spammer, PlayedKeys& out) : spammer_(spammer), out_(out) {
        keys_ = TickKeys(spammer);
        const int64_t n = static_cast<int64_t>(keys_.size());
        // A chord types the same each tick; one key at a time, kSpamCyclesKept rounds from the first target hold
        // every stretch of ticks that a scenario can use, from whichever target a run begins at. Without a typing
        // key the spammer serves at most the three presses of a sequence or a repeat. A repeat limit bounds a
        // run; its ticks still may start at any target, since the position carries over between runs.
        const int64_t rounds = std::any_of(keys_.begin(), keys_.end(), IsTypingKey) ? kSpamCyclesKept : kMaxSteps;
        ticks_ = spammer.chord ? rounds : rounds * n;
        if (spammer.repeatLimit >= 0) {
            ticks_ = std::min(ticks_, spammer.chord ? spammer.repeatLimit : spammer.repeatLimit + n - 1);
        }
        perTick_ = 2 * (spammer.chord ? keys_.size() : 1);
        active_ = !keys_.empty() && ticks_ > 0 && spammer.intervalSec > 0;
    }

    // One pass of the macro, its times after `offset`; false when `progress` (told the fraction done, from
    // `done` up to `done + share`) stopped it.
    bool Pass(const std::vector<UnifiedEvent>& events, double offset, const std::function<bool(double)>& progress,
              double done, double share) {
        // The player's clock starts at 0 with each pass and runs an event whose time has passed at once: each one
        // happens at the latest time of the events up to it.
        double now = offset;
        for (size_t index = 0; index < events.size(); ++index) {
            const UnifiedEvent& e = events[index];
            if (progress && index % kProgressEvents == 0 &&
                !progress(done + share * static_cast<double>(index) / static_cast<double>(events.size()))) {
                return false;
            }
            const double before = now;
            now = std::max(now, e.time + offset);
            const bool tool = StartsOrStopsSpammer(e);
            if (e.type != kEventKey && !tool) continue;
            Stretch(before);
            if (tool) {
                // A stop reaches the spammer only when the signal processor gets to it, so a tick may still come
                // after it; the macro's keys and modifiers are those of the stretch before it, which has its ticks.
                running_ = e.down;
                continue;
            }
            UnifiedEvent shifted = e;
            shifted.time += offset;
            loose_.erase(e.vk);
            const bool mayRace = e.down && running_ && active_;
            if (e.down && !loose_.empty()) {
                // The press as it lands with any of the macro's modifiers that the spammer may have let go of still
                // held, from all of them to none (the state the stretch after goes on from).
                const std::vector<int32_t> loose(loose_.begin(), loose_.end());
                const bool everyMix = loose.size() <= kMaxLooseSubsets;
                for (uint32_t heldMask = (1u << loose.size()) - 1;; heldMask = everyMix ? heldMask - 1 : 0) {
                    if (!Room(loose.size() + 1, shifted.time)) break;
                    for (size_t i = 0; i < loose.size(); ++i) Restore(loose[i], (heldMask >> i) & 1u, shifted.time);
                    if (heldMask == 0) break;
                    if (mayRace) Raced(shifted);
                    Key(shifted);
                    ++made_;
                }
            }
            if (mayRace) Raced(shifted);
            Key(shifted);
            if (e.down) {
                held_.insert(e.vk);
            } else {
                held_.erase(e.vk);
            }
        }
        Stretch(now);
        // The player lets go of whatever the pass left pressed; the spammer goes on through the loop's pause and
        // after the last pass.
        for (int32_t vk : held_) {
            UnifiedEvent up{};
            up.type = kEventKey;
            up.time = now;
            up.vk = vk;
            Key(up);
        }
        held_.clear();
        loose_.clear();
        Stretch(now);
        return true;
    }

private:
    void Key(const UnifiedEvent& e) {
        out_.events.push_back(e);
        changed_ = changed_ || e.down || IsModifierKey(e.vk);
    }

    // The ticks that may fall before the next event. A stretch that follows the last one with nothing between
    // them but releases of ordinary keys needs none of its own: the presses see the same modifiers.
    void Stretch(double at) {
        if (!active_ || !running_ || !changed_) return;
        changed_ = false;
        if (out_.unchecked) return;
        // A modifier the spammer presses and lets go of is let go of for the macro too, unless no tick came since
        // the macro pressed it. The ticks come first as they find each mix of such modifiers held or let go, up to
        // the first tick that lets go of one itself; then all of them from a start with all held.
        std::vector<bool> letsGo(keys_.size(), false);
        for (int32_t vk : held_) {
            const int slot = ModKeyOf(vk);
            if (slot < 0) continue;
            for (size_t i = 0; i < keys_.size(); ++i) {
                if (ModKeyOf(keys_[i]) != slot) continue;
                letsGo[i] = true;
                loose_.insert(vk);
            }
        }
        if (!loose_.empty()) {
            const std::vector<int32_t> loose(loose_.begin(), loose_.end());
            const bool everyMix = loose.size() <= kMaxLooseSubsets;
            for (uint32_t heldMask = (1u << loose.size()) - 1;; heldMask = everyMix ? heldMask - 1 : 0) {
                if (!Room(loose.size(), at)) return;
                for (size_t i = 0; i < loose.size(); ++i) Restore(loose[i], (heldMask >> i) & 1u, at);
                if (!Ticks(at, letsGo, spammer_.chord ? 1 : ticks_)) return;
                if (heldMask == 0) break;
            }
            if (!Room(loose.size(), at)) return;
            for (int32_t vk : loose) Restore(vk, true, at);
        }
        Ticks(at, std::vector<bool>(keys_.size(), false), ticks_);
    }

    // `count` ticks from the first target, one key at a time leaving out the targets marked; false when they
    // would pass the bound.
    bool Ticks(double at, const std::vector<bool>& leftOut, int64_t count) {
        for (int64_t j = 0; j < count; ++j) {
            if (!Room(perTick_, at)) return false;
            const double t = at + static_cast<double>(j) * spammer_.intervalSec;
            if (spammer_.chord) {
                for (int32_t vk : keys_) Push(vk, true, t);
                for (int32_t vk : keys_) Push(vk, false, t);
            } else {
                const size_t i = static_cast<size_t>(j) % keys_.size();
                if (leftOut[i]) continue;
                Push(keys_[i], true, t);
                Push(keys_[i], false, t);
            }
        }
        return true;
    }

    // The spammer's thread runs beside the player's: a press of the macro may land inside a tick, between its
    // presses and its releases, and find the modifiers pressed so far held with the macro's own.
    void Raced(const UnifiedEvent& press) {
        uint8_t families = 0;
        for (int32_t vk : keys_) {
            const uint8_t family = FamilyBit(vk);
            if (spammer_.chord) {
                if (family == 0 || (families | family) == families) continue;
                families |= family;
                AddRaced(press, families);
            } else if (family != 0) {
                AddRaced(press, family);
            }
        }
    }

    void AddRaced(const UnifiedEvent& press, uint8_t families) {
        if (!Room(1, press.time)) return;
        out_.raced.emplace_back(out_.events.size(), families);
        out_.events.push_back(press);
        ++made_;
    }

    // Whether `events` more may be made; past the bound, the rest is left out and the file held for it.
    bool Room(size_t events, double at) {
        if (!out_.unchecked && made_ + events <= kMaxSpammerEvents) return true;
        if (!out_.unchecked) out_.uncheckedAtSec = at;
        out_.unchecked = true;
        return false;
    }

    // A key the macro holds put back as it was, which is no press of its own.
    void Restore(int32_t vk, bool down, double at) {
        if (down) out_.restores.push_back(out_.events.size());
        Push(vk, down, at);
    }

    void Push(int32_t vk, bool down, double at) {
        UnifiedEvent e{};
        e.type = kEventKey;
        e.time = at;
        e.vk = vk;
        e.down = down;
        out_.events.push_back(e);
        ++made_;
    }

    const SpammerKeys& spammer_;
    PlayedKeys& out_;
    std::vector<int32_t> keys_;
    int64_t ticks_ = 0;
    size_t perTick_ = 0;
    bool active_ = false;
    size_t made_ = 0;
    bool running_ = false;
    bool changed_ = true;
    std::set<int32_t> held_;  // the macro's own keys down, by code, as the player tracks them
    std::set<int32_t> loose_;  // modifiers of held_ that the spammer may have let go of
};

}  // namespace

PlayedKeys KeysAsPlayed(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer,
                        const std::function<bool(double)>& progress) {
    PlayedKeys out;
    bool starts = false;
    size_t keyEvents = 0;
    for (const UnifiedEvent& e : events) {
        starts = starts || (StartsOrStopsSpammer(e) && e.down);
        keyEvents += e.type == kEventKey ? 1 : 0;
    }
    // A sequence of kMaxSteps steps over a looped macro completes within as many passes once the passes are
    // alike; the first differs from the others when the spammer runs on into the next.
    const int passes = starts ? kMaxSteps + 1 : kMaxSteps;
    // A pass lasts until its latest event; the next follows at once, the shortest pause a loop can have.
    for (const UnifiedEvent& e : events) out.passSec = std::max(out.passSec, e.time);
    if (!std::isfinite(out.passSec)) out.passSec = 0;
    out.events.reserve(passes * keyEvents + (starts ? 1024 : 0));
    PlayedKeysBuilder builder(spammer, out);
    for (int pass = 0; pass < passes; ++pass) {
        if (!builder.Pass(events, pass * out.passSec, progress, static_cast<double>(pass) / passes, 1.0 / passes)) {
            out.abandoned = true;
            break;
        }
    }
    return out;
}

std::vector<KeyEv> BuildKeyPresses(const std::vector<UnifiedEvent>& events) { return KeyPressesOf(events, {}, {}); }

std::vector<KeyEv> KeyPressesOf(const std::vector<UnifiedEvent>& events, const std::vector<size_t>& restores,
                                const std::vector<std::pair<size_t, uint8_t>>& raced) {
    std::vector<KeyEv> keys;
    keys.reserve(events.size());
    bool down[kModKeyCount] = {};
    HeldMods held;
    size_t nextRestore = 0;
    size_t nextRaced = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const UnifiedEvent& e = events[i];
        const bool restore = nextRestore < restores.size() && restores[nextRestore] == i;
        if (restore) ++nextRestore;
        if (nextRaced < raced.size() && raced[nextRaced].first == i) {
            // Seen with these families held too, and gone again: the state goes on as before.
            const uint8_t f = raced[nextRaced++].second;
            HeldMods with = held;
            with.ctrl = with.ctrl || (f & (1u << kCtrl));
            with.alt = with.alt || (f & (1u << kAlt));
            with.shift = with.shift || (f & (1u << kShift));
            with.win = with.win || (f & (1u << kWin));
            keys.push_back({&e, with});
            continue;
        }
        if (e.type != kEventKey) continue;
        if (e.down && !restore) keys.push_back({&e, held});
        const int slot = ModKeyOf(e.vk);
        if (slot < 0) continue;
        down[slot] = e.down;
        held.shift = down[kLShift] || down[kRShift];
        held.ctrl = down[kLCtrl] || down[kRCtrl];
        held.alt = down[kLAlt] || down[kRAlt];
        held.win = down[kLWin] || down[kRWin];
    }
    return keys;
}

Predicate Combo(std::vector<ModFamily> families, int vk) {
    bool want[5] = {};
    for (ModFamily f : families) want[f] = true;
    return [vk, ctrl = want[kCtrl], alt = want[kAlt], shift = want[kShift], win = want[kWin]](
               const UnifiedEvent& e, const HeldMods& m) {
        return e.vk == vk && m.ctrl == ctrl && m.alt == alt && m.shift == shift && m.win == win;
    };
}

bool TypingOnce(const UnifiedEvent& e, const HeldMods& m) { return IsTypingKey(e.vk) && !m.ctrl && !m.alt && !m.win; }

bool WinTap(const UnifiedEvent& e, const HeldMods& m) { return (e.vk == 91 || e.vk == 92) && !m.ctrl && !m.alt && !m.shift; }

Predicate AnyOf(std::vector<Predicate> predicates) {
    return [predicates = std::move(predicates)](const UnifiedEvent& e, const HeldMods& m) {
        for (const Predicate& p : predicates) {
            if (p(e, m)) return true;
        }
        return false;
    };
}

SeqResult MatchSequence(const std::vector<KeyEv>& keys, const std::vector<Predicate>& steps, bool useWindow,
                        double windowSec, int maxStarts) {
    const size_t n = keys.size();
    const size_t m = steps.size();
    if (m == 0) return {};
    int starts = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && starts >= maxStarts) return {};
        if (!steps[0](*keys[i].ev, keys[i].mods)) continue;
        ++starts;
        const double t0 = keys[i].ev->time;
        if (m == 1) return {true, t0};
        size_t k = 1;
        bool ranOut = true;
        for (size_t j = i + 1; j < n; ++j) {
            if (useWindow && keys[j].ev->time - t0 > windowSec) {
                ranOut = false;
                break;
            }
            if (steps[k](*keys[j].ev, keys[j].mods) && ++k == m) return {true, t0};
        }
        // NOTE: a start that runs out of presses inside its window means every later start would too: the
        // presses after a later start are a part of the ones this start had, none of them past its window
        // (times after it are no further from a later start's), and greedy matching reaches each step no later
        // from an earlier start.
        if (ranOut) return {};
        // A start cut off by its window: the next starts could each walk most of the list again. The rest is
        // answered from per-step position lists, with the same result.
        return MatchRemainingStarts(keys, steps, windowSec, maxStarts, i + 1, starts);
    }
    return {};
}

SeqResult MatchRepeat(const std::vector<KeyEv>& keys, const Predicate& predicate, size_t count, double windowSec) {
    if (count == 0) return {};
    std::vector<double> times;
    for (const KeyEv& k : keys) {
        if (predicate(*k.ev, k.mods)) times.push_back(k.ev->time);
    }
    for (size_t i = count - 1; i < times.size(); ++i) {
        if (times[i] - times[i - count + 1] <= windowSec) return {true, times[i - count + 1]};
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

// The findings of every scenario; `abandoned` set when progress (told the fraction done, from `done` up to 1)
// stopped them.
std::map<std::string, MacroScanMatch> Findings(const std::vector<MacroScan::KeyEv>& keys,
                                               const std::function<bool(double)>& progress, double done,
                                               bool& abandoned) {
    using namespace MacroScan;
    std::map<std::string, MacroScanMatch> found;
    const std::vector<Scenario>& scenarios = Scenarios();
    for (size_t i = 0; i < scenarios.size(); ++i) {
        if (progress && !progress(done + (1 - done) * static_cast<double>(i) / static_cast<double>(scenarios.size()))) {
            abandoned = true;
            return {};
        }
        const Scenario& s = scenarios[i];
        const SeqResult r = s.match(keys);
        if (r.hit) found[s.id] = MacroScanMatch{s.id, s.severity, s.detail, s.title, r.atSec};
    }
    return found;
}

MacroScanResult Abandoned() {
    MacroScanResult result;
    result.abandoned = true;
    return result;
}

}  // namespace

MacroScanResult ScanMacroEvents(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer,
                                const std::function<bool(double)>& progress) {
    // Making the passes takes about as long as judging them.
    constexpr double kPassesShare = 0.5;
    auto passes = [&progress](double fraction) { return progress(fraction * kPassesShare); };
    const MacroScan::PlayedKeys played =
        MacroScan::KeysAsPlayed(events, spammer, progress ? std::function<bool(double)>(passes) : nullptr);
    if (played.abandoned) return Abandoned();
    bool abandoned = false;
    std::map<std::string, MacroScanMatch> found = Findings(
        MacroScan::KeyPressesOf(played.events, played.restores, played.raced), progress, kPassesShare, abandoned);
    if (abandoned) return Abandoned();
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
    bool abandoned = false;
    return SortedResult(Findings(MacroScan::BuildKeyPresses(events), nullptr, 0, abandoned));
}
