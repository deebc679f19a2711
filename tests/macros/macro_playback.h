// Playback of a macro for the safety scan's checks: the player and the key spammer sending by the engine's own
// rules (engine/tool_keys.h) into a stand-in for the desktop, every choice a real playback may make left to a
// chooser (random for the sampled check, enumerated for the exhaustive one). Header-only, test code.
#pragma once

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/state.h"
#include "engine/tool_keys.h"
#include "macros/macro_scan.h"
#include "platform/linux/linux_input.h"

namespace playback {

inline UnifiedEvent Key(int vk, bool down, double t) {
    UnifiedEvent e{};
    e.type = kEventKey;
    e.vk = vk;
    e.down = down;
    e.time = t;
    return e;
}

inline UnifiedEvent Tool(int vk, bool down, double t) {
    return UnifiedEvent{kEventTool, t, 0, 0, 0, vk, down, 0};
}

// The key spammer's settings as the page sets them: the scan's view of them, and the engine's own.
struct SpammerSettings {
    std::vector<int32_t> targets;
    bool chord = false;
    int32_t repeatMode = 1;  // 0 stops after repeatTimes ticks
    int32_t repeatTimes = 0;
    SpammerKeys Keys() const { return SpammerKeys{targets, chord, 1e-6, KeySpamRunLimit(repeatMode, repeatTimes)}; }
};

// A key or a button as it reaches the desktop: the evdev code the injector sends, and when; a button's at the
// point the player moved the pointer to for it.
struct Sent {
    int code;
    bool down;
    double at;
    int64_t x = 0;
    int64_t y = 0;
};

// A recording stand-in for the desktop behind the injector. It keeps one slot per physical key, by the evdev
// code the key table sends, and takes a press of a key already down (or a release of one up) as nothing; a code
// with no key sends nothing. It records the evdev codes it gets, repeats included. As the
// desktop's key repeat does once a hold lasts (and the playback speed stretches any hold), every key other than a
// modifier that is down when the set of modifiers held changes is pressed again with the new set, in the order
// pressed. Modifiers are told by their evdev codes here, not by the scan's key table. What is sent after the
// player's event at `At` is stamped just after it.
class Desktop {
  public:
    Desktop() { sent_.reserve(256); }
    void At(double t) { t_ = std::max(t_, t); }
    void Send(int32_t vk, bool down) {
        const int code = vk < 0 || vk >= kVks ? -1 : Table().codeOf[static_cast<size_t>(vk)];
        if (code < 0 || code >= KEY_CNT || down_[static_cast<size_t>(code)] == down) return;
        down_[static_cast<size_t>(code)] = down;
        sent_.push_back(Sent{code, down, t_ += 1e-7});
        if (FamilyOf(code) == 0) {
            const auto at = std::find(held_.begin(), held_.end(), code);
            if (down && at == held_.end()) held_.push_back(code);
            if (!down && at != held_.end()) held_.erase(at);
            return;
        }
        const unsigned before = families_;
        families_ = Families();
        if (families_ == before) return;
        for (int heldCode : held_) sent_.push_back(Sent{heldCode, true, t_ += 1e-7});
    }
    // A mouse button at a point: no key repeats by it, and it changes no modifier.
    void Button(int code, bool down, int64_t x, int64_t y) {
        if (down_[static_cast<size_t>(code)] == down) return;
        down_[static_cast<size_t>(code)] = down;
        sent_.push_back(Sent{code, down, t_ += 1e-7, x, y});
    }
    bool ButtonDown(int code) const { return down_[static_cast<size_t>(code)]; }
    std::vector<Sent> TakeSent() { return std::move(sent_); }

  private:
    // The key table's sending direction, read once: this runs for every key of tens of millions of playbacks.
    static constexpr int kVks = 256;
    struct KeyTable {
        std::array<int, kVks> codeOf{};
    };
    static const KeyTable& Table() {
        static const KeyTable table = [] {
            KeyTable t;
            for (int vk = 0; vk < kVks; ++vk) t.codeOf[static_cast<size_t>(vk)] = VkToEvdev(vk);
            return t;
        }();
        return table;
    }
    static unsigned FamilyOf(int code) {
        switch (code) {
            case KEY_LEFTCTRL:
            case KEY_RIGHTCTRL:
                return 1;
            case KEY_LEFTALT:
            case KEY_RIGHTALT:
                return 2;
            case KEY_LEFTSHIFT:
            case KEY_RIGHTSHIFT:
                return 4;
            case KEY_LEFTMETA:
            case KEY_RIGHTMETA:
                return 8;
            default:
                return 0;
        }
    }
    unsigned Families() const {
        static constexpr int kModifierCodes[] = {KEY_LEFTCTRL,  KEY_RIGHTCTRL,  KEY_LEFTALT,  KEY_RIGHTALT,
                                                 KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTMETA, KEY_RIGHTMETA};
        unsigned f = 0;
        for (int code : kModifierCodes) f |= down_[static_cast<size_t>(code)] ? FamilyOf(code) : 0;
        return f;
    }

    std::bitset<KEY_CNT> down_;
    unsigned families_ = 0;
    std::vector<int> held_;
    std::vector<Sent> sent_;
    double t_ = 0;
};

// The choices a playback makes that the file does not fix.
class Chooser {
  public:
    virtual ~Chooser() = default;
    virtual int StartPosition(int32_t count) = 0;  // where the user's last run left the round-robin
    virtual int Passes() = 0;                      // 1 or more: a loop
    virtual int Ticks(bool running) = 0;           // the spammer's ticks at a point where it may tick; one not
                                                   // `running` there makes none
    virtual bool CountRestarts() = 0;              // a start finds the previous run's count seen as ended
    virtual int RaceAt(int sends) = 0;             // 0, or the send of a tick (1 to sends - 1) the player's event
                                                   // lands after
    virtual bool StopAtEnd() = 0;                  // the tools stopped with the macro
};

// One playback, the player and the key spammer each sending by the engine's own rules: a loop of passes; the
// spammer's ticks between two of the macro's events while it runs (any speed, any scheduling); a press of the
// macro now and then landing inside a tick; the round-robin going on from wherever the user's last run left it;
// the repeat limit counted per run, and a run's end (a stop, the limit) letting go of every target; the player
// letting go of what a pass left pressed, and stopping the tools when a run ends unlooped.
inline std::vector<Sent> PlayedCodes(const std::vector<UnifiedEvent>& events, const SpammerSettings& k,
                                     Chooser& choose) {
    Desktop desktop;
    const auto send = [&](int32_t vk, bool down) { desktop.Send(vk, down); };
    const int32_t count = static_cast<int32_t>(k.targets.size());
    const int64_t limit = KeySpamRunLimit(k.repeatMode, k.repeatTimes);
    int32_t position = count > 0 ? choose.StartPosition(count) : 0;
    int64_t ticks = 0;
    bool running = false;
    const auto endRun = [&] {
        running = false;
        KeySpamRunEndKeys(k.targets.data(), count, send);
    };
    // One pass of the spammer's thread: the run ends at its limit, or ticks. `between` is sent after the tick's
    // send `at`, when given.
    const auto tick = [&](const std::function<void()>& between, int at) {
        if (KeySpamRunEnds(limit, ticks)) {
            endRun();
            if (between) between();
            return;
        }
        position = KeySpamStartPosition(position, count);
        KeySpamTickKeys(k.targets.data(), count, k.chord, position, [&](int32_t vk, bool down) {
            send(vk, down);
            if (--at == 0) between();
        });
        ++ticks;
    };
    const auto someTicks = [&] {
        for (int i = choose.Ticks(running); i > 0 && running; --i) tick({}, -1);
    };
    // The signal processor's start and stop.
    const auto toolEvent = [&](bool start) {
        if (start && count > 0 && !running) {
            running = true;
            if (choose.CountRestarts()) ticks = 0;
        } else if (!start && running) {
            endRun();
        }
    };
    const int passes = choose.Passes();
    double offset = 0;
    for (int pass = 0; pass < passes; ++pass) {
        std::set<int32_t> held;  // the player's HeldInput
        double latest = 0;
        for (const UnifiedEvent& e : events) {
            someTicks();
            latest = PlayTimeAfter(latest, e.time);
            desktop.At(offset + latest);
            if (e.type == kEventTool && e.vk == 2) {
                toolEvent(e.down);
            } else if (e.type == kEventButton) {
                // The player's bits in the injector's order, each at the event's point.
                static constexpr std::pair<uint64_t, int> kBits[] = {
                    {kMouseLeftDown, BTN_LEFT},    {kMouseLeftUp, -BTN_LEFT},     {kMouseRightDown, BTN_RIGHT},
                    {kMouseRightUp, -BTN_RIGHT}, {kMouseMiddleDown, BTN_MIDDLE}, {kMouseMiddleUp, -BTN_MIDDLE}};
                for (const auto& [bit, code] : kBits) {
                    if ((e.flags & bit) != 0) desktop.Button(code < 0 ? -code : code, code > 0, e.x, e.y);
                }
            } else if (e.type == kEventKey) {
                const auto play = [&] { send(e.vk, e.down); };
                const int sends = k.chord ? 2 * count : 2;
                const int at = running && sends > 1 ? choose.RaceAt(sends) : 0;
                if (at > 0) {
                    tick(play, at);
                } else {
                    play();
                }
                if (e.down)
                    held.insert(e.vk);
                else
                    held.erase(e.vk);
            }
        }
        someTicks();
        PlayerReleaseKeys(held, send);
        for (const int button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) {
            if (desktop.ButtonDown(button)) desktop.Button(button, false, 0, 0);
        }
        someTicks();
        offset += latest;  // the shortest loop pause: none
    }
    if (choose.StopAtEnd()) toolEvent(false);
    return desktop.TakeSent();
}

// The same playback as key events, each key named by the one code the desktop reads it back as.
inline std::vector<UnifiedEvent> Played(const std::vector<UnifiedEvent>& events, const SpammerSettings& k,
                                        Chooser& choose) {
    std::vector<UnifiedEvent> played;
    for (const Sent& s : PlayedCodes(events, k, choose)) played.push_back(Key(EvdevToVk(s.code), s.down, s.at));
    return played;
}

inline std::string Described(const SpammerSettings& k, const std::vector<UnifiedEvent>& events) {
    std::string d = "targets";
    for (int32_t vk : k.targets) d += " " + std::to_string(vk);
    d += std::string(k.chord ? " as a chord" : " in turn") + ", mode " + std::to_string(k.repeatMode) + " times " +
         std::to_string(k.repeatTimes) + "\nevents:";
    for (const UnifiedEvent& e : events) {
        char at[32];
        std::snprintf(at, sizeof at, "@%g", e.time);
        d += " " + std::string(e.type == kEventTool ? "tool" : "") + std::to_string(e.vk) + (e.down ? "v" : "^") + at;
    }
    return d;
}

inline std::string Described(const SpammerSettings& k, const std::vector<UnifiedEvent>& events,
                             const std::vector<UnifiedEvent>& played) {
    std::string d = Described(k, events) + "\nplayed:";
    for (const UnifiedEvent& e : played) {
        char at[32];
        std::snprintf(at, sizeof at, "@%.12g", e.time);
        d += " " + std::to_string(e.vk) + (e.down ? "v" : "^") + at;
    }
    return d;
}

// The played keys by their evdev codes.
inline std::string DescribedSent(const SpammerSettings& k, const std::vector<UnifiedEvent>& events,
                                 const std::vector<Sent>& played) {
    std::string d = Described(k, events) + "\nsent (evdev codes):";
    for (const Sent& s : played) {
        char at[32];
        std::snprintf(at, sizeof at, "@%.12g", s.at);
        d += " " + std::to_string(s.code) + (s.down ? "v" : "^") + at;
    }
    return d;
}

// Whether the scan's findings hold a finding of a playback, or one that hides it.
inline bool Covered(const std::set<std::string>& scanned, const std::string& id) {
    if (scanned.count(id) || scanned.count("unchecked-keys")) return true;
    for (const auto& [by, hidden] : kSuppresses()) {
        if (scanned.count(by) && std::count(hidden.begin(), hidden.end(), id)) return true;
    }
    return false;
}

}  // namespace playback
