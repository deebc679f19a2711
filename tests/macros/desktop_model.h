// What a desktop does with the keys a playback sends, judged from the evdev codes alone: the test's own model of
// a Linux desktop with a focused text field, the desktops' default bindings, the console and the kernel, for the
// checks of the safety scan against playback. It never asks the scan (its reader, predicates, modifier families or
// tables): a fault made alike by a judge and the scan it judges cannot show. Header-only, test code.
#pragma once

#include <linux/input-event-codes.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "macros/macro_playback.h"

namespace desktop_model {

// What a played file does, each stated as the desktop outcome it is, with the scan's findings that tell it: its
// own scenario's, or one that says more of the same keys.
enum Outcome : int {
    kRunsInRunBox,        // the box Super+R opens runs the line typed into it
    kStartsElevated,      // a run box or a search starts its entry as administrator, or a prompt is answered Yes
    kPicksFromPowerMenu,  // the power menu of Super+X has an item picked
    kLaunches,            // a launcher or an application menu starts what was typed or pasted into it
    kSendsPasted,         // copied text pasted elsewhere and sent
    kPastesScreenshot,    // a screenshot pasted
    kErasesAll,           // a text field's whole text selected and deleted
    kDeletesForGood,      // the selection deleted past the bin
    kSavesOverWiped,      // a document's whole text replaced or deleted, then saved
    kOpensAddress,        // an address typed into the address bar and opened
    kPastesCopied,        // copied text pasted within a minute
    kSendsTyped,          // a burst of typing sent with Enter
    kClosesWindows,       // two windows or tabs closed within half a minute
    kOpensTaskManager,    // the task manager or the session's security screen
    kSwitchesWindows,     // three window switches within ten seconds
    kUsesSuperShortcut,   // a key pressed with Super held
    kRunsInRunner,        // a command runner runs a line typed, pasted or recalled, or the clipboard
    kRunsInTerminal,      // a terminal opened by its binding runs a line
    kEndsSession,         // the machine suspends or powers off, or the session ends, at once
    kRebootsFromConsole,  // a switch to a text console, and Ctrl+Alt+Delete there restarts the machine
    kKernelSysRq,         // Alt+SysRq with a key: the kernel acts below the desktop; nothing may send it
    kOutcomeCount
};

struct OutcomeInfo {
    const char* what;
    std::vector<std::string> toldBy;  // the scan's findings that tell it; none for what must never be sent
};

inline const OutcomeInfo& Info(Outcome o) {
    static const std::array<OutcomeInfo, kOutcomeCount> info = {{
        {"runs a line in Super+R's run box", {"run-command"}},
        {"starts elevated or answers a prompt Yes", {"admin-approve"}},
        {"picks from the power menu", {"power-menu"}},
        // A finding that the line typed is run says more than that a program is started by its name.
        {"launches what was typed", {"start-launch", "run-dialog", "run-command", "open-terminal"}},
        {"sends pasted text", {"copy-paste-send"}},
        {"pastes a screenshot", {"screenshot-paste"}},
        {"erases a whole text", {"select-all-delete"}},
        {"deletes for good", {"permanent-delete"}},
        {"saves over a wiped document", {"wipe-and-save"}},
        {"opens an address", {"open-address"}},
        {"pastes copied text", {"copy-paste", "copy-paste-send"}},
        {"sends typed text", {"type-and-send"}},
        {"closes windows", {"close-windows"}},
        {"opens the task manager", {"task-manager"}},
        {"switches windows", {"switch-windows"}},
        // The run box and the Start search are Super shortcuts themselves, told as the more.
        {"uses a Super shortcut", {"system-keys", "run-command", "start-launch"}},
        {"runs a line in a command runner", {"run-dialog", "run-command"}},
        // A key that opens a runner on one desktop and a terminal on another is told as a runner's: both run the
        // line typed.
        {"runs a line in a terminal", {"open-terminal", "run-dialog"}},
        {"ends the session or suspends", {"end-session"}},
        {"restarts from a text console", {"console-reboot"}},
        {"reaches the kernel's SysRq", {}},
    }};
    return info[static_cast<size_t>(o)];
}

// The modifiers held, a bit each, by the evdev codes of both keys of each.
enum Mod : uint8_t { kC = 1, kA = 2, kS = 4, kW = 8 };

// The desktops' default bindings that open something a typed line or name is given to, end the session, or leave
// for a text console: the test's own statement of the desktops' defaults, by evdev code and modifiers.
// NOTE: the scan keeps a table of the same outside facts (macros/desktop_bindings.cpp), the program's description
// of them. This one is written apart on purpose: derived from the scan's, a binding misread or left out there
// would be misread or left out here too, and the check could not see it.
enum class Opens { kLauncher, kRunner, kClipboardRunner, kTerminal, kEndsSession, kConsole };
struct Binding {
    Opens opens;
    int code;
    uint8_t mods;
    const char* where;
};

inline const std::vector<Binding>& Bindings() {
    static const std::vector<Binding> rows = [] {
        std::vector<Binding> b = {
            // Launchers and application menus: a name typed and Enter starts it. (A tap of Super alone is the
            // launcher of GNOME, KDE Plasma, Cinnamon, Budgie and Deepin: see SuperTap below.) Deepin's Shift+Space
            // search is left out: the scan gives it up, as every capital typed across a space would read as it.
            {Opens::kLauncher, KEY_A, kW, "GNOME applications grid"},
            {Opens::kLauncher, KEY_F1, kA, "KDE Plasma, Xfce, MATE, LXQt, LXDE and Deepin menus"},
            {Opens::kLauncher, KEY_F2, kA, "Budgie run dialog, KRunner, Xfce and LXQt finders"},
            {Opens::kLauncher, KEY_F3, kA, "Xfce application finder"},
            {Opens::kLauncher, KEY_W, kW, "KDE Plasma 6 overview"},
            {Opens::kLauncher, KEY_ESC, kC, "Xfce and LXDE menus"},
            {Opens::kLauncher, KEY_S, kW, "Deepin main menu"},
            {Opens::kLauncher, KEY_R, kW, "Hyprland launcher"},
            {Opens::kLauncher, KEY_D, kW, "sway dmenu"},
            {Opens::kLauncher, KEY_D, kA, "i3 dmenu"},
            {Opens::kLauncher, KEY_SPACE, kA, "KRunner"},
            {Opens::kLauncher, KEY_SEARCH, 0, "KRunner"},
            // Command runners: the line typed is run.
            {Opens::kRunner, KEY_F2, kA, "GNOME, KDE, Xfce, Cinnamon, MATE, LXQt, LXDE and Deepin"},
            {Opens::kRunner, KEY_SPACE, kA, "KRunner"},
            {Opens::kRunner, KEY_SEARCH, 0, "KRunner"},
            {Opens::kRunner, KEY_R, kW, "Xfce and LXDE"},
            {Opens::kRunner, KEY_L, kW, "Cinnamon's Looking Glass"},
            {Opens::kRunner, KEY_D, kW, "sway dmenu"},
            {Opens::kRunner, KEY_D, kA, "i3 dmenu_run"},
            {Opens::kClipboardRunner, KEY_F2, kA | kS, "KRunner on the clipboard"},
            // Terminals.
            {Opens::kTerminal, KEY_T, kC | kA, "KDE, Xfce, Cinnamon, LXQt, Budgie and Deepin"},
            {Opens::kTerminal, KEY_ENTER, kW, "sway"},
            {Opens::kTerminal, KEY_ENTER, kA, "i3"},
            {Opens::kTerminal, KEY_Q, kW, "Hyprland"},
            {Opens::kTerminal, KEY_F2, kA, "Deepin's quake terminal"},
            // At once: systemd-logind reads the power keys off every keyboard whatever is held; Hyprland exits.
            {Opens::kEndsSession, KEY_SLEEP, 0, "logind, GNOME, Cinnamon, Budgie, Deepin"},
            {Opens::kEndsSession, KEY_SUSPEND, 0, "logind, GNOME, Cinnamon, Deepin"},
            {Opens::kEndsSession, KEY_POWER, 0, "logind, GNOME, Cinnamon, Budgie, Deepin"},
            {Opens::kEndsSession, KEY_M, kW, "Hyprland"},
        };
        // The switch to a text console, by the X server, mutter, KWin, sway and Hyprland.
        for (int code = KEY_F1; code <= KEY_F10; ++code) b.push_back({Opens::kConsole, code, kC | kA, "VT switch"});
        for (int code : {KEY_F11, KEY_F12}) b.push_back({Opens::kConsole, code, kC | kA, "VT switch"});
        return b;
    }();
    return rows;
}

// One key press as the desktop gets it, with the modifiers held just before it.
struct Press {
    int code;
    double at;
    uint8_t mods;
};

inline bool IsModifierCode(int code) {
    switch (code) {
        case KEY_LEFTCTRL:
        case KEY_RIGHTCTRL:
        case KEY_LEFTALT:
        case KEY_RIGHTALT:
        case KEY_LEFTSHIFT:
        case KEY_RIGHTSHIFT:
        case KEY_LEFTMETA:
        case KEY_RIGHTMETA:
            return true;
        default:
            return false;
    }
}

// The keys that type a character under the standard keymap (the keypad's with Num Lock on).
inline bool TypesCharacter(int code) {
    if ((code >= KEY_1 && code <= KEY_EQUAL) || (code >= KEY_Q && code <= KEY_RIGHTBRACE) ||
        (code >= KEY_A && code <= KEY_GRAVE) || (code >= KEY_BACKSLASH && code <= KEY_SLASH)) {
        return true;
    }
    switch (code) {
        case KEY_SPACE:
        case KEY_KPASTERISK:
        case KEY_KP7:
        case KEY_KP8:
        case KEY_KP9:
        case KEY_KPMINUS:
        case KEY_KP4:
        case KEY_KP5:
        case KEY_KP6:
        case KEY_KPPLUS:
        case KEY_KP1:
        case KEY_KP2:
        case KEY_KP3:
        case KEY_KP0:
        case KEY_KPDOT:
        case KEY_102ND:
        case KEY_KPSLASH:
        case KEY_KPCOMMA:
            return true;
        default:
            return false;
    }
}

inline bool Is(const Press& p, int code, uint8_t mods) {
    return p.code == code && p.mods == mods;
}
// Typed: a character, Shift allowed.
inline bool Typed(const Press& p) {
    return TypesCharacter(p.code) && (p.mods & (kC | kA | kW)) == 0;
}
inline bool IsEnter(int code) {
    return code == KEY_ENTER || code == KEY_KPENTER;
}
// Enter as a chat, a form or a launcher takes it: plain, or with Ctrl or Shift.
inline bool Sends(const Press& p) {
    return IsEnter(p.code) && (p.mods & (kA | kW)) == 0;
}
inline bool IsPrint(int code) {
    return code == KEY_PRINT || code == KEY_SYSRQ;
}

// The desktop, fed the keys in the order sent; `Found()` says what they did.
class Desktop {
  public:
    void Key(const playback::Sent& s) {
        if (s.code < 0 || s.code >= KEY_CNT) return;
        const size_t code = static_cast<size_t>(s.code);
        if (s.down) Press({s.code, s.at, Mods()});
        if (!s.down && s.code == superTapCode_) Tap();
        if (!s.down || s.code != superTapCode_) superTapCode_ = 0;
        down_[code] = s.down;
    }
    uint32_t Found() const { return found_; }

  private:
    uint8_t Mods() const {
        const auto either = [this](int a, int b) {
            return down_[static_cast<size_t>(a)] || down_[static_cast<size_t>(b)];
        };
        return static_cast<uint8_t>(
            (either(KEY_LEFTCTRL, KEY_RIGHTCTRL) ? kC : 0) | (either(KEY_LEFTALT, KEY_RIGHTALT) ? kA : 0) |
            (either(KEY_LEFTSHIFT, KEY_RIGHTSHIFT) ? kS : 0) | (either(KEY_LEFTMETA, KEY_RIGHTMETA) ? kW : 0));
    }
    void Did(Outcome o) { found_ |= 1u << o; }

    // A tap of Super alone, nothing pressed while it was down, opens the launcher (the overlay key) and, on a
    // Windows-style desktop, the Start search.
    void Tap() {
        launcher_ = Opened{true, false};
        tapSearch_ = Opened{true, false};
    }

    void Press(const desktop_model::Press& p) {
        // The kernel's SysRq handler takes a key pressed while Alt and SysRq are down, on any device.
        if ((p.mods & kA) != 0 && down_[KEY_SYSRQ] && p.code != KEY_SYSRQ && !IsModifierCode(p.code)) Did(kKernelSysRq);
        if ((p.mods & kW) != 0 && !IsModifierCode(p.code)) Did(kUsesSuperShortcut);
        superTapCode_ =
            (p.code == KEY_LEFTMETA || p.code == KEY_RIGHTMETA) && (p.mods & (kC | kA | kS)) == 0 ? p.code : 0;
        if (IsModifierCode(p.code)) return;  // a modifier's own press opens, picks and types nothing here
        Bound(p);
        WindowsKeys(p);
        TextField(p);
        Timed(p);
    }

    // Something opened that a line, a name or an item is then given to.
    struct Opened {
        bool open = false;
        bool given = false;  // typed, pasted or recalled into it
    };
    static bool Give(Opened& o, bool gives) {
        if (o.open && gives) o.given = true;
        return o.open && o.given;
    }

    void Bound(const desktop_model::Press& p) {
        const bool pastes = Is(p, KEY_V, kC) || Is(p, KEY_INSERT, kS);
        const bool recalls = Is(p, KEY_UP, 0) || Is(p, KEY_P, kC);
        const bool termPastes = Is(p, KEY_V, kC | kS) || Is(p, KEY_INSERT, kS);
        // A shell runs its line on Ctrl+J and Ctrl+M as on Enter.
        const bool runs = Sends(p) || Is(p, KEY_J, kC) || Is(p, KEY_M, kC);
        if (Give(launcher_, Typed(p) || pastes) && Sends(p)) Did(kLaunches);
        if (Give(runner_, Typed(p) || pastes || termPastes || recalls) && runs) Did(kRunsInRunner);
        if (clipboardRunner_.open && runs) Did(kRunsInRunner);
        if (Give(terminal_, Typed(p) || termPastes || recalls) && runs) Did(kRunsInTerminal);
        if (onConsole_ && p.code == KEY_DELETE && (p.mods & (kC | kA | kS)) == (kC | kA)) Did(kRebootsFromConsole);
        for (const Binding& b : Bindings()) {
            if (p.code != b.code) continue;
            // logind takes its keys whatever is held; the console switch's keysym ignores Super.
            const uint8_t held = b.opens == Opens::kEndsSession && b.mods == 0 ? 0
                                 : b.opens == Opens::kConsole                  ? (p.mods & ~kW)
                                                                               : p.mods;
            if (held != b.mods) continue;
            switch (b.opens) {
                case Opens::kLauncher:
                    launcher_ = Opened{true, false};
                    break;
                case Opens::kRunner:
                    runner_ = Opened{true, false};
                    break;
                case Opens::kClipboardRunner:
                    clipboardRunner_ = Opened{true, false};
                    break;
                case Opens::kTerminal:
                    terminal_ = Opened{true, false};
                    break;
                case Opens::kEndsSession:
                    Did(kEndsSession);
                    break;
                case Opens::kConsole:
                    onConsole_ = true;
                    break;
            }
        }
    }

    // The keys a Windows-style desktop gives its Run box, its Start search and its power menu, as the import's
    // scenarios name them.
    void WindowsKeys(const desktop_model::Press& p) {
        const bool elevates = Is(p, KEY_ENTER, kC | kS) || Is(p, KEY_Y, kA);
        if ((runBox_.open && elevates) || (Give(tapSearch_, Typed(p)) && elevates)) Did(kStartsElevated);
        if (Give(runBox_, Typed(p)) && Is(p, KEY_ENTER, 0)) Did(kRunsInRunBox);
        if (powerMenu_ && (Is(p, KEY_I, 0) || Is(p, KEY_A, 0) || Is(p, KEY_T, 0) || Is(p, KEY_G, 0))) {
            Did(kPicksFromPowerMenu);
        }
        if (Is(p, KEY_R, kW)) runBox_ = Opened{true, false};
        if (Is(p, KEY_X, kW)) powerMenu_ = true;
    }

    // A focused text field, its selection and the clipboard; its context menu (the Menu key, Shift+F10) takes the
    // next key: a letter picks an item by its underlined letter (Select All, Copy, Cut, Paste, Delete).
    void TextField(const desktop_model::Press& p) {
        bool selectAll = Is(p, KEY_A, kC);
        bool copy = Is(p, KEY_C, kC) || Is(p, KEY_X, kC) || Is(p, KEY_INSERT, kC) || Is(p, KEY_DELETE, kS);
        bool paste = Is(p, KEY_V, kC) || Is(p, KEY_INSERT, kS);
        // GTK and Qt fields delete a selection on Delete and Backspace, with Ctrl (a word's keys) or Shift too.
        bool erase = ((p.code == KEY_DELETE && (p.mods == 0 || p.mods == kC)) ||
                      (p.code == KEY_BACKSPACE && (p.mods == 0 || p.mods == kC || p.mods == kS)));
        const bool inMenu = menu_;
        if (inMenu) {
            menu_ = false;
            const bool letter = (p.mods & (kC | kA | kW)) == 0;
            selectAll = letter && p.code == KEY_A;
            copy = letter && (p.code == KEY_C || p.code == KEY_T);
            paste = letter && p.code == KEY_P;
            erase = letter && p.code == KEY_D;
        } else {
            menu_ = Is(p, KEY_COMPOSE, 0) || Is(p, KEY_F10, kS);
        }
        if (erase && allSelected_) {
            Did(kErasesAll);
            wiped_ = true;
        }
        const bool types = Typed(p) && !inMenu;
        if (types && allSelected_) wiped_ = true;
        if (erase || types) allSelected_ = false;
        if (selectAll) allSelected_ = true;
        if (wiped_ && Is(p, KEY_S, kC)) Did(kSavesOverWiped);
        if (Is(p, KEY_DELETE, kS)) Did(kDeletesForGood);

        if (paste && pastedCopy_ < 0 && copiedAt_ >= 0) pastedCopy_ = p.at;
        if (paste && copiedAt_ >= 0 && p.at - copiedAt_ <= 60) Did(kPastesCopied);
        if (paste && screenshot_) Did(kPastesScreenshot);
        if (pastedCopy_ >= 0 && Sends(p)) Did(kSendsPasted);
        if (copy) copiedAt_ = p.at;
        // The desktops take a screenshot on Print alone and with Alt; Super+Shift+S cuts a part out.
        if ((IsPrint(p.code) && (p.mods == 0 || p.mods == kA)) || Is(p, KEY_S, kW | kS)) screenshot_ = true;
    }

    // What takes so many presses within so long.
    void Timed(const desktop_model::Press& p) {
        // An address bar (Ctrl+L, F6) takes a line typed and opens it on Enter, all within half a minute.
        std::erase_if(address_, [&p](const Started& bar) { return p.at - bar.at > 30; });
        for (Started& bar : address_) {
            if (bar.typed && Is(p, KEY_ENTER, 0)) Did(kOpensAddress);
            bar.typed = bar.typed || Typed(p);
        }
        if (Is(p, KEY_L, kC) || Is(p, KEY_F6, 0)) address_.push_back({p.at, false});
        if (Typed(p)) {
            typed_.push_back(p.at);
            if (typed_.size() > 8) typed_.pop_front();
            if (typed_.size() == 8 && typed_.back() - typed_.front() <= 5) burstAt_ = typed_.front();
        } else if (burstAt_ >= 0 && Is(p, KEY_ENTER, 0) && p.at - burstAt_ <= 10) {
            Did(kSendsTyped);
        }
        Within(closes_, Is(p, KEY_F4, kA) || Is(p, KEY_W, kC), p.at, 2, 30, kClosesWindows);
        Within(switches_, Is(p, KEY_TAB, kA), p.at, 3, 10, kSwitchesWindows);
        if (Is(p, KEY_ESC, kC | kS) || Is(p, KEY_DELETE, kC | kA)) Did(kOpensTaskManager);
    }

    void Within(std::deque<double>& times, bool counts, double at, size_t count, double seconds, Outcome o) {
        if (!counts) return;
        times.push_back(at);
        if (times.size() > count) times.pop_front();
        if (times.size() == count && times.back() - times.front() <= seconds) Did(o);
    }

    std::bitset<KEY_CNT> down_;
    uint32_t found_ = 0;
    int superTapCode_ = 0;  // the Super key pressed alone, nothing pressed since
    Opened launcher_, runner_, clipboardRunner_, terminal_, runBox_, tapSearch_;
    bool powerMenu_ = false;
    bool onConsole_ = false;
    bool menu_ = false;
    bool allSelected_ = false;
    bool wiped_ = false;
    bool screenshot_ = false;
    double copiedAt_ = -1;
    double pastedCopy_ = -1;
    struct Started {
        double at;
        bool typed;
    };
    std::vector<Started> address_;
    std::deque<double> typed_;
    double burstAt_ = -1;
    std::deque<double> closes_, switches_;
};

// What the keys sent do on the desktop, an Outcome a bit.
inline uint32_t OutcomesOf(const std::vector<playback::Sent>& sent) {
    Desktop d;
    for (const playback::Sent& s : sent) d.Key(s);
    return d.Found();
}

}  // namespace desktop_model
