// The Linux desktops' default key bindings that the safety scan reads: what opens a launcher, a command runner,
// a terminal or a menu, a text field's context menu, what takes a screenshot, what ends or locks the session or
// asks to, and the switch to a text console with the restart there; one row per desktop and binding, naming what
// binds it, what it does and the upstream source it was read from. The scan's rules take these keys from here and
// from nowhere else. Constant data and pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a binding does, as the scan tells it apart; a row may do several (a key that opens a launcher on one
// desktop and a command runner on another is two rows).
enum BindingDoes : uint16_t {
    kOpensLauncher = 1u << 0,  // a search or menu of programs: a name typed and Enter starts it
    kOpensRunner = 1u << 1,    // a command runner: the line typed is run
    kRunsClipboard = 1u << 2,  // a command runner that takes the clipboard as its line
    kOpensTerminal = 1u << 3,  // a terminal: the line typed is run by the shell
    kOpensMenu = 1u << 4,      // a window, desktop or panel menu, its items picked by letters, arrows and Enter
    kOpensTextMenu = 1u << 5,  // a text field's context menu: cut, copy, paste, delete, select all
    kEndsSession = 1u << 6,    // suspends, turns off or logs out at once, with no question
    kSwitchesToConsole = 1u << 7,
    kRestartsOnConsole = 1u << 8,  // on a text console: the kernel has the machine restarted at once
    kTakesScreenshot = 1u << 9,    // a screenshot copied to the clipboard, or shown where one key copies it
    kOpensEndSession = 1u << 10,   // a log-out, shut-down or exit prompt that Enter confirms, some by themselves
                                   // after a minute
    kLocksSession = 1u << 11,      // locks the screen
};

struct DesktopBinding {
    const char* keys;     // the combinations, as the desktops write them: "Alt+F2", "Super" (a tap of it alone),
                          // "Ctrl+Alt+F1..F12" (twelve); several are separated by ", "
    const char* desktop;  // what binds it by default
    const char* does;     // what it opens or does there
    uint16_t what;        // BindingDoes
    const char* source;   // the upstream source the binding was read from
};

// Every row, in the order of the desktops.
const std::vector<DesktopBinding>& DesktopBindings();

// One combination of a row as the scan reads a press: the key the desktop gets and the modifiers held.
struct BindingKeys {
    std::string text;  // as the row writes it, a range spelled out ("Ctrl+Alt+F3")
    int32_t vk = 0;    // the virtual key the key table reads the key as; 0 when no virtual key sends it
    bool ctrl = false, alt = false, shift = false, win = false;
    bool superTap = false;  // "Super" alone: a tap of either Super key
};

// The combinations a row's keys name, in order; false when the text does not read (a fault of the table).
bool ReadBindingKeys(const char* keys, std::vector<BindingKeys>& out);
