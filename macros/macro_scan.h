// The safety scan of an imported macro: looks through its key presses, and those its tool events make the key
// spammer type, for risky sequences (running commands, approving prompts, sending private text, deleting work,
// closing or switching windows). A pure function of the events and the key spammer's settings, safe from any
// thread; the scenario tables are built once on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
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

// The scan of the keys as they reach the desktop: the macro's own key events together with the presses the key
// spammer makes from each start event (type 5, key 2, down) of the macro until its stop event or repeat limit.
MacroScanResult ScanMacroEvents(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer);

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

// The key events of the macro in play order with the key spammer's presses and releases put among them at their
// times (each run ticks at its start and every interval after it). Where many ticks fall between two of the
// macro's key or tool events only the first and last kSpamCyclesKept rounds of targets are kept, which is all a
// scenario can use of a run of identical rounds, and at most kMaxSpammerEvents events are made in all. Empty when
// the macro never starts the key spammer or it has nothing to press.
inline constexpr int64_t kSpamCyclesKept = 9;  // a typing burst of 8 and its Enter
inline constexpr size_t kMaxSpammerEvents = size_t{1} << 20;
std::vector<UnifiedEvent> KeyEventsWithSpammer(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer);

}  // namespace MacroScan
