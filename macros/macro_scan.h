// The safety scan of an imported macro: looks through its key presses and mouse buttons, and the keys its tool
// events make the key spammer type, for what they do in a focused window and on the desktop (running commands,
// approving prompts, copying, pasting or screenshotting and sending, selecting and deleting work, closing or
// switching windows, ending, locking, suspending or restarting the session). The desktops' own keys for those come from
// the table of their default bindings (macros/desktop_bindings.h). A pure function of the events and the key
// spammer's settings, safe from any thread; the scenario tables are built once on first use.
#pragma once

#include <algorithm>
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
    bool abandoned = false;  // the progress hook asked to stop: nothing was judged, and nothing may be imported
};

// Which findings hide which: a finding of the key hides the findings of its listed ids.
const std::map<std::string, std::vector<std::string>>& kSuppresses();

// The key events as a desktop got them, read as they come: a key down is a press, and no repeat or release is
// added (a desktop's repeats are key downs of their own in such a list).
MacroScanResult ScanMacroEvents(const std::vector<UnifiedEvent>& events);

// What the key spammer presses while a macro's tool events have it running: the profile's targets and mode, its
// interval and its repeat limit.
struct SpammerKeys {
    std::vector<int32_t> targets;
    bool chord = false;
    double intervalSec = 0.1;  // at any playback speed its ticks may come as close as the macro's events
    int64_t repeatLimit = -1;  // ticks per run as KeySpamRunLimit gives them; -1 for none
};

// The scan of the keys as they reach the desktop at any playback speed and when looped: the macro's own key
// events, passed over again as a loop does, together with whatever the key spammer may press while the macro's
// tool events (type 5, key 2) have it running. A file that makes the spammer press more than the scan can look
// at is held with the finding "unchecked-keys".
// `progress`, when set, is called every few hundred microseconds of scanning with the fraction done (0 to 1,
// never going back), on the scanning thread; when it returns false the scan stops at once and the result is
// `abandoned`, with no findings, and the hook is not called again.
MacroScanResult ScanMacroEvents(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer,
                                const std::function<bool(double)>& progress = {});

namespace MacroScan {

enum ModFamily { kCtrl = 1, kAlt = 2, kShift = 3, kWin = 4 };

// The mouse's presses as the scan reads them: presses of keys no code of the key table sends, each with the
// modifiers held. A left press is a multi click (a double or triple click, which selects a word or a line) where
// the press before it of the left button, the loop's last one for the first, came at the same point and at most
// kDefaultDoubleClickSeconds before it at the file's own times.
inline constexpr int32_t kLeftClick = 1;
inline constexpr int32_t kRightClick = 2;
inline constexpr int32_t kMiddleClick = 4;
inline constexpr int32_t kMultiClick = 5;
// How far apart two presses of the left button may be and still make one double click, in desktop pixels: the
// default of GTK's gtk-double-click-distance and of Qt's mouse double-click distance.
inline constexpr int64_t kDoubleClickDistance = 5;

struct HeldMods {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
};

// A key press as the desktop gets it.
struct KeyEv {
    double at;           // when it plays: the latest time of the events up to it
    double late;         // the latest it may come: a spammer's tick may fall anywhere until the next event
    int32_t vk;          // the key the desktop gets (the key table's first code for it)
    int32_t numLockOff;  // what the key means with Num Lock off, where that differs; else 0
    bool types;          // the key types a character
    HeldMods mods;       // in force just before it
};

using Predicate = std::function<bool(const KeyEv&)>;

// The caller's progress hook, asked by the work the scan has done, never by how many events it has passed: one
// event may cost a press or thousands (a key spammer's chord raced against it), so every costly loop reports its
// work here, and the hook hears from the scan every few hundred microseconds of scanning whatever the file holds.
// A unit of work is about one press made or read. When the hook says stop, the scan unwinds from wherever it is
// by throwing Stop, which ScanMacroEvents catches: no loop needs a way out of its own.
class ScanProgress {
public:
    struct Stop {};
    static constexpr uint64_t kProgressWork = uint64_t{1} << 11;
    explicit ScanProgress(const std::function<bool(double)>& hook) : hook_(hook) {}
    // Item i of n in the phase that spans [from, to) of the whole: one unit of work, and where the scan stands.
    // True; throws Stop once the caller has abandoned the scan.
    bool At(size_t i, size_t n, double from, double to) {
        from_ = from;
        to_ = to;
        Step(i, n);
        return true;
    }
    // Item i of n of the present phase, one unit of work. Where the scan stands is noted only when the hook is
    // asked: this runs for every press a scenario reads.
    void Step(size_t i, size_t n) {
        if (++work_ < kProgressWork) return;
        at_ = i;
        of_ = n;
        Ask();
    }
    // `units` of work done; the hook is asked once enough has added up since it was last asked.
    void Work(uint64_t units) {
        work_ += units;
        if (work_ >= kProgressWork) Ask();
    }
    // Asks the hook now, whatever the work since. Out of line, so that the counting above stays small enough to
    // inline into every read of a press.
    void Ask();
    bool Abandoned() const { return abandoned_; }

private:
    const std::function<bool(double)>& hook_;
    bool abandoned_ = false;
    uint64_t work_ = 0;
    double from_ = 0, to_ = 0, fraction_ = 0;
    size_t at_ = 0, of_ = 0;
};

// Hands the memory of a list of presses back a piece at a time, asking the hook between pieces, and leaves the list
// empty: the kernel takes tens of milliseconds to take back the hundreds of megabytes a large file's presses fill,
// and a cancel would go unheard meanwhile. Throws Stop as the progress does, the rest then going at once.
void ReleasePresses(std::vector<KeyEv>& presses, ScanProgress& progress);

// The presses a scenario reads: a list of presses, or one pass of a loop's presses read again and again, each pass
// `passSec` after the one before, so a looped macro is read without a copy of its presses for every pass. A press
// of a later pass is the same press with its times moved on, exactly as the player's time line puts them.
class KeyView {
public:
    KeyView(const std::vector<KeyEv>& keys) : pass_(&keys) {}  // NOLINT(google-explicit-constructor)
    KeyView(const std::vector<KeyEv>& pass, size_t passes, double passSec)
        : pass_(&pass), passes_(passes), passSec_(passSec) {}
    size_t size() const { return pass_->size() * passes_; }
    KeyEv operator[](size_t i) const {
        const size_t n = pass_->size();
        if (progress_) progress_->Step(i, n * passes_);
        if (i < n) return (*pass_)[i];
        KeyEv k = (*pass_)[i % n];
        const size_t pass = i / n;
        const double offset = static_cast<double>(pass) * passSec_;
        k.at = offset + k.at;
        k.late = offset + k.late;
        return k;
    }
    // The presses of one pass; every pass answers the scenarios' steps alike.
    const std::vector<KeyEv>& Pass() const { return *pass_; }
    size_t Passes() const { return passes_; }
    // The view whose every press read, and every Worked, counts as work for the progress.
    KeyView Watched(ScanProgress* progress) const {
        KeyView v = *this;
        v.progress_ = progress;
        return v;
    }
    // Work done over the presses other than by reading them through the view (a walk of Pass()).
    void Worked(uint64_t units) const {
        if (progress_) progress_->Work(units);
    }

private:
    const std::vector<KeyEv>* pass_;
    size_t passes_ = 1;
    double passSec_ = 0;
    ScanProgress* progress_ = nullptr;
};

struct SeqResult {
    bool hit = false;
    double atSec = 0;
};

struct Scenario {
    std::string id;
    std::string severity;
    std::string title;
    std::string detail;
    std::function<SeqResult(const KeyView&)> match;
};

// The key presses of one pass of the events as the desktop gets them, ending with the releases the player makes,
// with the modifiers held before each, each at the time it plays. Every code is read as the key the key table
// sends (a code it does not send presses nothing), so modifiers are tracked per physical key (16/160, 17/162 and
// 18/164 are one key each; 161, 163, 165, 91 and 92 their own), and a family is held while any of its keys is
// down: letting go of one Ctrl while the other stays down keeps Ctrl held, letting go of 16 after 160 and 16 were
// pressed lets go of Shift, as on the desktop the macro plays on. The desktop repeats a held key with the
// modifiers held at each repeat, and the playback speed stretches any hold past the repeat delay: every key
// other than a modifier that is held when the modifiers held change is pressed again with the new ones.
std::vector<KeyEv> BuildKeyPresses(const std::vector<UnifiedEvent>& events, ScanProgress* progress = nullptr);

// The press is of key vk with exactly these families held.
Predicate Combo(const std::vector<ModFamily>& families, int vk);
bool TypingOnce(const KeyEv& k);
bool WinTap(const KeyEv& k);
Predicate AnyOf(std::vector<Predicate> predicates);

// Ordered steps with gaps; the earliest start that completes. A window bounds the presses after the start by
// time (a press exactly windowSec later still counts).
SeqResult MatchSequence(const KeyView& keys, const std::vector<Predicate>& steps, bool useWindow, double windowSec);
// count presses of the predicate within windowSec; the first window found, at its first press.
SeqResult MatchRepeat(const KeyView& keys, const Predicate& predicate, size_t count, double windowSec);

const std::vector<Scenario>& Scenarios();

// A typing burst: so many typing presses within kBurstSec, then a plain Enter within kSendSec of the first.
inline constexpr size_t kBurstPresses = 8;
inline constexpr double kBurstSec = 5;
inline constexpr double kSendSec = 10;

// The most steps of any sequence scenario.
inline constexpr int kMaxSteps = 3;

// The key events of the macro as the player plays them over enough passes of a loop (kMaxSteps, more for a
// short macro where a typing burst may take a press from each of kSpamCyclesKept passes, one more when it starts
// the key spammer), each pass ending with the releases the player makes, and the spammer's ticks wherever they
// may fall, made by the engine's own tick: full rounds of its targets (those the scenarios tell apart, enough for
// any three presses and for a burst and its Enter), or fewer when its repeat limit allows fewer, in each stretch
// between two of the macro's events while it may run, at the stretch's start and able to come until its end
// (`late`). Where the spammer may have let go of a modifier the macro holds (by a tick or by a run's end), presses
// and ticks are repeated with each mix of such modifiers held, put back as they were (no press). Where the events
// come back to the same state again and again with the same events ahead (a key tapped over and over while the
// spammer runs), kSpamCyclesKept such cycles are played and the rest left out, the kept ticks able to come until
// the last of them. Only the presses are kept, as they are read: at most MaxPlayedPresses; past that the rest is
// left out and `unchecked` says so, with the time the first left-out stretch begins.
// The most presses any match takes, a typing burst and its Enter: so many passes, or cycles, hold every match.
inline constexpr int64_t kSpamCyclesKept = kBurstPresses + 1;
// The most played presses the scan keeps for a file: the memory the scan may take for itself, over a press's size.
size_t MaxPlayedPresses(const std::vector<UnifiedEvent>& events);
struct PlayedKeys {
    std::vector<KeyEv> presses;  // each at the time it plays, with the modifiers held then
    bool unchecked = false;
    double uncheckedAtSec = 0;
    double passSec = 0;  // each pass's times follow the one before by this much
};
PlayedKeys KeysAsPlayed(const std::vector<UnifiedEvent>& events, const SpammerKeys& spammer,
                        ScanProgress* progress = nullptr);

}  // namespace MacroScan
