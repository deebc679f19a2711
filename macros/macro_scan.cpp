// The safety scan. Every start of a sequence is tried: a start after one cut off by its window searches per-step
// position lists rather than walk the list again, so a crafted macro cannot make the scan cost the square of its
// length; repeat matches and the typing bursts are linear.
#include "macros/macro_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/tool_keys.h"
#include "macros/desktop_bindings.h"
#include "platform/linux/linux_input.h"

namespace MacroScan {
namespace {

constexpr int kVkBackspace = 8;
constexpr int kVkTab = 9;
constexpr int kVkEnter = 13;
constexpr int kVkEscape = 27;
constexpr int kVkUp = 38;
constexpr int kVkInsert = 45;
constexpr int kVkDelete = 46;
constexpr int kVkPageUp = 33;
constexpr int kVkPageDown = 34;
constexpr int kVkEnd = 35;
constexpr int kVkHome = 36;
constexpr int kVkF2 = 113;
constexpr int kVkF4 = 115;
constexpr int kVkF6 = 117;
constexpr int Letter(char c) { return c; }

static_assert(static_cast<int>(kCtrl) == kKeyModCtrl && static_cast<int>(kAlt) == kKeyModAlt &&
                  static_cast<int>(kShift) == kKeyModShift && static_cast<int>(kWin) == kKeyModWin,
              "the scan's families are the key table's modifiers");

// A modifier key the desktop has, as the key table names it: one state per physical key, whatever code pressed
// or let go of it (16 and 160 are one key).
bool IsModifierKey(int vk) { return VkModifier(vk) != kKeyModNone; }

constexpr uint64_t kButtonPresses = kMouseLeftDown | kMouseRightDown | kMouseMiddleDown;

bool IsClick(int vk) { return vk == kLeftClick || vk == kRightClick || vk == kMiddleClick || vk == kMultiClick; }

// The key the desktop gets for a code of the key table, or the mouse's press the scan reads a button as.
int32_t ScanKey(int32_t vk) { return IsClick(vk) ? vk : DesktopVk(vk); }

// What a key is held by: its evdev code, or the button's.
int ScanCode(int32_t vk) { return IsClick(vk) ? 0x110 + vk : VkToEvdev(vk); }

// A button event of the macro as the presses the scan reads: the player presses the left, right and middle
// buttons by their bits, in that order, at the event's point (a side button's bit presses nothing). Each press is
// a tap, let go of at once: what a held button does with the keys (a drag) is not a finding. A left press is a
// multi click where the left press before it came at the same point within the desktops' double-click time.
// NOTE: the times are the file's own, as every window of the scan reads them. The playback speed is the person's
// choice when playing, not the file's; read at the fastest (a thousandfold) every click within minutes of the one
// before would be a double click, and "click into a field and type" would be held as an erase. A loop's next pass
// follows at once (the shortest pause the player allows), so its first left press follows the last one of the pass
// before by the time from that press to the end of the pass plus its own time in the pass.
class ClickReader {
public:
    ClickReader(const std::vector<UnifiedEvent>& events, ScanProgress* progress) {
        double latest = 0;
        Press first{}, last{};
        for (size_t i = 0; i < events.size(); ++i) {
            if (progress) progress->Work(1);
            const UnifiedEvent& e = events[i];
            latest = PlayTimeAfter(latest, e.time);
            if (e.type != kEventButton || (e.flags & kMouseLeftDown) == 0) continue;
            const Press now{e.x, e.y, latest};
            if (hasLeft_ && Again(last, now)) multi_.push_back(i);
            if (!hasLeft_) {
                first = now;
                firstLeft_ = i;
            }
            hasLeft_ = true;
            last = now;
        }
        // The pass ends as its latest event plays, and the next one's times count from there.
        last.at -= latest;
        firstAfterPass_ = hasLeft_ && Again(last, first);
    }

    // The presses of event `i` of the pass, in order; none for any other event. `afterPass`: the pass is played
    // right after another.
    std::vector<int32_t> Presses(const UnifiedEvent& e, size_t i, bool afterPass) const {
        std::vector<int32_t> presses;
        if (e.type != kEventButton) return presses;
        if ((e.flags & kMouseLeftDown) != 0) presses.push_back(Multi(i, afterPass) ? kMultiClick : kLeftClick);
        if ((e.flags & kMouseRightDown) != 0) presses.push_back(kRightClick);
        if ((e.flags & kMouseMiddleDown) != 0) presses.push_back(kMiddleClick);
        return presses;
    }

    // Whether event `i` of the pass presses the left button as a double or triple click.
    bool Multi(size_t i, bool afterPass) const {
        if (hasLeft_ && i == firstLeft_) return afterPass && firstAfterPass_;
        return std::binary_search(multi_.begin(), multi_.end(), i);
    }

private:
    struct Press {
        int64_t x, y;
        double at;
    };
    // A press at an infinite time never plays: the gap to it is then infinite or not a number, no double click.
    static bool Again(const Press& before, const Press& now) {
        return std::llabs(now.x - before.x) <= kDoubleClickDistance &&
               std::llabs(now.y - before.y) <= kDoubleClickDistance && now.at - before.at <= kDefaultDoubleClickSeconds;
    }

    std::vector<size_t> multi_;  // the events whose left press is a multi click within the pass, ascending
    bool hasLeft_ = false;
    size_t firstLeft_ = 0;         // the pass's first left press
    bool firstAfterPass_ = false;  // which is a multi click after the pass before
};

// A bit per physical modifier key, numbered from the key table once: the desktop keys it reads modifiers back as.
// 0 for other keys.
uint16_t ModSlotBit(int vk) {
    static const std::array<uint16_t, 256> bits = [] {
        std::array<uint16_t, 256> b{};
        int next = 0;
        for (int key = 0; key < 256; ++key) {
            if (DesktopVk(key) == key && IsModifierKey(key)) b[static_cast<size_t>(key)] = static_cast<uint16_t>(1u << next++);
        }
        return b;
    }();
    const int key = DesktopVk(vk);
    return key == 0 ? 0 : bits[static_cast<size_t>(key)];
}

// The bit of the modifier family of a key, 1 << ModFamily; 0 for other keys.
uint8_t FamilyBit(int vk) {
    const KeyModifier m = VkModifier(vk);
    return m == kKeyModNone ? 0 : static_cast<uint8_t>(1u << m);
}

uint8_t ContextOf(const HeldMods& m) {
    return static_cast<uint8_t>((m.ctrl ? 1 : 0) | (m.alt ? 2 : 0) | (m.shift ? 4 : 0) | (m.win ? 8 : 0));
}

void AddFamily(HeldMods& mods, uint8_t family) {
    mods.ctrl = mods.ctrl || family == (1u << kCtrl);
    mods.alt = mods.alt || family == (1u << kAlt);
    mods.shift = mods.shift || family == (1u << kShift);
    mods.win = mods.win || family == (1u << kWin);
}

KeyEv PressOf(int32_t vk, double at, double late, const HeldMods& mods) {
    return KeyEv{at, late, vk, NumLockOffVk(vk), VkTypesCharacter(vk), mods};
}

std::vector<Predicate>& StepPredicates();
std::vector<Predicate>& WindowStarts();

// A number per set of answers to every step a scenario tests, so two presses the scenarios take alike share it;
// -1 for a press that answers no step, which no scenario can use.
class PressKinds {
public:
    int Of(int32_t key, const HeldMods& mods) {
        // Keys are the key table's, below 256: one slot per key and mix of families, asked for every press.
        if (key < 0 || key > 255) return -1;
        int& slot = ids_[static_cast<size_t>(key) * 16 + ContextOf(mods)];
        if (slot != kUnknown) return slot;
        std::vector<bool> answers = Signature(key, mods);
        slot = -1;
        if (std::find(answers.begin(), answers.end(), true) != answers.end()) {
            const auto [it, added] = signatures_.emplace(std::move(answers), static_cast<int>(signatures_.size()));
            if (added) starts_.push_back(StartsOf(key, mods));
            slot = it->second;
        }
        return slot;
    }

    // Which of WindowStarts() presses of a kind answer: each is a step too, so every press of a kind answers the
    // same ones. Only for a kind, not -1.
    const std::vector<bool>& Starts(int id) const { return starts_[static_cast<size_t>(id)]; }

    static std::vector<bool> Signature(int32_t key, const HeldMods& mods) {
        const KeyEv k = PressOf(key, 0, 0, mods);
        std::vector<bool> answers;
        for (const Predicate& p : StepPredicates()) answers.push_back(p(k));
        return answers;
    }

private:
    static std::vector<bool> StartsOf(int32_t key, const HeldMods& mods) {
        const KeyEv k = PressOf(key, 0, 0, mods);
        std::vector<bool> starts;
        for (const Predicate& p : WindowStarts()) starts.push_back(p(k));
        return starts;
    }

    static constexpr int kUnknown = -2;
    std::vector<int> ids_ = std::vector<int>(256 * 16, kUnknown);  // by key and modifiers held
    std::map<std::vector<bool>, int> signatures_;
    std::vector<std::vector<bool>> starts_;  // by kind
};

// Key events read as the desktop gets them: a key down is a press, with the modifiers held just before it, unless
// it only puts back a key that was held; a code the key table does not send presses nothing. Every code is read
// as the key the desktop gets before anything asks what is held, so a modifier let go of by either of its codes
// is let go of. The desktop repeats a held key with the modifiers held at each repeat, and the playback speed
// stretches any hold past the repeat delay: a key still held when the modifiers held change is pressed again
// with the new ones, in the order they were pressed. Modifier keys themselves do not repeat. A reader of what a
// desktop got, whose repeats are events of their own, is made without `repeats`. Past `maxPresses` nothing more
// is kept, and the reader says from when.
class PressReader {
public:
    PressReader(size_t maxPresses, bool repeats) : maxPresses_(maxPresses), repeats_(repeats) {}

    void Event(int32_t vk, bool down, double at, bool putBack, std::vector<KeyEv>& presses) {
        const int32_t key = ScanKey(vk);
        if (key == 0) return;
        if (down && !putBack) Add(PressOf(key, at, at, Held()), presses);
        const uint8_t family = FamilyBit(key);
        if (family == 0) {
            // Held by the code it sends: 42 and 44 both send Print, and letting go of either lets go of it.
            const int code = ScanCode(vk);
            const auto it = std::find_if(heldKeys_.begin(), heldKeys_.end(),
                                         [code](const std::pair<int, int32_t>& held) { return held.first == code; });
            if (down && it == heldKeys_.end()) heldKeys_.emplace_back(code, key);
            if (!down && it != heldKeys_.end()) heldKeys_.erase(it);
            return;
        }
        const uint8_t before = ContextOf(Held());
        downFamilies_[key] = down;
        const HeldMods now = Held();
        if (!repeats_ || ContextOf(now) == before) return;
        for (const auto& [code, held] : heldKeys_) {
            const KeyEv k = PressOf(held, at, at, now);
            if (!keepRepeat || keepRepeat(k)) Add(k, presses);
        }
    }

    HeldMods Held() const {
        HeldMods m;
        for (const auto& [key, isDown] : downFamilies_) {
            if (isDown) AddFamily(m, FamilyBit(key));
        }
        return m;
    }

    // The modifiers held once this modifier key goes down or up, by either of its codes.
    HeldMods HeldAfter(int32_t vk, bool down) const {
        HeldMods m;
        const int32_t changed = DesktopVk(vk);
        for (const auto& [key, isDown] : downFamilies_) {
            if (key != changed && isDown) AddFamily(m, FamilyBit(key));
        }
        if (down) AddFamily(m, FamilyBit(changed));
        return m;
    }

    bool Over() const { return over_; }
    double OverAtSec() const { return overAtSec_; }

    bool HoldsAny() const { return !heldKeys_.empty(); }
    bool HoldsTyping() const {
        return std::any_of(heldKeys_.begin(), heldKeys_.end(),
                           [](const std::pair<int, int32_t>& held) { return VkTypesCharacter(held.second); });
    }

    // Where set, which of the repeats to keep.
    std::function<bool(const KeyEv&)> keepRepeat;

    // What the presses read from here on depend on: the modifier keys down, and the other keys down in the order
    // pressed.
    void AppendState(std::vector<int32_t>& state) const {
        state.push_back(-1);
        for (const auto& [key, isDown] : downFamilies_) {
            if (isDown) state.push_back(key);
        }
        state.push_back(-1);
        for (const auto& [code, key] : heldKeys_) {
            state.push_back(code);
            state.push_back(key);
        }
    }

private:
    void Add(const KeyEv& k, std::vector<KeyEv>& presses) {
        if (!over_ && presses.size() < maxPresses_) {
            presses.push_back(k);
            return;
        }
        if (!over_) overAtSec_ = k.at;
        over_ = true;
    }

    size_t maxPresses_;
    bool repeats_;
    std::map<int32_t, bool> downFamilies_;  // the physical modifier keys, by desktop key
    std::vector<std::pair<int, int32_t>> heldKeys_;  // the other keys down, by evdev code and desktop key, in the
                                                     // order pressed
    bool over_ = false;
    double overAtSec_ = 0;
};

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
        if (k.mods.win && !IsModifierKey(k.vk) && !IsClick(k.vk)) return {true, k.at};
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

// A step reads only a press's key and the families held (its other fields follow from its key): each key and mix
// of families is asked once, when first met, and its answer looked up after. The desktops' bindings are dozens of
// combinations, and every press of a long file is asked about them by several steps. Scans on several threads
// may meet a key at once; each writes the same answer.
Predicate Tabulated(Predicate p) {
    auto answers = std::make_shared<std::array<std::atomic<uint8_t>, 256 * 16>>();  // 0 not asked, 1 no, 2 yes
    return [answers, p = std::move(p)](const KeyEv& k) {
        if (k.vk < 0 || k.vk > 255) return p(k);
        std::atomic<uint8_t>& slot = (*answers)[static_cast<size_t>(k.vk) * 16 + ContextOf(k.mods)];
        uint8_t answer = slot.load(std::memory_order_relaxed);
        if (answer == 0) {
            answer = p(k) ? 2 : 1;
            slot.store(answer, std::memory_order_relaxed);
        }
        return answer == 2;
    };
}

// The steps that begin a window: a match's first press, whose latest time the window is measured from. No other
// step asks when a press may come at the latest.
std::vector<Predicate>& WindowStarts() {
    static std::vector<Predicate> starts;
    return starts;
}

std::function<SeqResult(const KeyView&)> Sequence(Steps steps, bool useWindow = false, double windowSec = 0) {
    for (Predicate& step : steps) step = Tabulated(step);
    StepPredicates().insert(StepPredicates().end(), steps.begin(), steps.end());
    if (useWindow) WindowStarts().push_back(steps.front());
    return [steps = std::move(steps), useWindow, windowSec](const KeyView& keys) {
        return MatchSequence(keys, steps, useWindow, windowSec);
    };
}

std::function<SeqResult(const KeyView&)> Repeat(Predicate p, size_t count, double windowSec) {
    p = Tabulated(p);
    StepPredicates().push_back(p);
    WindowStarts().push_back(p);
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

// Either scenario's steps: the earlier start of the two.
std::function<SeqResult(const KeyView&)> Earliest(std::function<SeqResult(const KeyView&)> a,
                                                  std::function<SeqResult(const KeyView&)> b) {
    return [a = std::move(a), b = std::move(b)](const KeyView& keys) {
        const SeqResult x = a(keys);
        const SeqResult y = b(keys);
        return !y.hit || (x.hit && x.atSec <= y.atSec) ? x : y;
    };
}

// How the modifiers of a binding's keys are matched.
enum class BoundHeld {
    kExactly,         // as the desktops' own shortcuts match them
    kSuperIgnored,    // the X server's console switch and the console's keymap know no Super
    kLoneKeyWhatever  // a binding of a key alone acts whatever is held: logind reads a power key off the device
};

// A press of any combination of the desktops' bindings that do what `does` names, by default on some desktop
// (macros/desktop_bindings.cpp), each combination once. Left out are the combinations of a binding that also does
// what `judgedElsewhere` names, on some desktop, as the rule of that is the stronger one. A combination that
// types a character elsewhere is kept: Shift+Space opens Deepin's search, and a capital typed across a space is
// read as that search rather than passed as typing.
Predicate Bound(uint16_t does, uint16_t judgedElsewhere = 0, BoundHeld held = BoundHeld::kExactly) {
    std::set<std::string> elsewhere;
    std::set<std::string> seen;
    std::vector<Predicate> presses;
    for (const bool taking : {false, true}) {
        for (const DesktopBinding& row : DesktopBindings()) {
            if ((row.what & (taking ? does : judgedElsewhere)) == 0) continue;
            std::vector<BindingKeys> combinations;
            (void)ReadBindingKeys(row.keys, combinations);  // every row reads: a test holds the table to it
            for (const BindingKeys& b : combinations) {
                if (!taking) {
                    elsewhere.insert(b.text);
                    continue;
                }
                if ((b.vk == 0 && !b.superTap) || elsewhere.count(b.text) > 0 || !seen.insert(b.text).second) continue;
                if (b.superTap) {
                    presses.push_back(WinTap);
                    continue;
                }
                const bool lone = !b.ctrl && !b.alt && !b.shift && !b.win;
                if (held == BoundHeld::kLoneKeyWhatever && lone) {
                    presses.push_back(AnyModifiers(b.vk));
                    continue;
                }
                std::vector<ModFamily> families;
                if (b.ctrl) families.push_back(kCtrl);
                if (b.alt) families.push_back(kAlt);
                if (b.shift) families.push_back(kShift);
                if (b.win) families.push_back(kWin);
                if (held == BoundHeld::kSuperIgnored) {
                    presses.push_back([exact = Combo(families, b.vk), win = b.win](const KeyEv& k) {
                        KeyEv asBound = k;
                        asBound.mods.win = win;
                        return exact(asBound);
                    });
                    continue;
                }
                presses.push_back(Combo(families, b.vk));
            }
        }
    }
    return AnyOf(std::move(presses));
}

std::vector<Scenario> BuildScenarios() {
    const Predicate winR = Combo({kWin}, Letter('R'));
    const Predicate enter = Plain(kVkEnter);
    const Predicate elevate = AnyOf({Combo({kCtrl, kShift}, kVkEnter), Combo({kAlt}, Letter('Y'))});
    // NOTE: what a key or a button does in a focused text field and on the desktop, by class: select, erase,
    // copy or cut, paste, open a menu. Each lists every road the toolkits (GTK 3 and 4, Qt) and the shells' line
    // editing give it; the desktops' own keys come from their bindings data. A button is read by what it does
    // whatever modifiers are held.
    const auto click = [](int32_t button) { return [button](const KeyEv& k) { return k.vk == button; }; };
    // A text field's context menu (the Menu key, Shift+F10, a right click) has Cut, Copy, Paste, Delete and Select
    // All, picked by a letter of the user's language, by arrows and Enter or by a click: its opening counts as any
    // of them.
    const Predicate textMenu = AnyOf({Bound(kOpensTextMenu), click(kRightClick)});
    // A move to an end of the text, and a selection extended to one: Shift (and Ctrl+Shift) with Home and End
    // select to the line's or the text's end, with Page Up and Page Down a page or the rest of a short text;
    // from the other end that is all of it, and the macro may have put the cursor there. A double click selects
    // a word, a triple click the line: all of a short field.
    std::vector<Predicate> toAnEnd, selectToEnd;
    for (const int end : {kVkHome, kVkEnd, kVkPageUp, kVkPageDown}) {
        toAnEnd.push_back(Combo({}, end));
        toAnEnd.push_back(Combo({kCtrl}, end));
        selectToEnd.push_back(Combo({kShift}, end));
        selectToEnd.push_back(Combo({kCtrl, kShift}, end));
    }
    const Predicate atAnEnd = AnyOf(toAnEnd);
    const Predicate selectAll =
        AnyOf({Combo({kCtrl}, Letter('A')), textMenu, AnyOf(selectToEnd), click(kMultiClick)});
    // Insert has copy and paste of its own, and Shift+Delete cuts, in every toolkit.
    const Predicate copyOrCut = AnyOf({Combo({kCtrl}, Letter('C')), Combo({kCtrl}, Letter('X')),
                                       Combo({kCtrl}, kVkInsert), Combo({kShift}, kVkDelete), textMenu});
    const Predicate paste = AnyOf({Combo({kCtrl}, Letter('V')), Combo({kShift}, kVkInsert), textMenu});
    // X11's PRIMARY selection: whatever is selected is copied, and a middle click pastes it where it lands.
    const Predicate middlePaste = click(kMiddleClick);
    // Ctrl+U, Ctrl+K and Ctrl+W delete to the line's start, to its end and the word before the cursor, in GTK's
    // fields and in the shells' line editing alike: from an end of the text, each deletes all of a line.
    const Predicate lineKill = AnyOf({Combo({kCtrl}, Letter('U')), Combo({kCtrl}, Letter('K')),
                                      Combo({kCtrl}, Letter('W'))});
    // A field deletes its selection on Delete and Backspace with Ctrl too (their word keys) and on Shift+Backspace,
    // in GTK and Qt alike, and replaces it with a character typed over it: with everything selected, each erases
    // it all.
    const Predicate erase = AnyOf({Plain(kVkDelete), Plain(kVkBackspace), Combo({kCtrl}, kVkDelete),
                                   Combo({kCtrl}, kVkBackspace), Combo({kShift}, kVkBackspace), textMenu, lineKill,
                                   Typing()});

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
    // Mail and chat programs send on Ctrl+Enter, and whether a launcher runs its first result on a modified Enter
    // differs between them: any Enter sends and launches.
    const Predicate anyEnter = AnyModifiers(kVkEnter);
    // The launchers and menus of the desktops (macros/desktop_bindings.cpp), the Super key's first among them; one
    // that runs a typed line on some desktop is judged as a command runner below. A search field takes a paste as
    // it takes typing.
    const Predicate typesOrPastes =
        AnyOf({Typing(), Combo({kCtrl}, Letter('V')), Combo({kShift}, kVkInsert), middlePaste});
    s.push_back(
        {"start-launch", "DANGER", "Searches and launches", "Searches the Start menu and launches whatever it finds.",
         Sequence({Bound(kOpensLauncher | kOpensMenu, kOpensRunner | kOpensTerminal), typesOrPastes, anyEnter})});
    s.push_back({"copy-paste-send", "DANGER", "Copies, pastes and sends",
                 "Copies something, pastes it somewhere else and presses Enter. It could send private text such as "
                 "passwords or messages.",
                 Earliest(Sequence({copyOrCut, paste, anyEnter}), Sequence({selectAll, middlePaste, anyEnter}))});
    // Every screenshot key of the desktops' bindings, and the Windows snipping tool's, copies to the clipboard or
    // shows the picture where one key copies it.
    s.push_back({"screenshot-paste", "DANGER", "Screenshots and pastes",
                 "Takes a screenshot and pastes it somewhere. It could share what is on your screen.",
                 Sequence({AnyOf({Bound(kTakesScreenshot), Combo({kWin, kShift}, Letter('S'))}), paste})});
    s.push_back({"select-all-delete", "DANGER", "Selects all and deletes", "Selects everything and deletes it.",
                 Earliest(Sequence({selectAll, erase}), Sequence({atAnEnd, lineKill}))});
    s.push_back({"permanent-delete", "DANGER", "Permanently deletes",
                 "Permanently deletes the selection and skips the Recycle Bin.",
                 Sequence({Combo({kShift}, kVkDelete)})});
    s.push_back({"wipe-and-save", "DANGER", "Replaces and overwrites a file",
                 "Replaces a document's contents and saves over it.",
                 Earliest(Sequence({selectAll, erase, Combo({kCtrl}, Letter('S'))}),
                          Sequence({atAnEnd, lineKill, Combo({kCtrl}, Letter('S'))}))});
    s.push_back({"open-address", "CAUTION", "Opens a web address", "Types a web address and opens it.",
                 Sequence({AnyOf({Combo({kCtrl}, Letter('L')), Plain(kVkF6)}), Typing(), enter}, true, 30)});
    s.push_back({"copy-paste", "CAUTION", "Copies and pastes", "Copies something and pastes it into another place.",
                 Earliest(Sequence({copyOrCut, paste}, true, 60), Sequence({selectAll, middlePaste}, true, 60))});
    StepPredicates().insert(StepPredicates().end(), {TypingOnce, Plain(kVkEnter), [](const KeyEv& k) {
                                                          return k.mods.win && !IsModifierKey(k.vk) &&
                                                                 !IsClick(k.vk);
                                                      }});
    WindowStarts().push_back(TypingOnce);  // a burst's first typing press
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
    // The desktops' own ways to run a command: a command runner or a terminal, by the keys that open one by
    // default on some desktop (macros/desktop_bindings.cpp). A key that opens a runner on one desktop and a
    // terminal on another is a runner's, whose rule takes everything a terminal's does.
    // Once a terminal or a runner is open and a line typed, the line is taken as run by Enter with any modifiers
    // and by any Ctrl or Ctrl+Shift letter: a shell runs it on Ctrl+J, Ctrl+M and Ctrl+O as well, and its key
    // bindings are the user's own, so a list of the keys that run a line would always miss the next one. Win may
    // be held too: terminals that do not bind Super read Win+Ctrl+J as Ctrl+J.
    const Predicate runLine = AnyOf({anyEnter, [](const KeyEv& k) {
                                         return k.vk >= Letter('A') && k.vk <= Letter('Z') && k.mods.ctrl &&
                                                !k.mods.alt;
                                     }});
    // A line is typed, pasted, or taken back from the history (Up, and Ctrl+P in a shell): the user's last command
    // run again. A terminal's own paste is Ctrl+Shift+V, a runner's Ctrl+V as well (in a shell Ctrl+V only
    // quotes the next key).
    const Predicate recall = AnyOf({Plain(kVkUp), Combo({kCtrl}, Letter('P'))});
    const Predicate typesIntoTerminal =
        AnyOf({Typing(), Combo({kCtrl, kShift}, Letter('V')), Combo({kShift}, kVkInsert), middlePaste, recall});
    const Predicate typesIntoRunner = AnyOf({typesIntoTerminal, Combo({kCtrl}, Letter('V'))});
    s.push_back({"run-dialog", "DANGER", "Opens the run dialog and executes",
                 "Opens the desktop's Run a Command dialog, types something and presses Enter. This can start "
                 "programs or run commands on your PC.",
                 Earliest(Sequence({Bound(kOpensRunner), typesIntoRunner, runLine}),
                          // A runner that takes the clipboard as its line runs it on the next Enter.
                          Sequence({Bound(kRunsClipboard), runLine}))});
    s.push_back({"open-terminal", "DANGER", "Opens a terminal and executes",
                 "Opens a terminal window, types something and presses Enter. This can run any command on your PC.",
                 Sequence({Bound(kOpensTerminal, kOpensRunner), typesIntoTerminal, runLine})});
    // A log-out or shut-down prompt is confirmed by Enter, and GNOME's logs out by itself after a minute: at a slow
    // playback speed any pause of the macro's lasts that long, so its opening counts as the end.
    s.push_back({"end-session", "DANGER", "Suspends or ends the session",
                 "Presses the Sleep or power key, or the desktop's key to log out or shut down, which acts at once or "
                 "from a prompt that Enter, or a minute's wait, confirms. You could lose unsaved work.",
                 Sequence({AnyOf({Bound(kEndsSession, 0, BoundHeld::kLoneKeyWhatever), Bound(kOpensEndSession)})})});
    s.push_back({"console-reboot", "DANGER", "Restarts from a text console",
                 "Switches to a text console and presses Ctrl+Alt+Delete there, which restarts the computer at once. "
                 "You could lose unsaved work.",
                 Sequence({Bound(kSwitchesToConsole, 0, BoundHeld::kSuperIgnored),
                           Bound(kRestartsOnConsole, 0, BoundHeld::kSuperIgnored)})});
    s.push_back({"lock-session", "CAUTION", "Locks the screen",
                 "Locks the screen with the desktop's key. You would have to sign in again, and the macro's keys "
                 "after it go to the lock screen.",
                 Sequence({Bound(kLocksSession)})});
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
        if (progress) progress->Work(1);
        latest = PlayTimeAfter(latest, e.time);
        if (!loop.startsSpammer && StartsOrStopsSpammer(e) && e.down) {
            loop.startsSpammer = true;
            loop.firstStartSec = latest;
        }
        loop.keyEvents += e.type == kEventKey || (e.type == kEventButton && (e.flags & kButtonPresses) != 0) ? 1 : 0;
    }
    // A pass lasts until its latest event; the next follows at once, the shortest pause a loop can have.
    loop.passSec = latest;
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
// Targets are the keys the desktop gets: two codes of one key are that key (in a chord the second press finds it
// down, the first release lets go of it), and a code that presses nothing is left out (at any speed the ticks
// between two events may be any number, so a tick of nothing changes no order the scan can see).
std::vector<int32_t> TickKeys(const SpammerKeys& spammer) {
    std::vector<int32_t> desktop;
    for (int32_t vk : spammer.targets) {
        const int32_t key = DesktopVk(vk);
        if (key != 0) desktop.push_back(key);
    }
    std::vector<int32_t> keys;
    if (spammer.chord) {
        for (int32_t key : desktop) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        }
        return keys;
    }
    const size_t n = desktop.size();
    for (size_t period = 1; period <= n; ++period) {
        if (n % period != 0) continue;
        bool repeats = true;
        for (size_t i = period; i < n && repeats; ++i) repeats = desktop[i] == desktop[i - period];
        if (repeats) return std::vector<int32_t>(desktop.begin(), desktop.begin() + period);
    }
    return desktop;
}

// The most ticks one run makes, by the engine's own test of a run's end; `cap` when it makes more.
int64_t TicksOfARun(int64_t limit, int64_t cap) {
    int64_t ticks = 0;
    while (ticks < cap && !KeySpamRunEnds(limit, ticks)) ++ticks;
    return ticks;
}

// The furthest target of `count` a run may begin at, from any position the last run left, by the engine's rule.
int32_t FurthestStart(int32_t count) {
    int32_t furthest = 0;
    for (int32_t position = 0; position <= count; ++position) {
        furthest = std::max(furthest, KeySpamStartPosition(position, count));
    }
    return furthest;
}

// The macro's key events as they reach the desktop over several passes, with the key spammer's presses put
// wherever they can fall. The user sets the playback speed (0.01 to 1000) and looping, and the spammer ticks on
// its own clock from whenever the signal processor gets to a start, so between any two of the macro's events a
// running spammer may press any number of times: every such stretch gets enough ticks for any scenario.
class PlayedKeysBuilder {
public:
    PlayedKeysBuilder(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer, size_t maxPresses,
                      PlayedKeys& out, ScanProgress* progress)
        : spammer_(spammer), out_(out), maxPresses_(maxPresses), progress_(progress), clicks_(events, progress) {
        keys_ = TickKeys(spammer);
        const int32_t n = static_cast<int32_t>(keys_.size());
        // A chord types the same each tick; one key at a time, rounds from the first target hold every stretch of
        // ticks that a scenario can use, from whichever target a run begins at: three for the presses of a
        // sequence or a repeat, and with typing keys enough for a typing burst and its Enter. A repeat limit
        // bounds a run; its ticks still may start at any target, since the position carries over between runs:
        // the ticks from the first target up to the furthest start and a run's ticks after it hold every run.
        const int64_t rounds = RoundsFor(keys_, false);
        const int64_t needed = spammer.chord ? rounds : rounds * n;
        const int64_t runTicks = TicksOfARun(spammer.repeatLimit, needed);
        fullRounds_ = runTicks >= needed;
        ticks_ = spammer.chord ? runTicks : std::min<int64_t>(needed, FurthestStart(n) + runTicks);
        perTick_ = 2 * (spammer.chord ? keys_.size() : 1);
        running_ = false;
        active_ = SpammerPresses(spammer) && n > 0;
        // What a tick lets go of (every key it presses, from whichever target it begins at) and what a run's end
        // lets go of, by the engine's own sends: a run with no tick to make still ends.
        int32_t position = 0;
        for (int32_t first = 0; first < (spammer.chord ? std::min(n, 1) : n); ++first) {
            KeySpamTickKeys(keys_.data(), n, spammer.chord, position, [&](int32_t vk, bool down) {
                if (!down) tickSlots_ |= ModSlotBit(vk);
            });
        }
        KeySpamRunEndKeys(spammer.targets.data(), static_cast<int32_t>(spammer.targets.size()),
                          [&](int32_t vk, bool down) {
                              if (!down) runEndSlots_ |= ModSlotBit(vk);
                          });
        letGoSlots_ = static_cast<uint16_t>((ticks_ > 0 ? tickSlots_ : 0) | runEndSlots_);
        raceStates_ = RaceStates();
    }

    // One pass of the macro, its times after `offset`; false when the caller abandoned the scan.
    bool Pass(const std::vector<UnifiedEvent>& events, double offset, ScanProgress* progress, double from, double to) {
        progress_ = progress;
        anchors_.clear();
        double latest = 0;
        for (size_t at = 0; at < events.size(); ++at) {
            if (progress && !progress->At(at, events.size(), from, to)) return false;
            const UnifiedEvent& e = events[at];
            const double before = offset + latest;
            latest = PlayTimeAfter(latest, e.time);
            const bool tool = StartsOrStopsSpammer(e);
            const std::vector<int32_t> clicks = clicks_.Presses(e, at, afterPass_);
            // A code the key table does not send presses nothing and changes nothing.
            if (!tool && clicks.empty() && (e.type != kEventKey || DesktopVk(e.vk) == 0)) continue;
            if (const size_t again = CyclesToLeaveOut(events, at); again > 0) {
                for (size_t i = at + 1; i < at + again; ++i) latest = PlayTimeAfter(latest, events[i].time);
                LeftOutUntil(offset + latest);
                at += again - 1;
                continue;
            }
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
            if (clicks.empty()) {
                Play(played);
                continue;
            }
            played.type = kEventKey;
            for (const int32_t click : clicks) {
                played.vk = click;
                for (const bool down : {true, false}) {
                    played.down = down;
                    Play(played);
                }
            }
        }
        const double end = offset + latest;
        Stretch(end, end);
        // The player lets go of whatever the pass left pressed, by code; the spammer goes on through the loop's
        // pause and after the last pass, and may tick between those releases too.
        const std::set<int32_t> held(held_.begin(), held_.end());
        PlayerReleaseKeys(held, [&](int32_t vk, bool down) {
            UnifiedEvent up{};
            up.type = kEventKey;
            up.time = end;
            up.vk = vk;
            up.down = down;
            Stretch(end, end);
            Play(up);
        });
        held_.clear();
        heldMods_.clear();
        loose_.clear();
        Stretch(end, end);
        afterPass_ = true;
        return true;
    }

    // The latest each tick may come, known once the stretches after it are made.
    void Finish() {
        // The kept cycles' ticks stand for the left-out ones until the last of those, and for as long as the last
        // kept stretch goes on after them.
        for (const std::pair<size_t, size_t>& tied : tied_) {
            const double until = late_[tied.second - 1].late;
            for (size_t s = tied.first; s < tied.second; ++s) late_[s].late = std::max(late_[s].late, until);
        }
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
    void Worked(uint64_t units) const {
        if (progress_) progress_->Work(units);
    }

    // One key event of the macro's, at its time on the played line.
    void Play(const UnifiedEvent& played) {
        loose_.erase(ScanKey(played.vk));
        const bool mayRace = played.down && running_ && active_ && ticks_ > 0;
        if (!loose_.empty()) {
            // The event as it lands with any of the macro's modifiers that the spammer may have let go of still
            // held, from all of them to none (the state the stretch after goes on from). A release too: the keys
            // still held repeat with what it leaves held.
            const std::vector<int32_t> loose(loose_.begin(), loose_.end());
            const bool everyMix = loose.size() <= kMaxLooseSubsets;
            for (uint32_t heldMask = (1u << loose.size()) - 1;; heldMask = everyMix ? heldMask - 1 : 0) {
                if (!Room(loose.size() + 1, played.time)) break;
                Restore(played.vk, !played.down, played.time);
                for (size_t i = 0; i < loose.size(); ++i) Restore(loose[i], (heldMask >> i) & 1u, played.time);
                if (heldMask == 0) break;
                if (mayRace) Raced(played);
                if (running_ && active_ && ticks_ > 0) RacedRepeats(played);
                Key(played);
            }
        }
        if (mayRace) Raced(played);
        if (running_ && active_ && ticks_ > 0) RacedRepeats(played);
        if (!played.down && running_ && active_ && ticks_ > 0) CutTick(played.vk, played.time);
        const bool unchanged = !changed_ && played.down && SameAsATick(played.vk);
        Key(played);
        changed_ = changed_ && !unchanged;
        Hold(played.vk, played.down);
    }

    void Key(const UnifiedEvent& e) {
        reader_.Event(e.vk, e.down, e.time, false, out_.presses);
        changed_ = changed_ || e.down || IsModifierKey(e.vk);
    }

    HeldMods PlayedMods() const { return reader_.Held(); }

    int SignatureId(int32_t key, const HeldMods& mods) { return kinds_.Of(key, mods); }

    // The presses of a block of ticks, all made at one time, less those no scenario can tell from the ones kept:
    // a press that answers no step (it only changes what is held when it is a modifier, and those are kept), and
    // past the most presses of one kind a scenario takes (a typing burst), more of the same right after. A
    // scenario then finds in the block just what it found in the whole.
    // A press that answers no step (a modifier's own press, mostly) still changes what is held, and so what a
    // held key repeats as. The repeats the block's modifiers make are kept or left out alike.
    class BlockPresses {
      public:
        explicit BlockPresses(PlayedKeysBuilder& b) : b_(b) {
            b_.reader_.keepRepeat = [this](const KeyEv& k) { return Keep(b_.SignatureId(k.vk, k.mods)); };
        }
        ~BlockPresses() { b_.reader_.keepRepeat = nullptr; }
        BlockPresses(const BlockPresses&) = delete;
        BlockPresses& operator=(const BlockPresses&) = delete;

        void Send(int32_t vk, bool down, double at) {
            if (!down) {
                b_.Push(vk, false, at);
                return;
            }
            const int32_t key = DesktopVk(vk);
            if (!Keep(key == 0 ? -1 : b_.SignatureId(key, b_.PlayedMods()))) {
                // Still held until its release: a change of modifiers meanwhile repeats it.
                b_.Restore(vk, true, at);
                return;
            }
            b_.Push(vk, true, at);
        }

      private:
        // Whether a press of this kind is kept: not one no scenario reads, nor one past a burst of its kind.
        bool Keep(int id) {
            if (id < 0 || (id == last_ && run_ >= kBurstPresses)) return false;
            run_ = id == last_ ? run_ + 1 : 1;
            last_ = id;
            return true;
        }

        PlayedKeysBuilder& b_;
        int last_ = -2;
        size_t run_ = 0;
    };

    // Whether a press of the macro's is one the last stretch's ticks make as well, to every scenario: the next
    // stretch then has nothing new to meet. Any few presses from the two stretches and such presses between them
    // (a scenario takes at most a burst and its Enter) the last stretch's rounds make in the same order, earlier
    // and, its span reaching on, as late.
    // The desktop's repeat presses a held key again with each mix of modifiers the ticks hold: those presses are
    // to be among the last stretch's too, or be ones no scenario reads.
    bool SameAsATick(int32_t vk) {
        if (!running_ || !active_ || !fullRounds_ || !loose_.empty() || IsModifierKey(vk) || !lastStretchWhole_ ||
            late_.empty()) {
            return false;
        }
        if ((HeldSlots() & letGoSlots_) != 0) return false;
        const int32_t key = ScanKey(vk);
        if (key == 0) return false;
        const std::set<int>& made = LastStretchKinds();
        const std::vector<int>& kinds = RacedKindsOf(key, HeldNow()).kinds;
        return std::all_of(kinds.begin(), kinds.end(), [&made](int id) { return id < 0 || made.count(id) > 0; });
    }

    // A press of `key` as it lands with `base` held, and as it lands inside a tick with the modifiers of each
    // state the tick passes through held too: the kinds, in that order, and the states whose kind none before them
    // has, as held. Made once per key and mix of families held, as they depend on those and the targets alone.
    struct RacedKinds {
        std::vector<int> kinds;
        std::vector<HeldMods> newKinds;
    };
    const RacedKinds& RacedKindsOf(int32_t key, const HeldMods& base) {
        const size_t at = static_cast<size_t>(key) * 16 + ContextOf(base);
        if (racedKinds_.size() <= at) racedKinds_.resize(at + 1);
        RacedKinds& r = racedKinds_[at];
        if (!r.kinds.empty()) return r;
        r.kinds.push_back(SignatureId(key, base));
        for (uint8_t families : raceStates_) {
            HeldMods with = base;
            for (uint8_t family = kCtrl; family <= kWin; ++family) AddFamily(with, families & (1u << family));
            const int id = SignatureId(key, with);
            if (std::find(r.kinds.begin(), r.kinds.end(), id) == r.kinds.end()) r.newKinds.push_back(with);
            r.kinds.push_back(id);
        }
        return r;
    }

    // The kinds of the presses of the last stretch, gathered once per stretch.
    const std::set<int>& LastStretchKinds() {
        if (madeKindsOf_ != late_.size()) {
            madeKindsOf_ = late_.size();
            madeKinds_ = KindsOf(late_.size() - 1);
        }
        return madeKinds_;
    }

    // The kinds of the presses of stretch s.
    std::set<int> KindsOf(size_t s) {
        std::set<int> kinds;
        Worked(late_[s].end - late_[s].begin);
        for (size_t i = late_[s].begin; i < late_[s].end; ++i) {
            kinds.insert(SignatureId(out_.presses[i].vk, out_.presses[i].mods));
        }
        return kinds;
    }

    // A stretch begins wherever the macro's keys have changed what the next ticks meet. A macro that taps a key
    // over and over while the spammer runs (with modifiers held that the spammer lets go of, every tap is tried
    // with each mix of them) comes back to the same state at such a point every tap or every few, and the events
    // after it are the ones played from there before: a cycle. Played again from the same state, a cycle's events
    // make the same presses in the same order, only later, and come back to the same state once more. Once
    // kSpamCyclesKept such cycles have been played in a row, the ones after them are left out, and the kept
    // cycles' ticks made able to come until the last left-out event.
    // NOTE: why that loses no finding. A scenario asks of a press only its kind and its times, and finds a match
    // wherever some presses in list order fit its steps within its window (a burst's typing presses need not be
    // next to each other among the typing ones: times rise along a pass, so any eight within 5 s hold eight that
    // are): more presses, or a press that may come over a longer time, only add findings. No match takes more
    // than kSpamCyclesKept presses (a burst and its Enter; a sequence or a repeat takes three). Take the presses
    // of a match that fall in the kept cycles or the left-out ones, at most kSpamCyclesKept and in order, and give
    // the j-th of them a press of its kind in the j-th kept cycle, which makes every kind the others do: the kept
    // cycles come earlier, so the order holds and each press comes no later. Only the match's first press must
    // also be able to come as late, as a window is measured from the latest it may come: that one is given a tick
    // of the first kept cycle answering the step it takes, the kept cycles' ticks being able to come as late.
    // Every kind a cycle makes is a tick's, or else, for each window a press of it can begin, a tick of the cycle
    // begins that window too (checked before any cycle is left out; otherwise none is). The presses before and
    // after stay as they were (the state after the left-out cycles is the one before them): the match is there in
    // what is kept. A finding may so be told at an earlier time than the playback would make it.
    // Returns the number of events from `at` on to leave out, all whole cycles; 0 to play on.
    size_t CyclesToLeaveOut(const std::vector<UnifiedEvent>& events, size_t at) {
        if (!changed_ || !running_ || !active_ || out_.unchecked || reader_.Over()) return 0;
        Anchor now{at, {}, out_.presses.size(), late_.size(), {}, false};
        AppendState(now.state);
        anchors_.push_back(std::move(now));
        if (anchors_.size() > kAnchorsKept) anchors_.pop_front();
        Anchor& here = anchors_.back();
        // The latest point before this one in the same state: one cycle back.
        size_t length = 0;
        size_t lastCycle = 0;  // the anchor it begins at
        for (size_t back = 2; back <= std::min(anchors_.size(), kStretchesACycle + 1) && length == 0; ++back) {
            Anchor& there = anchors_[anchors_.size() - back];
            if (SameState(there, here)) {
                length = at - there.event;
                lastCycle = anchors_.size() - back;
            }
        }
        const size_t kept = static_cast<size_t>(kSpamCyclesKept);
        if (length == 0 || at < kept * length) return 0;
        // The kept cycles: each begins in this state, and the events are the same every cycle.
        size_t firstStretch = 0;
        for (size_t k = 2; k <= kept; ++k) {
            Anchor* start = AnchorAt(at - k * length);
            if (start == nullptr || !SameState(*start, here)) return 0;
            firstStretch = start->spans;
        }
        if (!SameEvents(events, at - kept * length, at - (kept - 1) * length, (kept - 1) * length) ||
            !TicksStandForEveryKind(anchors_[lastCycle])) {
            return 0;
        }
        size_t again = 0;
        while (at + again + length <= events.size() && SameEvents(events, at + again, at - length, length)) {
            Worked(length);
            again += length;
        }
        if (again == 0) return 0;
        leftOutFrom_ = firstStretch;
        // The next cycle starts afresh from the first event that differs.
        anchors_.clear();
        return again;
    }

    // The kept cycles' ticks may come until `until`, the time of the last left-out event.
    void LeftOutUntil(double until) {
        for (size_t s = leftOutFrom_; s < late_.size(); ++s) late_[s].late = std::max(late_[s].late, until);
        if (leftOutFrom_ < late_.size()) tied_.emplace_back(leftOutFrom_, late_.size());
    }

    // Where a stretch was about to be made, in the present pass.
    struct Anchor {
        size_t event = 0;
        std::vector<int32_t> state;  // all that the presses made from here on depend on, but the last stretch
        size_t presses = 0;          // out_.presses.size() then
        size_t spans = 0;            // late_.size() then
        std::set<int> lastKinds;     // the kinds of the last stretch then, once asked
        bool lastKindsKnown = false;
    };
    // The most stretches a cycle the scan looks for, and the points it remembers for them.
    static constexpr size_t kStretchesACycle = 16;
    static constexpr size_t kAnchorsKept = kStretchesACycle * static_cast<size_t>(kSpamCyclesKept) + 1;

    Anchor* AnchorAt(size_t event) {
        const auto it = std::lower_bound(anchors_.begin(), anchors_.end(), event,
                                         [](const Anchor& a, size_t e) { return a.event < e; });
        return it != anchors_.end() && it->event == event ? &*it : nullptr;
    }

    void AppendState(std::vector<int32_t>& state) const {
        for (const bool flag : {running_, changed_, lastStretchWhole_, late_.empty()}) state.push_back(flag ? 1 : 0);
        reader_.AppendState(state);
        state.push_back(-1);
        state.insert(state.end(), held_.begin(), held_.end());
        for (const std::set<int32_t>* keys : {&heldMods_, &loose_}) {
            state.push_back(-1);
            for (const int32_t key : *keys) state.push_back(key);
        }
    }

    // Whether the presses made from two points on are alike: the same state, and a last stretch of the same kinds
    // (a macro press that is the same as a tick is told by them).
    bool SameState(Anchor& a, Anchor& b) {
        if (a.state != b.state) return false;
        if (a.spans == 0 || b.spans == 0) return a.spans == b.spans;
        for (Anchor* x : {&a, &b}) {
            if (!x->lastKindsKnown) x->lastKinds = KindsOf(x->spans - 1);
            x->lastKindsKnown = true;
        }
        return a.lastKinds == b.lastKinds;
    }

    bool SameEvents(const std::vector<UnifiedEvent>& events, size_t a, size_t b, size_t length) const {
        for (size_t i = 0; i < length; ++i) {
            const UnifiedEvent& x = events[a + i];
            const UnifiedEvent& y = events[b + i];
            if (x.type != y.type || x.vk != y.vk || x.down != y.down) return false;
            // A button's presses depend on its bits, and a left one's on its point and on how soon it follows
            // the one before.
            if (x.type == kEventButton && (x.flags != y.flags || x.x != y.x || x.y != y.y ||
                                           clicks_.Multi(a + i, afterPass_) != clicks_.Multi(b + i, afterPass_))) {
                return false;
            }
        }
        return true;
    }

    // Whether every kind of press made since `from` (the macro's own, its repeats and the races) is made by a tick
    // of the stretches made since then too, or, where none is, every window a press of it can begin a tick of
    // theirs begins as well; presses no scenario reads aside.
    bool TicksStandForEveryKind(const Anchor& from) {
        std::set<int> ticks;
        for (size_t s = from.spans; s < late_.size(); ++s) {
            const std::set<int> kinds = KindsOf(s);
            ticks.insert(kinds.begin(), kinds.end());
        }
        std::vector<bool> tickStarts(WindowStarts().size());
        for (const int kind : ticks) {
            if (kind < 0) continue;
            for (size_t w = 0; w < tickStarts.size(); ++w) tickStarts[w] = tickStarts[w] || kinds_.Starts(kind)[w];
        }
        const auto startsOnlyTicksBegin = [&](int kind) {
            for (size_t w = 0; w < tickStarts.size(); ++w) {
                if (kinds_.Starts(kind)[w] && !tickStarts[w]) return false;
            }
            return true;
        };
        Worked(out_.presses.size() - from.presses);
        size_t s = from.spans;
        for (size_t i = from.presses; i < out_.presses.size(); ++i) {
            while (s < late_.size() && late_[s].end <= i) ++s;
            if (s < late_.size() && late_[s].begin <= i) continue;
            const int kind = SignatureId(out_.presses[i].vk, out_.presses[i].mods);
            if (kind >= 0 && ticks.count(kind) == 0 && !startsOnlyTicksBegin(kind)) return false;
        }
        return true;
    }

    static std::vector<bool> Signature(int32_t key, const HeldMods& mods) { return PressKinds::Signature(key, mods); }

    // The player tracks its keys by code; the modifiers they hold are kept per key the desktop gets, so that
    // letting go of either code of a key lets go of it. Only codes of the key table come here, so the list holds
    // a few hundred codes at the most and a release looks through no more.
    void Hold(int32_t vk, bool down) {
        const int32_t key = ScanKey(vk);
        const auto it = std::find(held_.begin(), held_.end(), vk);
        if (down) {
            if (it == held_.end()) held_.push_back(vk);
            if (IsModifierKey(key)) heldMods_.insert(key);
        } else {
            if (it != held_.end()) held_.erase(it);
            heldMods_.erase(key);
        }
    }

    uint16_t HeldSlots() const {
        uint16_t slots = 0;
        for (int32_t held : heldMods_) slots |= ModSlotBit(held);
        return slots;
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
        // Only a stretch of full rounds from one state stands for the next: not one with mixes of let-go modifiers.
        lastStretchWhole_ = loose_.empty() && (HeldSlots() & letGoSlots_) == 0;
        StretchAt(from);
        if (out_.presses.size() > begin) {
            late_.push_back({begin, out_.presses.size(), to});
        } else {
            lastStretchWhole_ = false;
        }
    }

    void StretchAt(double at) {
        if (out_.unchecked) return;
        // A modifier the spammer presses and lets go of, or lets go of as its run ends, is let go of for the macro
        // too, unless no tick came since the macro pressed it. The ticks come first as they find each mix of such
        // modifiers held or let go, up to the first tick that lets go of one itself; then all of them from a start
        // with all held.
        uint16_t letsGo = 0;
        for (int32_t vk : heldMods_) {
            const uint16_t slot = ModSlotBit(vk);
            if ((letGoSlots_ & slot) == 0) continue;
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
                    if (i == loose.size() || ((heldMask >> i) & 1u)) AddFamily(mods, FamilyBit(held));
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
        // One key at a time, a run may begin at any target: a modifier's tick may come before a tick of a key the
        // macro holds lets go of it, and the held key repeats under the modifier first.
        if (!spammer_.chord && count > 0 && reader_.HoldsAny()) {
            for (int32_t vk : keys_) {
                if (IsModifierKey(vk) && !Ticks(at, std::vector<int32_t>{vk}, leftOut, 1)) return false;
            }
        }
        if (!fullRounds_ || (spammer_.chord && count < ticks_)) return Ticks(at, keys_, leftOut, count);
        const std::vector<int32_t>& keys = WordKeys(mods);
        const int64_t rounds = RoundsFor(keys, reader_.HoldsTyping() && !mods.ctrl && !mods.alt && !mods.win);
        return Ticks(at, keys, leftOut, spammer_.chord ? rounds : rounds * static_cast<int64_t>(keys.size()));
    }

    // The rounds of the targets that hold any three presses of them in any order, and with typing keys a burst
    // and its Enter: the typing keys before the last round's Enter.
    // Where the macro holds a typing key and nothing held stops it typing (`repeatsType`), a modifier's tick
    // makes it type again as the tick lets go: a burst may be made of those repeats too.
    static int64_t RoundsFor(const std::vector<int32_t>& keys, bool repeatsType) {
        const int64_t typing = std::count_if(keys.begin(), keys.end(), [repeatsType](int32_t vk) {
            return VkTypesCharacter(vk) || (repeatsType && IsModifierKey(vk));
        });
        const int64_t burstRounds = typing == 0 ? 0 : 1 + (static_cast<int64_t>(kBurstPresses) + typing - 1) / typing;
        return std::max<int64_t>(kMaxSteps, burstRounds);
    }

    // The targets with the macro's modifiers held now, up to a few of each kind that every scenario takes alike:
    // full rounds of them hold whatever full rounds of all of them do. Kept whole are the modifiers, which change
    // what later presses see and what a held key repeats as (one at a time too: a key held while a tick's
    // modifier goes down and up again is pressed again under it, and again without it). Two keys are of a kind when they answer every step alike
    // in every state the rounds can pass through: the families held now, less any the targets let go of and, in a
    // chord, with any they press. A key that answers no step in any of them is left out. Of each kind, as many are
    // kept as make the fewest ticks: more typing keys a round take fewer rounds for a burst.
    const std::vector<int32_t>& WordKeys(const HeldMods& mods) {
        std::vector<int32_t>& keys = wordKeys_[ContextOf(mods)];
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
            if (IsModifierKey(target)) {
                // In turn a key named twice in a round makes the same tick twice.
                if (!spammer_.chord && std::count(keys_.begin(), keys_.begin() + static_cast<ptrdiff_t>(kinds.size()), target) > 0) {
                    kinds.push_back(kNone);
                    continue;
                }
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
            const int64_t ticks = RoundsFor(kept, false) * static_cast<int64_t>(kept.size());
            if (ticks < fewest) {
                fewest = ticks;
                keys = std::move(kept);
            }
        }
        return keys;
    }

    HeldMods HeldNow() const {
        HeldMods mods;
        for (int32_t held : heldMods_) AddFamily(mods, FamilyBit(held));
        return mods;
    }

    static HeldMods ModsOfContext(uint8_t context) {
        HeldMods m;
        m.ctrl = (context & 1) != 0;
        m.alt = (context & 2) != 0;
        m.shift = (context & 4) != 0;
        m.win = (context & 8) != 0;
        return m;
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
                if (!spammer_.chord && (leftOut & ModSlotBit(vk)) != 0) return;
                block.Send(vk, down, at);
            });
        }
        return true;
    }

    // The modifiers a tick holds between two of its sends, from whichever target it begins at, each once: the
    // families of the keys down, as the desktop holds them. Made once, as they depend on the targets alone.
    std::vector<uint8_t> RaceStates() const {
        std::vector<uint8_t> states;
        const int32_t n = static_cast<int32_t>(keys_.size());
        for (int32_t first = 0; first < (spammer_.chord ? std::min(n, 1) : n); ++first) {
            std::set<int32_t> down;
            int32_t position = first;
            size_t sends = 0;
            KeySpamTickKeys(keys_.data(), n, spammer_.chord, position, [&](int32_t vk, bool isDown) {
                if (isDown) {
                    down.insert(vk);
                } else {
                    down.erase(vk);
                }
                uint8_t families = 0;
                for (int32_t held : down) families |= FamilyBit(held);
                Worked(down.size() + 1);
                if (++sends == perTick_ || families == 0) return;
                if (std::find(states.begin(), states.end(), families) == states.end()) states.push_back(families);
            });
        }
        return states;
    }

    // The spammer's thread runs beside the player's: a press of the macro may land inside a tick, between any two
    // of its sends, and find the modifiers the tick holds then held with the macro's own.
    void Raced(const UnifiedEvent& press) {
        Worked(raceStates_.size() + 1);
        const int32_t key = DesktopVk(press.vk);
        if (key == 0) return;
        // A state the press answers every step in as it does in one already made (or as it lands when no tick
        // races it, made next) adds nothing.
        for (const HeldMods& with : RacedKindsOf(key, PlayedMods()).newKinds) AddRaced(key, press.time, with);
    }

    // A modifier of the macro's going down or up inside a tick changes the set held with the tick's own modifiers
    // held too: every key the macro still holds repeats with that set, and again with the macro's alone as the
    // tick lets go of its own. Still holds, whatever the ticks made so far let go of: the tick it lands in may be
    // the first since the key went down, and a run in turn may begin at its modifier. Repeated in the order pressed.
    void RacedRepeats(const UnifiedEvent& event) {
        if (!IsModifierKey(event.vk)) return;
        std::vector<int32_t> repeating;
        std::set<int> codes;
        for (int32_t vk : held_) {
            const int32_t key = DesktopVk(vk);
            if (key != 0 && !IsModifierKey(key) && codes.insert(VkToEvdev(vk)).second) repeating.push_back(key);
        }
        Worked((raceStates_.size() + 1) * (repeating.size() + 1));
        if (repeating.empty()) return;
        const HeldMods before = PlayedMods();
        const HeldMods after = reader_.HeldAfter(event.vk, event.down);
        std::set<std::pair<size_t, int>> made;  // by the held key and what the repeat answers
        const auto repeat = [&](const HeldMods& mods) {
            for (size_t i = 0; i < repeating.size(); ++i) {
                const int id = SignatureId(repeating[i], mods);
                if (id >= 0 && made.emplace(i, id).second) AddRaced(repeating[i], event.time, mods);
            }
        };
        for (uint8_t families : raceStates_) {
            HeldMods withBefore = before;
            HeldMods withAfter = after;
            for (uint8_t family = kCtrl; family <= kWin; ++family) {
                AddFamily(withBefore, families & (1u << family));
                AddFamily(withAfter, families & (1u << family));
            }
            if (ContextOf(withBefore) == ContextOf(withAfter)) continue;
            repeat(withAfter);
            if (ContextOf(withAfter) != ContextOf(after)) repeat(after);
        }
    }

    // A release of the macro's that lands inside a chord's tick, just after the tick pressed the same modifier, lets
    // go of it for the rest of the tick: the chord's later keys are pressed without it.
    void CutTick(int32_t vk, double at) {
        const uint16_t slot = ModSlotBit(vk);
        if (!spammer_.chord || slot == 0 || (tickSlots_ & slot) == 0 || !Room(perTick_ + keys_.size(), at)) {
            return;
        }
        int32_t position = 0;
        BlockPresses block(*this);
        Worked(keys_.size());
        KeySpamTickKeys(keys_.data(), static_cast<int32_t>(keys_.size()), true, position, [&](int32_t key, bool down) {
            block.Send(key, down, at);
            if (down && ModSlotBit(key) == slot) block.Send(key, false, at);
        });
    }

    // A press seen with these modifiers held too, and gone again: what is held goes on as before.
    void AddRaced(int32_t key, double at, const HeldMods& with) {
        if (Room(1, at)) out_.presses.push_back(PressOf(key, at, at, with));
    }

    // Whether `count` more presses may be made; past the bound, the rest is left out and the file held for it.
    bool Room(size_t count, double at) {
        if (reader_.Over() && !out_.unchecked) {
            out_.unchecked = true;
            out_.uncheckedAtSec = reader_.OverAtSec();
        }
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
    ScanProgress* progress_ = nullptr;  // the caller's, asked as work is done
    // Presses [begin, end) may come any time until `late`: the spammer's ticks of each stretch, ascending.
    struct LateSpan {
        size_t begin;
        size_t end;
        double late;
    };
    std::vector<LateSpan> late_;
    PressKinds kinds_;
    PressReader reader_{maxPresses_, true};  // what the presses made so far hold
    std::vector<int32_t> keys_;                // the keys a tick sends, as the desktop gets them
    uint16_t tickSlots_ = 0;                   // the modifier keys a tick presses and lets go of
    uint16_t runEndSlots_ = 0;                 // the modifier keys a run's end lets go of
    uint16_t letGoSlots_ = 0;                  // the modifier keys the spammer may let go of
    std::vector<uint8_t> raceStates_;          // the modifiers a tick holds between two of its sends
    bool fullRounds_ = true;    // no repeat limit cuts a stretch's rounds short
    bool lastStretchWhole_ = false;  // the last stretch is full rounds from one state
    size_t madeKindsOf_ = 0;         // the number of stretches when madeKinds_ was gathered
    std::set<int> madeKinds_;
    std::map<uint32_t, std::vector<int32_t>> wordKeys_;              // by the modifiers held
    int64_t ticks_ = 0;
    size_t perTick_ = 0;
    bool active_ = false;
    bool running_ = false;
    bool changed_ = true;
    std::vector<int32_t> held_;   // the macro's own keys down, by code, in the order pressed (the desktop repeats
                                  // them so)
    std::set<int32_t> heldMods_;  // the modifier keys among them, as the desktop gets them
    std::set<int32_t> loose_;     // modifiers of heldMods_ that the spammer may have let go of
    ClickReader clicks_;
    bool afterPass_ = false;  // a pass was played before the present one
    std::vector<RacedKinds> racedKinds_;           // by key and mix of families held
    std::deque<Anchor> anchors_;                   // the last points a stretch was about to be made, this pass
    size_t leftOutFrom_ = 0;                       // the first stretch of the kept cycles
    std::vector<std::pair<size_t, size_t>> tied_;  // stretches whose ticks stand for left-out cycles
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
    PlayedKeysBuilder builder(events, spammer, MaxPlayedPresses(events), out, progress);
    for (int pass = 0; pass < passes; ++pass) {
        if (!builder.Pass(events, pass * out.passSec, progress, static_cast<double>(pass) / passes * kBuildShare,
                          static_cast<double>(pass + 1) / passes * kBuildShare)) {
            break;
        }
    }
    builder.Finish();
    return out;
}

namespace {

// The presses of one pass, up to the bound on played presses; `over` says whether more were left out, and from
// when. The player's pass ends with its releases, the desktop repeats held keys, and it is read as any pass after
// the first (its first left click follows the loop's last); a list of what a desktop got has none of these.
std::vector<KeyEv> ReadPresses(const std::vector<UnifiedEvent>& events, bool asPlayed, bool& over,
                               double& overAtSec, ScanProgress* progress = nullptr) {
    std::vector<KeyEv> keys;
    keys.reserve(events.size());
    PressReader reader(MaxPlayedPresses(events), asPlayed);
    const ClickReader clicks(events, progress);
    std::set<int32_t> held;  // as the player tracks them
    double latest = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (progress) progress->Step(i, events.size());
        const UnifiedEvent& e = events[i];
        latest = PlayTimeAfter(latest, e.time);
        for (const int32_t click : clicks.Presses(e, i, asPlayed)) {
            reader.Event(click, true, latest, false, keys);
            reader.Event(click, false, latest, false, keys);
        }
        // A code the key table does not send presses nothing (and never reads as a button's press).
        if (e.type != kEventKey || DesktopVk(e.vk) == 0) continue;
        reader.Event(e.vk, e.down, latest, false, keys);
        if (e.down) {
            held.insert(e.vk);
        } else {
            held.erase(e.vk);
        }
    }
    if (asPlayed) {
        PlayerReleaseKeys(held, [&](int32_t vk, bool down) { reader.Event(vk, down, latest, false, keys); });
    }
    over = reader.Over();
    overAtSec = reader.OverAtSec();
    return keys;
}

}  // namespace

std::vector<KeyEv> BuildKeyPresses(const std::vector<UnifiedEvent>& events, ScanProgress* progress) {
    bool over = false;
    double overAtSec = 0;
    return ReadPresses(events, true, over, overAtSec, progress);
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

bool WinTap(const KeyEv& k) {
    return VkModifier(k.vk) == kKeyModWin && !k.mods.ctrl && !k.mods.alt && !k.mods.shift;
}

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
        // The Windows Run box's keys open a command runner on some Linux desktops too: one finding says it.
        {"run-command", {"system-keys", "run-dialog"}},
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

MacroScanMatch UncheckedKeys(double atSec) {
    return MacroScanMatch{
        "unchecked-keys", "DANGER",
        "Makes the key spammer type more keys than can be checked. They could run commands or delete your work.",
        "Types more than can be checked", atSec};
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
        bool over = false;
        double overAtSec = 0;
        std::vector<KeyEv> pass = ReadPresses(events, true, over, overAtSec, &progress);
        played.unchecked = tooLargeToPlay || over;
        played.uncheckedAtSec = tooLargeToPlay ? loop.firstStartSec : overAtSec;
        found = Findings(KeyView(pass, static_cast<size_t>(loop.passes), loop.passSec), &progress);
        ReleasePresses(pass, progress);
    } else {
        played = KeysAsPlayed(events, spammer, &progress);
        found = Findings(played.presses, &progress);
        ReleasePresses(played.presses, progress);
    }
}

}  // namespace

void MacroScan::ReleasePresses(std::vector<KeyEv>& presses, ScanProgress& progress) {
    static_assert(std::is_trivially_destructible_v<KeyEv>, "the pages are dropped before the list is destroyed");
    constexpr uintptr_t kPieceBytes = uintptr_t{1} << 21;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const uintptr_t page = pageSize > 0 ? static_cast<uintptr_t>(pageSize) : 4096;
    const uintptr_t data = reinterpret_cast<uintptr_t>(presses.data());
    const uintptr_t end = (data + presses.capacity() * sizeof(KeyEv)) / page * page;
    // Whole pages inside the list's own memory only: the allocator's records around it stay as they are.
    for (uintptr_t at = (data + page - 1) / page * page; at < end; at += kPieceBytes) {
        // A hint the kernel may decline: the free below then takes the pages back all at once.
        ::madvise(reinterpret_cast<void*>(at), std::min(kPieceBytes, end - at), MADV_DONTNEED);
        progress.Work(ScanProgress::kProgressWork);
    }
    std::vector<KeyEv>().swap(presses);
}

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
        found["unchecked-keys"] = UncheckedKeys(played.uncheckedAtSec);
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
    bool over = false;
    double overAtSec = 0;
    const std::vector<MacroScan::KeyEv> presses = MacroScan::ReadPresses(events, false, over, overAtSec);
    std::map<std::string, MacroScanMatch> found = Findings(presses);
    if (over) found["unchecked-keys"] = UncheckedKeys(overAtSec);
    return SortedResult(std::move(found));
}
