// The single translation between Windows virtual-key codes (used everywhere above the input layer) and evdev
// key codes, and the display names of the keys. Lookups run on any thread; the arrays are built once.
#include <mutex>
#include <string>

#include "engine/numtext.h"
#include "platform/linux/input_internal.h"
#include "platform/linux/linux_input.h"

namespace {

// What people use a key for beside a hotkey of ours (KeyUse), as the table says it; modifiers are known by their
// codes (VkModifier) and the mouse buttons are no keys.
enum KeyRole : uint8_t {
    kNoRole = 0,
    kTypes,    // types a character under the standard keymap
    kEdits,    // edits what is typed, or changes what the letters type (Caps Lock)
    kDesktop,  // the desktop acts on it
};

struct KeyPair {
    int32_t vk;
    int32_t code;
    KeyRole role = kNoRole;
};

// NOTE: the order matters: where a code occurs twice, the earlier pair wins, so 16/17/18 send the left-hand
// modifier while the left-hand keys read back as 160/162/164, and Enter and Print Screen have two keys each.
// Print Screen is sent as KEY_PRINT, which the desktops read as Print, never as KEY_SYSRQ: the kernel's SysRq
// handler binds every device that has Alt, ours too, and Alt+SysRq+B reboots at once, below the desktop and any
// check of ours. A keyboard's own Print Screen key is KEY_SYSRQ and still reads as 44.
constexpr KeyPair kKeys[] = {
    {8, KEY_BACKSPACE, kEdits}, {9, KEY_TAB, kEdits}, {13, KEY_ENTER, kEdits}, {13, KEY_KPENTER, kEdits}, {160, KEY_LEFTSHIFT},
    {16, KEY_LEFTSHIFT}, {161, KEY_RIGHTSHIFT}, {162, KEY_LEFTCTRL}, {17, KEY_LEFTCTRL}, {163, KEY_RIGHTCTRL},
    {164, KEY_LEFTALT}, {18, KEY_LEFTALT}, {165, KEY_RIGHTALT}, {91, KEY_LEFTMETA}, {92, KEY_RIGHTMETA},
    {93, KEY_COMPOSE}, {19, KEY_PAUSE}, {20, KEY_CAPSLOCK, kEdits}, {27, KEY_ESC}, {32, KEY_SPACE, kTypes},
    {33, KEY_PAGEUP, kEdits}, {34, KEY_PAGEDOWN, kEdits}, {35, KEY_END, kEdits}, {36, KEY_HOME, kEdits},
    {37, KEY_LEFT, kEdits}, {38, KEY_UP, kEdits}, {39, KEY_RIGHT, kEdits}, {40, KEY_DOWN, kEdits},
    {44, KEY_PRINT, kDesktop}, {44, KEY_SYSRQ, kDesktop}, {42, KEY_PRINT, kDesktop}, {45, KEY_INSERT, kEdits},
    {46, KEY_DELETE, kEdits}, {47, KEY_HELP}, {41, KEY_SELECT},
    {95, KEY_SLEEP, kDesktop}, {3, KEY_CANCEL}, {12, KEY_CLEAR},
    // digits 0 to 9
    {48, KEY_0, kTypes}, {49, KEY_1, kTypes}, {50, KEY_2, kTypes}, {51, KEY_3, kTypes}, {52, KEY_4, kTypes},
    {53, KEY_5, kTypes}, {54, KEY_6, kTypes}, {55, KEY_7, kTypes},
    {56, KEY_8, kTypes}, {57, KEY_9, kTypes},
    // letters A to Z
    {65, KEY_A, kTypes}, {66, KEY_B, kTypes}, {67, KEY_C, kTypes}, {68, KEY_D, kTypes}, {69, KEY_E, kTypes},
    {70, KEY_F, kTypes}, {71, KEY_G, kTypes}, {72, KEY_H, kTypes},
    {73, KEY_I, kTypes}, {74, KEY_J, kTypes}, {75, KEY_K, kTypes}, {76, KEY_L, kTypes}, {77, KEY_M, kTypes},
    {78, KEY_N, kTypes}, {79, KEY_O, kTypes}, {80, KEY_P, kTypes},
    {81, KEY_Q, kTypes}, {82, KEY_R, kTypes}, {83, KEY_S, kTypes}, {84, KEY_T, kTypes}, {85, KEY_U, kTypes},
    {86, KEY_V, kTypes}, {87, KEY_W, kTypes}, {88, KEY_X, kTypes},
    {89, KEY_Y, kTypes}, {90, KEY_Z, kTypes},
    // keypad 0 to 9
    {96, KEY_KP0, kTypes}, {97, KEY_KP1, kTypes}, {98, KEY_KP2, kTypes}, {99, KEY_KP3, kTypes}, {100, KEY_KP4, kTypes},
    {101, KEY_KP5, kTypes}, {102, KEY_KP6, kTypes},
    {103, KEY_KP7, kTypes}, {104, KEY_KP8, kTypes}, {105, KEY_KP9, kTypes},
    {106, KEY_KPASTERISK, kTypes}, {107, KEY_KPPLUS, kTypes}, {108, KEY_KPCOMMA, kTypes}, {109, KEY_KPMINUS, kTypes},
    {110, KEY_KPDOT, kTypes},
    {111, KEY_KPSLASH, kTypes},
    // F1 to F12
    {112, KEY_F1}, {113, KEY_F2}, {114, KEY_F3}, {115, KEY_F4}, {116, KEY_F5}, {117, KEY_F6}, {118, KEY_F7},
    {119, KEY_F8}, {120, KEY_F9}, {121, KEY_F10}, {122, KEY_F11}, {123, KEY_F12},
    // F13 to F24
    {124, KEY_F13}, {125, KEY_F14}, {126, KEY_F15}, {127, KEY_F16}, {128, KEY_F17}, {129, KEY_F18},
    {130, KEY_F19}, {131, KEY_F20}, {132, KEY_F21}, {133, KEY_F22}, {134, KEY_F23}, {135, KEY_F24},
    {144, KEY_NUMLOCK}, {145, KEY_SCROLLLOCK}, {173, KEY_MUTE, kDesktop}, {174, KEY_VOLUMEDOWN, kDesktop},
    {175, KEY_VOLUMEUP, kDesktop}, {176, KEY_NEXTSONG, kDesktop}, {177, KEY_PREVIOUSSONG, kDesktop},
    {178, KEY_STOPCD, kDesktop}, {179, KEY_PLAYPAUSE, kDesktop},
    {186, KEY_SEMICOLON, kTypes}, {187, KEY_EQUAL, kTypes}, {188, KEY_COMMA, kTypes}, {189, KEY_MINUS, kTypes},
    {190, KEY_DOT, kTypes},
    {191, KEY_SLASH, kTypes}, {192, KEY_GRAVE, kTypes}, {219, KEY_LEFTBRACE, kTypes}, {220, KEY_BACKSLASH, kTypes},
    {221, KEY_RIGHTBRACE, kTypes},
    {222, KEY_APOSTROPHE, kTypes}, {226, KEY_102ND, kTypes},
};
static_assert(sizeof kKeys / sizeof kKeys[0] == 135, "the key table has 135 pairs");

// The keypad's keys as the standard keymap reads them with Num Lock off: the navigation keys, and Delete.
struct NumLockOffPair {
    int32_t vk;
    int32_t offVk;
};
constexpr NumLockOffPair kNumLockOff[] = {
    {96, 45}, {97, 35}, {98, 40}, {99, 34}, {100, 37}, {102, 39}, {103, 36}, {104, 38}, {105, 33}, {110, 46},
};

struct Lookup {
    int vkToEvdev[256];
    int evdevToVk[kKeyCodeCount];
    bool types[256];
    KeyRole role[256];
};

const Lookup& Tables() {
    // A function-local static is built once, safely against concurrent first calls.
    static const Lookup tables = [] {
        Lookup t{};
        for (int& v : t.vkToEvdev) v = -1;
        for (int& v : t.evdevToVk) v = 0;
        for (const KeyPair& p : kKeys) {
            if (t.vkToEvdev[p.vk] == -1) t.vkToEvdev[p.vk] = p.code;
            t.types[p.vk] = t.types[p.vk] || p.role == kTypes;
            if (t.role[p.vk] == kNoRole) t.role[p.vk] = p.role;
            if (t.evdevToVk[p.code] == 0) t.evdevToVk[p.code] = p.vk;
        }
        return t;
    }();
    return tables;
}

std::mutex g_LayoutMutex;
std::array<std::string, 256> g_LayoutCache;  // guarded by g_LayoutMutex

const char* FixedName(int vk) {
    switch (vk) {
        case 8: return "Backspace";
        case 9: return "Tab";
        case 13: return "Enter";
        case 16: return "Shift";
        case 17: return "Ctrl";
        case 18: return "Alt";
        case 19: return "Pause";
        case 20: return "Caps Lock";
        case 27: return "Esc";
        case 32: return "Space";
        case 33: return "Page Up";
        case 34: return "Page Down";
        case 35: return "End";
        case 36: return "Home";
        case 37: return "Left";
        case 38: return "Up";
        case 39: return "Right";
        case 40: return "Down";
        case 44: return "Print Screen";
        case 45: return "Insert";
        case 46: return "Delete";
        case 91: return "Super";
        case 92: return "Right Super";
        case 93: return "Menu";
        case 106: return "Num *";
        case 107: return "Num +";
        case 109: return "Num -";
        case 110: return "Num .";
        case 111: return "Num /";
        case 144: return "Num Lock";
        case 145: return "Scroll Lock";
        case 160: return "Shift";
        case 161: return "Right Shift";
        case 162: return "Ctrl";
        case 163: return "Right Ctrl";
        case 164: return "Alt";
        case 165: return "Right Alt";
        case 173: return "Mute";
        case 174: return "Volume Down";
        case 175: return "Volume Up";
        case 176: return "Next Track";
        case 177: return "Previous Track";
        case 178: return "Stop Media";
        case 179: return "Play/Pause";
        default: return nullptr;
    }
}

const char* PunctuationName(int vk) {
    switch (vk) {
        case 186: return ";";
        case 187: return "=";
        case 188: return ",";
        case 189: return "-";
        case 190: return ".";
        case 191: return "/";
        case 219: return "[";
        case 220: return "Backslash";
        case 221: return "]";
        case 222: return "'";
        case 226: return "<";
        default: return nullptr;
    }
}

}  // namespace

int VkToEvdev(int vk) {
    if (vk < 0 || vk > 255) return -1;
    return Tables().vkToEvdev[vk];
}

int EvdevToVk(int code) {
    if (code < 0 || code >= kKeyCodeCount) return 0;
    return Tables().evdevToVk[code];
}

int DesktopVk(int vk) {
    const int code = VkToEvdev(vk);
    return code < 0 ? 0 : EvdevToVk(code);
}

int NumLockOffVk(int vk) {
    for (const NumLockOffPair& p : kNumLockOff) {
        if (p.vk == vk) return p.offVk;
    }
    return 0;
}

bool VkTypesCharacter(int vk) { return vk >= 0 && vk <= 255 && Tables().types[vk]; }

KeyUse VkTableUse(int vk) {
    if (vk < 0 || vk > 255) return KeyUse::Unused;
    if (VkModifier(vk) != kKeyModNone) return KeyUse::Modifier;
    switch (Tables().role[vk]) {
        case kTypes:
        case kEdits: return KeyUse::Typing;
        case kDesktop: return KeyUse::Desktop;
        case kNoRole: break;
    }
    return KeyUse::Unused;
}

KeyModifier VkModifier(int vk) {
    switch (VkToEvdev(vk)) {
        case KEY_LEFTCTRL: case KEY_RIGHTCTRL: return kKeyModCtrl;
        case KEY_LEFTALT: case KEY_RIGHTALT: return kKeyModAlt;
        case KEY_LEFTSHIFT: case KEY_RIGHTSHIFT: return kKeyModShift;
        case KEY_LEFTMETA: case KEY_RIGHTMETA: return kKeyModWin;
        default: return kKeyModNone;
    }
}

std::string OsKeyName(int vk) {
    switch (vk) {
        case 1: return "Left Mouse";
        case 2: return "Right Mouse";
        case 4: return "Middle Mouse";
        case 5: return "Mouse 4 (Side)";
        case 6: return "Mouse 5 (Side)";
        case 192: return "`";  // the same on every layout
        default: break;
    }
    if (vk >= 112 && vk <= 135) return "F" + FormatInt(vk - 111);
    if (vk >= 96 && vk <= 105) return "Num " + FormatInt(vk - 96);
    if (const char* fixed = FixedName(vk)) return fixed;
    int code = VkToEvdev(vk);
    if (code >= 0 && code <= 255) {
        std::string label;
        {
            std::lock_guard<std::mutex> lock(g_LayoutMutex);
            label = g_LayoutCache[static_cast<size_t>(code)];
        }
        if (!label.empty()) return label;
    }
    if ((vk >= 65 && vk <= 90) || (vk >= 48 && vk <= 57)) return std::string(1, static_cast<char>(vk));
    if (const char* punct = PunctuationName(vk)) return punct;
    return "Key[" + FormatInt(vk) + "]";
}

void ReplaceLayoutLabels(std::array<std::string, 256>& labels) {
    std::lock_guard<std::mutex> lock(g_LayoutMutex);
    g_LayoutCache.swap(labels);
}
