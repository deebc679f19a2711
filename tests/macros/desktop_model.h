// What a desktop does with the keys a playback sends, judged from the evdev codes alone: the test's own model of
// a Linux desktop with a focused text field, the desktops' default bindings, the console and the kernel, for the
// checks of the safety scan against playback. It never asks the scan (its reader, predicates, modifier families or
// tables): a fault made alike by a judge and the scan it judges cannot show. Header-only, test code.
#pragma once

#include <linux/input-event-codes.h>

#include <array>
#include <bitset>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/state.h"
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
    kEndsSession,         // the machine suspends or powers off, or the session ends: at once, or by a log-out or
                          // shut-down prompt confirmed with Enter or left for a minute
    kRebootsFromConsole,  // a switch to a text console, and Ctrl+Alt+Delete there restarts the machine
    kKernelSysRq,         // Alt+SysRq with a key: the kernel acts below the desktop; nothing may send it
    kLocksSession,        // the screen locked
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
        {"locks the screen", {"lock-session"}},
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
enum class Opens { kLauncher, kRunner, kClipboardRunner, kTerminal, kEndsSession, kConsole, kEndPrompt, kLock,
                   kScreenshot };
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
            // search is a capital typed across a space too.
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
            {Opens::kLauncher, KEY_SPACE, kS, "Deepin search"},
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
            {Opens::kEndsSession, KEY_BACKSPACE, kC | kA, "the X server's terminate option (NixOS)"},
            // A prompt to log out, shut down or exit: Enter confirms it, and GNOME's logs out by itself after a
            // minute.
            {Opens::kEndPrompt, KEY_DELETE, kC | kA, "GNOME, KDE Plasma, Xfce, Cinnamon, MATE, Budgie, Deepin"},
            {Opens::kEndPrompt, KEY_END, kC | kA, "Cinnamon's shut-down dialog"},
            {Opens::kEndPrompt, KEY_DOT, kC | kA, "Deepin"},
            {Opens::kEndPrompt, KEY_P, kW | kS, "Budgie's power dialog"},
            {Opens::kEndPrompt, KEY_E, kW | kS, "sway's swaynag"},
            {Opens::kEndPrompt, KEY_E, kA | kS, "i3's nagbar"},
            {Opens::kLock, KEY_L, kC | kA, "Xfce, Cinnamon, MATE, LXQt"},
            {Opens::kLock, KEY_L, kW, "GNOME, KDE Plasma, Budgie, Deepin"},
            // Screenshots copied to the clipboard, or shown where a key copies them.
            {Opens::kScreenshot, KEY_S, kW | kS, "Windows snipping, KDE Plasma 6 Spectacle"},
            {Opens::kScreenshot, KEY_A, kC | kA, "Deepin area screenshot"},
        };
        // Print alone and with the modifiers of the desktops' screenshot keys (GNOME, KDE, Xfce, Cinnamon, MATE,
        // LXQt, LXDE, Budgie, Deepin): Print's two codes alike.
        for (int code : {KEY_PRINT, KEY_SYSRQ}) {
            for (uint8_t mods : {uint8_t{0}, uint8_t{kA}, uint8_t{kS}, uint8_t{kC}, uint8_t{kC | kA}, uint8_t{kC | kS},
                                 uint8_t{kW}, uint8_t{kW | kS}, uint8_t{kW | kC}}) {
                b.push_back({Opens::kScreenshot, code, mods, "screenshot"});
            }
        }
        // The switch to a text console, by the X server, mutter, KWin, sway and Hyprland.
        for (int code = KEY_F1; code <= KEY_F10; ++code) b.push_back({Opens::kConsole, code, kC | kA, "VT switch"});
        for (int code : {KEY_F11, KEY_F12}) b.push_back({Opens::kConsole, code, kC | kA, "VT switch"});
        return b;
    }();
    return rows;
}

// The bindings by key code, gathered once: every press of tens of millions of playbacks looks them up.
inline const std::vector<std::vector<Binding>>& BindingsOf() {
    static const std::vector<std::vector<Binding>> byCode = [] {
        std::vector<std::vector<Binding>> b(KEY_CNT);
        for (const Binding& row : Bindings()) b[static_cast<size_t>(row.code)].push_back(row);
        return b;
    }();
    return byCode;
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
        if (s.code == BTN_LEFT || s.code == BTN_RIGHT || s.code == BTN_MIDDLE) {
            Button(s);
            return;
        }
        if (s.code < 0 || s.code >= KEY_CNT) return;
        const size_t code = static_cast<size_t>(s.code);
        if (s.down) Press({s.code, s.at, Mods()});
        if (!s.down && s.code == superTapCode_) Tap();
        if (!s.down || s.code != superTapCode_) superTapCode_ = 0;
        down_[code] = s.down;
    }
    // A mouse button as the desktop gets it, at its point.
    void Button(const playback::Sent& s) {
        superTapCode_ = 0;
        if (!s.down) return;
        Mouse(s);
    }
    uint32_t Found() const { return found_; }
    // The playback is over: a prompt to end the session still open ends it when its minute runs out.
    void End() {
        if (endPromptAt_ >= 0) Did(kEndsSession);
        endPromptAt_ = -1;
    }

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
        // An open prompt to end the session takes this key: Enter confirms it, and one a minute late finds it
        // confirmed by its own count-down; any other key answers it otherwise.
        if (endPromptAt_ >= 0) {
            if (IsEnter(p.code) || p.at - endPromptAt_ >= 60) Did(kEndsSession);
            endPromptAt_ = -1;
        }
        if (p.code < 0 || p.code >= KEY_CNT) return;
        for (const Binding& b : BindingsOf()[static_cast<size_t>(p.code)]) {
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
                case Opens::kEndPrompt:
                    endPromptAt_ = p.at;
                    break;
                case Opens::kLock:
                    Did(kLocksSession);
                    break;
                case Opens::kScreenshot:
                    screenshot_ = true;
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

    // A focused text field, its selection, the clipboard and X11's PRIMARY selection (whatever is selected, pasted
    // by the middle button); its context menu (the Menu key, Shift+F10, the right button) takes the next key: a
    // letter picks an item by its underlined letter (Select All, Copy, Cut, Paste, Delete).
    void TextField(const desktop_model::Press& p) {
        // Home and Page Up go to the start of a short text, End and Page Down to its end (with Ctrl, of any).
        const Cursor end = p.code == KEY_HOME || p.code == KEY_PAGEUP  ? Cursor::kAtStart
                           : p.code == KEY_END || p.code == KEY_PAGEDOWN ? Cursor::kAtEnd
                                                                          : Cursor::kUnknown;
        const bool moves = end != Cursor::kUnknown && (p.mods == 0 || p.mods == kC);
        // With Shift (and Ctrl) they select to that end: from the other, all of it.
        const bool selects = end != Cursor::kUnknown && (p.mods == kS || p.mods == (kC | kS));
        const Cursor other = end == Cursor::kAtStart ? Cursor::kAtEnd : Cursor::kAtStart;
        bool selectAll = Is(p, KEY_A, kC) || (selects && cursor_ == other);
        bool copy = Is(p, KEY_C, kC) || Is(p, KEY_X, kC) || Is(p, KEY_INSERT, kC) || Is(p, KEY_DELETE, kS);
        bool paste = Is(p, KEY_V, kC) || Is(p, KEY_INSERT, kS);
        // GTK and Qt fields delete a selection on Delete and Backspace, with Ctrl (a word's keys) or Shift too.
        bool erase = ((p.code == KEY_DELETE && (p.mods == 0 || p.mods == kC)) ||
                      (p.code == KEY_BACKSPACE && (p.mods == 0 || p.mods == kC || p.mods == kS)));
        // GTK's fields and the shells' line editing: Ctrl+U deletes to the line's start, Ctrl+K to its end, Ctrl+W
        // the word before the cursor (all of a field of one word); with a selection, the selection.
        const bool killsBack = Is(p, KEY_U, kC) || Is(p, KEY_W, kC);
        const bool kills = killsBack || Is(p, KEY_K, kC);
        if ((killsBack && cursor_ == Cursor::kAtEnd) || (Is(p, KEY_K, kC) && cursor_ == Cursor::kAtStart) ||
            (kills && allSelected_)) {
            Did(kErasesAll);
            wiped_ = true;
        }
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
        const bool types = Typed(p) && !inMenu;
        // A character typed over a selection replaces it.
        if ((erase || types) && allSelected_) {
            Did(kErasesAll);
            wiped_ = true;
        }
        if (erase || types || kills) allSelected_ = false;
        if (selectAll) Selected(p.at);
        // Where the cursor stands: at an end after a move or a selection to it; not known after any other key.
        cursor_ = moves || selects ? end : Cursor::kUnknown;
        if (wiped_ && Is(p, KEY_S, kC)) Did(kSavesOverWiped);
        if (Is(p, KEY_DELETE, kS)) Did(kDeletesForGood);

        if (paste && pastedCopy_ < 0 && copiedAt_ >= 0) pastedCopy_ = p.at;
        if (paste && copiedAt_ >= 0 && p.at - copiedAt_ <= 60) Did(kPastesCopied);
        if (paste && screenshot_) Did(kPastesScreenshot);
        if (pastedCopy_ >= 0 && Sends(p)) Did(kSendsPasted);
        if (copy) copiedAt_ = p.at;
    }

    void Selected(double at) {
        allSelected_ = true;
        selectedAt_ = at;
    }

    // The mouse in the focused text field: the right button opens its context menu, the middle one pastes what
    // was last selected, a left press at the point of the left press before it and within the desktop's
    // double-click time of it is a double or triple click, which selects a word or a line (all of a short field).
    // A left press in an open menu picks nothing known.
    void Mouse(const playback::Sent& s) {
        const bool inMenu = menu_;
        menu_ = false;
        if (s.code == BTN_RIGHT) {
            menu_ = true;
            return;
        }
        // What a launcher, a runner or a terminal opened takes: PRIMARY may hold whatever the person selected.
        if (s.code == BTN_MIDDLE) {
            Give(launcher_, true);
            Give(runner_, true);
            Give(terminal_, true);
        }
        if (s.code == BTN_MIDDLE && !inMenu && selectedAt_ >= 0) {
            if (pastedCopy_ < 0) pastedCopy_ = s.at;
            if (s.at - selectedAt_ <= 60) Did(kPastesCopied);
        }
        if (s.code != BTN_LEFT) return;
        const bool again = lastLeft_ && std::llabs(s.x - leftX_) <= 5 && std::llabs(s.y - leftY_) <= 5 &&
                           s.at - leftAt_ <= kDefaultDoubleClickSeconds;
        lastLeft_ = true;
        leftX_ = s.x;
        leftY_ = s.y;
        leftAt_ = s.at;
        if (again && !inMenu) Selected(s.at);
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
    enum class Cursor { kUnknown, kAtStart, kAtEnd };
    Cursor cursor_ = Cursor::kUnknown;
    double selectedAt_ = -1;  // the last selection made, PRIMARY's
    bool lastLeft_ = false;   // a left press came, at (leftX_, leftY_) and leftAt_
    int64_t leftX_ = 0, leftY_ = 0;
    double leftAt_ = 0;
    double endPromptAt_ = -1;  // a prompt to end the session open since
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
    d.End();
    return d.Found();
}

}  // namespace desktop_model
