// The safety scan of an imported macro: looks through its key presses, and those its tool events make the key
// spammer type, for risky sequences (running commands, approving prompts, sending private text, deleting work,
// closing or switching windows). A pure function of the events and the key spammer's settings, safe from any
// thread; the scenario tables are built once on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/state.h"

struct MacroScanMatch {
    std::string id;
    std::string severity;  // "DANGER" or "CAUTION"
    std::string message;   // the scenario's detail text
    std::string title;
    double atSec = 0;      // time of the key press where the match begins
};

struct MacroScanResult {
    std::string level = "none";  // "none", "caution" or "danger"
    std::vector<MacroScanMatch> matches;  // danger first, then by time, then by id
    bool abandoned = false;  // the progress hook stopped the scan: the rest says nothing about the macro
};

// Which findings hide which: a finding of the key hides the findings of its listed ids.
const std::map<std::string, std::vector<std::string>>& kSuppresses();

MacroScanResult ScanMacroEvents(const std::vector<UnifiedEvent>& events);

// What the key spammer presses while a macro's tool events have it running: the profile's targets and mode, its
// interval and its repeat limit.
struct SpammerKeys {
    std::vector<int32_t> targets;
    bool chord = false;
    double intervalSec = 0.1;
    int64_t repeatLimit = -1;  // presses (or chords) per run; -1 for none
};

// The scan of the keys as they reach the desktop at any playback speed and when looped: the macro's own key
// events, passed over again as a loop does, together with whatever the key spammer may press while the macro's
// tool events (type 5, key 2) have it running. A file that makes the spammer press more than the scan can look
// at is held with the finding "unchecked-keys". A given progress is called every few thousand events with the
// fraction done; when it returns false the scan stops and its result is only `abandoned`.
MacroScanResult ScanMacroEvents(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer,
                                const std::function<bool(double)>& progress = nullptr);

namespace MacroScan {

enum ModFamily { kCtrl = 1, kAlt = 2, kShift = 3, kWin = 4 };

struct HeldMods {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
};

struct KeyEv {
    const UnifiedEvent* ev;  // a key event with its down flag set
    HeldMods mods;           // in force just before it
};

using Predicate = std::function<bool(const UnifiedEvent&, const HeldMods&)>;

struct SeqResult {
    bool hit = false;
    double atSec = 0;
};

struct Scenario {
    std::string id;
    std::string severity;
    std::string title;
    std::string detail;
    std::function<SeqResult(const std::vector<KeyEv>&)> match;
};

// The key presses of the events with the modifiers held before each. Modifiers are tracked per physical key
// as the player presses them (16/160, 17/162 and 18/164 are one key each; 161, 163, 165, 91 and 92 their own),
// and a family is held while any of its keys is down: letting go of one Ctrl while the other stays down keeps
// Ctrl held, as it does on the desktop the macro plays on.
std::vector<KeyEv> BuildKeyPresses(const std::vector<UnifiedEvent>& events);
// The same where the key downs at `restores` (ascending indices) only put a held key back, and the presses at
// `raced` (ascending indices) find the given modifier families (bits 1 << ModFamily) held as well, for that press
// alone.
std::vector<KeyEv> KeyPressesOf(const std::vector<UnifiedEvent>& events, const std::vector<size_t>& restores,
                                const std::vector<std::pair<size_t, uint8_t>>& raced);

// The press is of key vk with exactly these families held.
Predicate Combo(std::vector<ModFamily> families, int vk);
bool TypingOnce(const UnifiedEvent& e, const HeldMods& m);
bool WinTap(const UnifiedEvent& e, const HeldMods& m);
Predicate AnyOf(std::vector<Predicate> predicates);

inline constexpr int kMaxStarts = 500;

// Ordered steps with gaps; the earliest start among the first maxStarts that completes. A window bounds the
// presses after the start by time (a press exactly windowSec later still counts).
SeqResult MatchSequence(const std::vector<KeyEv>& keys, const std::vector<Predicate>& steps, bool useWindow,
                        double windowSec, int maxStarts);
// count presses of the predicate within windowSec; the first window found, at its first press.
SeqResult MatchRepeat(const std::vector<KeyEv>& keys, const Predicate& predicate, size_t count, double windowSec);

const std::vector<Scenario>& Scenarios();

// The most steps of any sequence scenario.
inline constexpr int kMaxSteps = 3;

// The key events of the macro over kMaxSteps passes (one more when it starts the key spammer), each pass ending
// with the releases the player makes, and the spammer's ticks wherever they may fall: kSpamCyclesKept rounds of
// its targets (three when none is a typing key), or fewer when its repeat limit allows fewer, in each stretch
// between two of the macro's events while it may run, timed from the event before. Where the spammer may have
// let go of a modifier the macro holds, presses and ticks are repeated with each mix of such modifiers held,
// put back by key downs listed in `restores`. At most kMaxSpammerEvents are made; past that the rest is left out
// and `unchecked` says so, with the time the first left-out stretch begins.
inline constexpr int64_t kSpamCyclesKept = 9;  // a typing burst of 8 and its Enter
inline constexpr size_t kMaxSpammerEvents = size_t{1} << 20;
struct PlayedKeys {
    std::vector<UnifiedEvent> events;
    std::vector<size_t> restores;  // ascending indices of key downs that put back a held key: no presses
    std::vector<std::pair<size_t, uint8_t>> raced;  // presses that land inside a tick, with its modifiers held
    bool unchecked = false;
    double uncheckedAtSec = 0;
    double passSec = 0;  // each pass's times follow the one before by this much
    bool abandoned = false;
};
// A given progress hears the fraction of the passes made; when it returns false the list is left unfinished
// and `abandoned` set.
PlayedKeys KeysAsPlayed(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer,
                        const std::function<bool(double)>& progress = nullptr);

}  // namespace MacroScan
