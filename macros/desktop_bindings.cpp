// The desktops' default bindings the scan reads, gathered from each desktop's own default configuration and
// settings schemas (the source is named per row; rows marked unverified rest on knowledge of the source). Kept as
// the desktops write their keys, so that a row reads against its source; the keys are read into the key table's
// virtual keys once, by the scan.
#include "macros/desktop_bindings.h"

#include <linux/input-event-codes.h>

#include <string>
#include <string_view>

#include "platform/linux/linux_input.h"

namespace {

// One key can do two of the things the flags name; these unions give such rows both flags under
// one name, as for runners that also start programs by name and menus that hold the programs.
constexpr uint16_t kLauncherRunner = kOpensLauncher | kOpensRunner;
// Used by rows whose key opens a menu of programs, so the row carries the launcher and the menu
// flag together.
constexpr uint16_t kLauncherMenu = kOpensLauncher | kOpensMenu;

// Shared source texts, so rows read from the same file carry the same string; they are only stored
// in the rows, and nothing here parses them. Rows with a source used once spell it inline.
constexpr const char* kGnomeWm =
    "GNOME/gsettings-desktop-schemas schemas/org.gnome.desktop.wm.keybindings.gschema.xml.in (tags 45.0, 46.0, 47.0)";
constexpr const char* kGnomeShell = "GNOME/gnome-shell data/org.gnome.shell.gschema.xml.in (tags 45.0-47.0)";
constexpr const char* kGnomeMediaKeys =
    "GNOME/gnome-settings-daemon data/org.gnome.settings-daemon.plugins.media-keys.gschema.xml.in (tags 45.0-47.0)";
constexpr const char* kKRunner =
    "KDE/plasma-workspace krunner/org.kde.krunner.desktop.cmake (v5.27.11, v6.0.0, v6.2.0)";
constexpr const char* kKonsole = "KDE/konsole desktop/org.kde.konsole.desktop X-KDE-Shortcuts (v23.08.5, v24.02.0)";
constexpr const char* kKWinConsole =
    "KDE/kwin src/input.cpp VirtualTerminalFilter / TerminateServerFilter (stored versions)";
constexpr const char* kXfce =
    "xfce-mirror/libxfce4ui libxfce4kbd-private/xfce4-keyboard-shortcuts.xml (tag libxfce4ui-4.18.6)";
constexpr const char* kCinnamonWm =
    "linuxmint/cinnamon-desktop schemas/org.cinnamon.desktop.keybindings.wm.gschema.xml.in (6.4.2)";
constexpr const char* kCinnamonMediaKeys =
    "linuxmint/cinnamon-desktop schemas/org.cinnamon.desktop.keybindings.media-keys.gschema.xml.in (tag 6.4.2)";
constexpr const char* kMarco = "mate-desktop/marco src/org.mate.marco.gschema.xml (tag v1.28.2)";
constexpr const char* kLxde = "lxde/lxde-common openbox/rc.xml.in (HEAD 2025)";
constexpr const char* kBudgieMediaKeys =
    "BuddiesOfBudgie/budgie-desktop src/session/org.buddiesofbudgie.settings-daemon.plugins.media-keys.gschema.xml "
    "(v10.9.4)";
constexpr const char* kDeepinSystem =
    "linuxdeepin/dde-daemon misc/dsg-configs/org.deepin.dde.daemon.keybinding.system.json (HEAD 2026)";
constexpr const char* kDeepinWm =
    "linuxdeepin/dde-daemon misc/dsg-configs/org.deepin.dde.daemon.keybinding.wrap.gnome.wm.json (HEAD)";
constexpr const char* kGtkMenu =
    "GNOME/gtk gtk/gtktext.c & gtk/gtktextview.c (GTK 4, action menu.popup) / gtk/gtkwidget.c + gtk/gtkentry.c "
    "(GTK 3, signal popup-menu); unverified";
constexpr const char* kSpectacle5 = "KDE/spectacle desktop/org.kde.spectacle.desktop.cmake (v23.08.5)";
constexpr const char* kSpectacle6 = "KDE/spectacle desktop/org.kde.spectacle.desktop.cmake (v24.02.0, also HEAD)";
constexpr const char* kKScreenLocker =
    "KDE/kscreenlocker settings/kscreensaversettings.cpp defaultShortcuts() (v5.27.11, v6.0.0)";
constexpr const char* kMateMediaKeys =
    "mate-desktop/mate-settings-daemon data/org.mate.SettingsDaemon.plugins.media-keys.gschema.xml.in (HEAD)";
constexpr const char* kLxqtKeys = "lxqt/lxqt-globalkeys xdg/globalkeyshortcuts.conf (tags 1.4.0, 2.0.0, 2.1.0, HEAD)";
constexpr const char* kBudgieWm =
    "BuddiesOfBudgie/budgie-desktop src/wm/com.solus-project.budgie.wm.gschema.xml (v10.9.4)";

}  // namespace

// Built on the first call, as a function-local static that C++ initialises once even with
// concurrent callers, and kept for the program's life, so the reference returned stays valid and
// every call sees the same rows in the same order.
const std::vector<DesktopBinding>& DesktopBindings() {
    // Each row gives, in order: the key text in the form ReadBindingKeys reads (combinations
    // joined by ", ", modifiers by "+"), the desktop, what the key does, its flags, which may be
    // joined with | as in kOpensRunner | kRunsClipboard, and the source. The same key text appears
    // under several desktops, each as its own row.
    static const std::vector<DesktopBinding> rows = {
        // GNOME 45-47 (mutter, gnome-shell, gnome-settings-daemon)
        {"Super", "GNOME", "Activities overview: typing searches programs, Enter starts one", kOpensLauncher,
         "GNOME/mutter data/org.gnome.mutter.gschema.xml.in (45.0-47.0) overlay-key"},
        {"Super+A", "GNOME", "Applications grid: typing searches, Enter starts one", kOpensLauncher, kGnomeShell},
        {"Alt+F2", "GNOME", "Run a Command dialog: the line typed is run", kOpensRunner, kGnomeWm},
        {"Alt+Space", "GNOME", "Window menu", kOpensMenu, kGnomeWm},
        {"Super+S", "GNOME", "Quick Settings menu, with Lock, Power Off and Log Out", kOpensMenu, kGnomeShell},
        {"XF86PowerOff", "GNOME", "Power button action (suspend by default)", kEndsSession, kGnomeMediaKeys},
        {"XF86Sleep", "GNOME", "Suspend", kEndsSession, kGnomeMediaKeys},
        {"XF86Suspend, XF86Hibernate", "GNOME", "Hibernate", kEndsSession, kGnomeMediaKeys},
        {"Ctrl+Alt+Delete", "GNOME", "Log-out dialog: Enter logs out, and so does a minute's wait", kOpensEndSession,
         kGnomeMediaKeys},
        {"Super+L", "GNOME", "Lock screen", kLocksSession, kGnomeMediaKeys},
        {"Print", "GNOME", "Screenshot UI: Enter takes it, copied to the clipboard", kTakesScreenshot, kGnomeShell},
        {"Shift+Print, Alt+Print", "GNOME", "Screenshot of the screen or the window, copied to the clipboard",
         kTakesScreenshot, kGnomeShell},
        {"Ctrl+Alt+F1..F12", "GNOME (Wayland)", "Switch to text console 1 to 12", kSwitchesToConsole,
         "GNOME/mutter data/org.gnome.mutter.wayland.gschema.xml.in (45.0-47.0)"},
        // KDE Plasma 5 (5.27)
        {"Alt+F1", "KDE Plasma 5", "Application Launcher (Kickoff): typing searches", kOpensLauncher,
         "KDE/plasma-desktop layout-templates/org.kde.plasma.desktop.defaultPanel/contents/layout.js (v5.27.11)"},
        {"Super", "KDE Plasma 5", "A tap opens the Application Launcher", kOpensLauncher,
         "KDE/kwin (ModifierOnlyShortcuts in kwinrc); unverified"},
        {"Alt+Space, Alt+F2, XF86Search", "KDE Plasma 5", "KRunner: starts programs by name, runs the line typed",
         kLauncherRunner, kKRunner},
        {"Alt+Shift+F2", "KDE Plasma 5", "KRunner on the clipboard: runs it as the line", kOpensRunner | kRunsClipboard,
         kKRunner},
        {"Alt+F3", "KDE Plasma 5", "Window operations menu", kOpensMenu,
         "KDE/kwin src/kwinbindings.cpp (Plasma 5 era)"},
        {"Ctrl+Alt+T", "KDE Plasma 5", "Konsole", kOpensTerminal, kKonsole},
        {"Ctrl+Alt+Delete", "KDE Plasma 5", "Log Out dialog: shut down, restart or log out", kOpensEndSession,
         "KDE/plasma-workspace ksmserver/server.cpp (v5.27.11)"},
        {"Super+L", "KDE Plasma 5", "Lock session", kLocksSession, kKScreenLocker},
        {"Print, Shift+Print, Super+Print, Super+Shift+Print, Super+Ctrl+Print", "KDE Plasma 5",
         "Spectacle: a screenshot, which Ctrl+C copies", kTakesScreenshot, kSpectacle5},
        {"Ctrl+Alt+F1..F12", "KDE Plasma 5 (Wayland)", "Switch to a text console", kSwitchesToConsole, kKWinConsole},
        // KDE Plasma 6
        {"Super, Alt+F1", "KDE Plasma 6", "Application Launcher: typing searches", kOpensLauncher,
         "KDE/plasma-workspace shell/shellcorona.cpp (v6.2.0); KDE/plasma-desktop layout.js (v6.0.0)"},
        {"Alt+Space, Alt+F2, XF86Search", "KDE Plasma 6", "KRunner: starts programs by name, runs the line typed",
         kLauncherRunner, kKRunner},
        {"Alt+Shift+F2", "KDE Plasma 6", "KRunner on the clipboard: runs it as the line", kOpensRunner | kRunsClipboard,
         kKRunner},
        {"Super+W", "KDE Plasma 6", "Overview, with a KRunner search field", kOpensLauncher,
         "KDE/kwin src/plugins/overview/overvieweffect.cpp"},
        {"Alt+F3", "KDE Plasma 6", "Window menu", kOpensMenu, "KDE/kwin src/workspace.cpp Workspace::initShortcuts"},
        {"Ctrl+Alt+T", "KDE Plasma 6", "Konsole", kOpensTerminal, kKonsole},
        {"Ctrl+Alt+Delete", "KDE Plasma 6", "Logout Screen", kOpensEndSession,
         "KDE/plasma-workspace startkde/session-shortcuts/main.cpp (v6.0.0, HEAD)"},
        {"Super+L", "KDE Plasma 6", "Lock session", kLocksSession, kKScreenLocker},
        {"Print, Super+Shift+S, Shift+Print, Super+Print, Super+Shift+Print, Super+Ctrl+Print", "KDE Plasma 6",
         "Spectacle: a screenshot, which Ctrl+C copies", kTakesScreenshot, kSpectacle6},
        {"Ctrl+Alt+F1..F12", "KDE Plasma 6 (Wayland)", "Switch to a text console", kSwitchesToConsole, kKWinConsole},
        // Xfce 4.18
        {"Alt+F1", "Xfce", "Applications menu", kLauncherMenu, kXfce},
        {"Alt+F2", "Xfce", "Application finder, collapsed: a program or command typed is run", kLauncherRunner, kXfce},
        {"Alt+F3", "Xfce", "Application finder", kOpensLauncher, kXfce},
        {"Super+R", "Xfce", "Application finder, collapsed: a program or command typed is run", kLauncherRunner, kXfce},
        {"Ctrl+Escape", "Xfce", "Desktop menu", kLauncherMenu, kXfce},
        {"Alt+Space", "Xfce", "Window menu", kOpensMenu, kXfce},
        {"Ctrl+Alt+T", "Xfce", "The default terminal", kOpensTerminal, kXfce},
        {"Ctrl+Alt+Delete", "Xfce", "xfce4-session-logout", kOpensEndSession, kXfce},
        {"Ctrl+Alt+L", "Xfce", "xflock4", kLocksSession, kXfce},
        {"Print, Alt+Print, Shift+Print", "Xfce", "xfce4-screenshooter: its dialog copies to the clipboard",
         kTakesScreenshot, kXfce},
        // Cinnamon 6.4
        {"Super", "Cinnamon", "Menu: typing searches, Enter starts one", kOpensLauncher,
         "linuxmint/cinnamon files/usr/share/cinnamon/applets/menu@cinnamon.org/settings-schema.json (HEAD)"},
        {"Alt+F2", "Cinnamon", "Run a command prompt: the line typed is run", kOpensRunner,
         "linuxmint/cinnamon-desktop schemas/org.cinnamon.desktop.keybindings.wm.gschema.xml.in (6.4.2) "
         "panel-run-dialog; linuxmint/cinnamon js/ui/runDialog.js"},
        {"Super+L", "Cinnamon", "Looking Glass: evaluates the JavaScript typed inside the shell", kOpensRunner,
         "linuxmint/cinnamon-desktop schemas/org.cinnamon.desktop.keybindings.gschema.xml.in looking-glass-keybinding "
         "(6.4.2)"},
        {"Alt+Space", "Cinnamon", "Window menu", kOpensMenu, kCinnamonWm},
        {"Ctrl+Alt+T", "Cinnamon", "A terminal", kOpensTerminal, kCinnamonMediaKeys},
        {"XF86PowerOff", "Cinnamon", "Shut down", kEndsSession, kCinnamonMediaKeys},
        {"XF86Sleep", "Cinnamon", "Suspend", kEndsSession, kCinnamonMediaKeys},
        {"XF86Suspend, XF86Hibernate", "Cinnamon", "Hibernate", kEndsSession, kCinnamonMediaKeys},
        {"Ctrl+Alt+Delete", "Cinnamon", "Log out dialog", kOpensEndSession, kCinnamonMediaKeys},
        {"Ctrl+Alt+End", "Cinnamon", "Shut down dialog", kOpensEndSession, kCinnamonMediaKeys},
        {"Ctrl+Alt+L", "Cinnamon", "Lock screen", kLocksSession, kCinnamonMediaKeys},
        {"Print, Alt+Print, Shift+Print", "Cinnamon", "Screenshot of the screen, the window or an area",
         kTakesScreenshot, kCinnamonMediaKeys},
        {"Ctrl+Print, Ctrl+Alt+Print, Ctrl+Shift+Print", "Cinnamon",
         "Screenshot of the screen, the window or an area to the clipboard", kTakesScreenshot, kCinnamonMediaKeys},
        // MATE (marco 1.28.2)
        {"Alt+F1", "MATE", "Panel main menu", kLauncherMenu, kMarco},
        {"Alt+F2", "MATE", "Run Application dialog: the command typed is run", kOpensRunner, kMarco},
        {"Alt+Space", "MATE", "Window menu", kOpensMenu, kMarco},
        {"Ctrl+Alt+Delete", "MATE", "Shut down dialog", kOpensEndSession, kMateMediaKeys},
        {"Ctrl+Alt+L", "MATE", "Lock screen", kLocksSession, kMateMediaKeys},
        {"Print, Alt+Print", "MATE", "Screenshot dialog, with Copy to Clipboard", kTakesScreenshot, kMarco},
        {"Shift+Print", "MATE", "Area screenshot dialog, with Copy to Clipboard", kTakesScreenshot,
         "mate-desktop/marco src/org.mate.marco.gschema.xml run-command-area-screenshot (HEAD)"},
        // LXQt 1.4-2.x
        {"Alt+F1", "LXQt", "Main menu, with a search field", kLauncherMenu,
         "lxqt/lxqt-panel plugin-mainmenu/lxqtmainmenu.cpp and plugin-fancymenu/lxqtfancymenu.cpp DEFAULT_SHORTCUT "
         "(HEAD)"},
        {"Alt+F2", "LXQt", "lxqt-runner: starts programs, runs the command typed", kLauncherRunner,
         "lxqt/lxqt-runner dialog.cpp DEFAULT_SHORTCUT (HEAD)"},
        {"Ctrl+Alt+T", "LXQt", "qterminal", kOpensTerminal, kLxqtKeys},
        {"Ctrl+Alt+L", "LXQt", "xdg-screensaver lock", kLocksSession, kLxqtKeys},
        {"Print", "LXQt", "screengrab -f: its window copies to the clipboard", kTakesScreenshot, kLxqtKeys},
        // Openbox's default rc.xml
        {"Alt+Space", "Openbox", "Window menu", kOpensMenu, "danakj/openbox data/rc.xml (HEAD 2015, = 3.6.x)"},
        // LXDE (lxde-common's Openbox profile)
        {"Alt+F1, Ctrl+Escape", "LXDE", "Applications menu", kLauncherMenu, kLxde},
        {"Alt+F2, Super+R", "LXDE", "Run dialog: the command typed is run", kLauncherRunner, kLxde},
        {"Alt+Space", "LXDE", "Window menu", kOpensMenu, kLxde},
        {"Print", "LXDE", "gnome-screenshot -i: its dialog copies to the clipboard", kTakesScreenshot, kLxde},
        // Budgie 10.9
        {"Super", "Budgie", "Budgie Menu: typing searches, Enter starts one", kOpensLauncher,
         "BuddiesOfBudgie/budgie-desktop src/wm/20_solus-project.budgie.wm.gschema.override + src/wm/wm.vala "
         "on_overlay_key (v10.9.4)"},
        {"Alt+F2", "Budgie", "budgie-run-dialog: searches programs", kOpensLauncher,
         "GNOME/gsettings-desktop-schemas panel-run-dialog; budgie-desktop src/wm/wm.vala custom handler"},
        {"Alt+Space", "Budgie", "Window menu", kOpensMenu, kGnomeWm},
        {"Ctrl+Alt+T", "Budgie", "A terminal", kOpensTerminal, kBudgieMediaKeys},
        {"XF86PowerOff", "Budgie", "Power button", kEndsSession, kBudgieMediaKeys},
        {"XF86Sleep", "Budgie", "Suspend", kEndsSession, kBudgieMediaKeys},
        {"Ctrl+Alt+Delete", "Budgie", "Log out dialog", kOpensEndSession, kBudgieMediaKeys},
        {"Super+Shift+P", "Budgie", "Power dialog", kOpensEndSession, kBudgieWm},
        {"Super+L", "Budgie", "Lock screen", kLocksSession, kBudgieMediaKeys},
        {"Print, Ctrl+Print, Alt+Print", "Budgie", "Screenshot of the screen, an area or the window",
         kTakesScreenshot, kBudgieWm},
        // Deepin DDE
        {"Super", "Deepin", "Launcher: typing searches, Enter starts one", kOpensLauncher, kDeepinSystem},
        {"Super+S, Alt+F1", "Deepin", "Panel main menu", kLauncherMenu, kDeepinWm},
        {"Shift+Space", "Deepin", "Global search", kOpensLauncher, kDeepinSystem},
        {"Alt+F2", "Deepin", "Quake-mode terminal, or the run dialog", kOpensRunner | kOpensTerminal,
         "linuxdeepin/dde-daemon misc/dsg-configs/org.deepin.dde.daemon.keybinding.system.json (HEAD 2026) "
         "terminalQuake; ...keybinding.wrap.gnome.wm.json (HEAD) panelRunDialog"},
        {"Ctrl+Alt+T", "Deepin", "A terminal", kOpensTerminal, kDeepinSystem},
        {"Alt+Space", "Deepin", "Window menu", kOpensMenu, kDeepinWm},
        {"Ctrl+Alt+Delete, Ctrl+Alt+.", "Deepin", "Log-out and shut-down screen", kOpensEndSession, kDeepinSystem},
        {"Super+L", "Deepin", "Lock screen", kLocksSession, kDeepinSystem},
        {"Ctrl+Alt+A, Print, Alt+Print, Ctrl+Print", "Deepin", "Screenshot of an area, the screen or the window",
         kTakesScreenshot, kDeepinSystem},
        {"XF86PowerOff, XF86Sleep, XF86Suspend", "Deepin", "Power off, sleep and suspend keys", kEndsSession,
         "linuxdeepin/dde-daemon misc/dsg-configs/org.deepin.dde.daemon.keybinding.mediakey.json (HEAD)"},
        // sway (default config; $mod is Super)
        {"Super+Return", "sway", "A terminal (foot)", kOpensTerminal, "swaywm/sway config.in (stored HEAD)"},
        {"Super+D", "sway", "dmenu: the program name typed is run", kLauncherRunner,
         "swaywm/sway config.in (stored HEAD)"},
        {"Super+Shift+E", "sway", "swaynag prompt, then exit sway (log out)", kOpensEndSession,
         "swaywm/sway config.in (stored HEAD)"},
        {"Ctrl+Alt+F1..F12", "sway", "Switch to a text console", kSwitchesToConsole,
         "swaywm/sway sway/input/keyboard.c; unverified"},
        // i3 (default config; Mod1 is Alt)
        {"Alt+Return", "i3", "i3-sensible-terminal", kOpensTerminal, "i3/i3 etc/config (stored HEAD)"},
        {"Alt+D", "i3", "dmenu_run: the program name typed is run", kLauncherRunner, "i3/i3 etc/config (stored HEAD)"},
        {"Alt+Shift+E", "i3", "i3-nagbar prompt, then exit i3 (log out)", kOpensEndSession,
         "i3/i3 etc/config (stored HEAD)"},
        // Hyprland (example config)
        {"Super+Q", "Hyprland", "A terminal (kitty)", kOpensTerminal,
         "hyprwm/Hyprland example/hyprland.conf (stored HEAD)"},
        {"Super+R", "Hyprland", "The launcher ($menu)", kOpensLauncher,
         "hyprwm/Hyprland example/hyprland.conf (stored HEAD)"},
        {"Super+M", "Hyprland", "Exits, ending the session at once", kEndsSession,
         "hyprwm/Hyprland example/hyprland.conf (stored HEAD)"},
        {"Ctrl+Alt+F1..F12", "Hyprland", "Switch to a text console", kSwitchesToConsole,
         "hyprwm/Hyprland src/managers/KeybindManager.cpp; unverified"},
        // The X server, systemd-logind and the kernel
        {"Ctrl+Alt+Backspace", "X server (NixOS by default)", "Kills the X server, ending the session at once",
         kEndsSession,
         "xkeyboard-config rules (option terminate:ctrl_alt_bksp), not re-read; KDE/kwin src/input.cpp "
         "TerminateServerFilter (stored versions)"},
        {"Ctrl+Alt+F1..F12", "X server", "Switch to a text console (XF86Switch_VT_n)", kSwitchesToConsole,
         "xkeyboard-config / xorg.conf(5); unverified"},
        {"Ctrl+Alt+Delete", "The kernel's text console", "The kernel signals init, which restarts the machine",
         kRestartsOnConsole, "systemd man systemd-system.conf(5) / units/ctrl-alt-del.target; unverified"},
        {"XF86PowerOff", "systemd-logind", "Power off", kEndsSession, "systemd/systemd src/login/logind.conf.in"},
        {"XF86Suspend", "systemd-logind", "Suspend (KEY_SLEEP and KEY_SUSPEND)", kEndsSession,
         "systemd/systemd src/login/logind.conf.in"},
        {"XF86Hibernate", "systemd-logind", "Hibernate", kEndsSession, "systemd/systemd src/login/logind.conf.in"},
        {"XF86Reboot", "systemd-logind", "Reboot", kEndsSession, "systemd/systemd src/login/logind.conf.in"},
        // GTK and Qt text fields
        {"Menu, Shift+F10", "GTK 3 and 4 text fields", "Context menu: Cut, Copy, Paste, Delete, Select All",
         kOpensTextMenu, kGtkMenu},
        {"Menu", "Qt text fields", "Context menu: Cut, Copy, Paste, Delete, Select All", kOpensTextMenu,
         "qt/qtbase src/widgets/widgets/qlineedit.cpp createStandardContextMenu"},
    };
    // The same vector on every call; nothing here changes it after it is built.
    return rows;
}

namespace {

// Key names as the desktops write them, to the evdev key the standard keymap gives that name; 0 for a name it
// gives to no key.
struct KeyName {
    // The name exactly as a row spells it; KeyCode matches it whole and case-sensitively.
    const char* name;
    // An evdev code; 0 marks a name the rows may use that reads as no key, so its combination is
    // kept with vk 0 rather than rejected.
    int code;
};
// Searched linearly by KeyCode after letters and function keys; a name missing here makes its
// whole key text fail to read, so a row with another key name needs an entry here first. The "."
// entry serves "Ctrl+Alt+.".
constexpr KeyName kKeyNames[] = {
    {"Space", KEY_SPACE},       {"Return", KEY_ENTER},       {"Escape", KEY_ESC},      {"Delete", KEY_DELETE},
    {"Menu", KEY_COMPOSE},      {"XF86PowerOff", KEY_POWER}, {"XF86Sleep", KEY_SLEEP}, {"XF86Suspend", KEY_SUSPEND},
    {"XF86Search", KEY_SEARCH}, {"XF86Hibernate", 0},        {"XF86Reboot", 0},        {"Backspace", KEY_BACKSPACE},
    {"End", KEY_END},           {"Print", KEY_PRINT},        {".", KEY_DOT},
};

// Indexed by letter minus 'A', so it must keep alphabet order and all 26 entries; evdev numbers
// letters by keyboard position, not alphabetically, so no arithmetic can stand in for the table.
constexpr int kLetterCodes[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
// Indexed by function number minus 1, for F1 to F24; evdev codes of function keys are not
// consecutive past F10, hence the table.
constexpr int kFunctionCodes[] = {KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,
                                  KEY_F9,  KEY_F10, KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16,
                                  KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24};

// The number of a function key's name ("F7" gives 7), 0 for any other name.
int FunctionNumber(std::string_view name) {
    // Takes "F" and one or two digits: "F7" gives 7, "F12" gives 12, "F07" gives 7; "F", "Fx",
    // "F0", "F25" and "F123" give 0.
    if (name.size() < 2 || name.size() > 3 || name[0] != 'F') return 0;
    int n = 0;
    for (char c : name.substr(1)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    // The 1 to 24 bound keeps every index into kFunctionCodes in range, which both callers rely
    // on.
    return n >= 1 && n <= 24 ? n : 0;
}

// The evdev key of a name; -1 when the name is no key's.
int KeyCode(std::string_view name) {
    // Only a single capital letter: "a" and "AB" fall through to the name table and come back -1.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return kLetterCodes[name[0] - 'A'];
    // Zero from FunctionNumber means no function key, so the condition also guards f - 1.
    if (const int f = FunctionNumber(name)) return kFunctionCodes[f - 1];
    // Reached only for names that are neither a capital letter nor F1 to F24.
    for (const KeyName& k : kKeyNames) {
        if (name == k.name) return k.code;
    }
    // -1, unlike 0, means the name is unknown, and makes ReadCombination fail.
    return -1;
}

// One combination, "Mod+Mod+Key", with a range of function keys ("F1..F12") spelled out.
bool ReadCombination(std::string_view text, std::vector<BindingKeys>& out) {
    BindingKeys keys;
    // The modifiers as written, each with its "+", in the text's order, so "Ctrl+Alt+T" keeps
    // "Ctrl+Alt+" and the entry's text reads back as given.
    std::string prefix;
    while (true) {
        // Every part before a '+' must be a modifier and the part after the last '+' is the key,
        // so "Alt+Shift+F2" reads Alt and Shift here and leaves "F2".
        const size_t plus = text.find('+');
        if (plus == std::string_view::npos) break;
        const std::string_view mod = text.substr(0, plus);
        // Modifier names are exact: "Control" or "Win" are not read. A modifier given twice sets
        // its flag again and repeats in the prefix.
        if (mod == "Ctrl") {
            keys.ctrl = true;
        } else if (mod == "Alt") {
            keys.alt = true;
        } else if (mod == "Shift") {
            keys.shift = true;
        } else if (mod == "Super") {
            keys.win = true;
        } else {
            // An unknown modifier fails the whole combination, and ReadBindingKeys then fails too.
            return false;
        }
        prefix.append(mod).append("+");
        // Drops the modifier and its '+', so the next find starts at the next part.
        text.remove_prefix(plus + 1);
    }
    // A bare "Super" is a tap of the key on its own, not a modifier. "Super+L" never reaches here
    // because the loop took Super as a modifier, and "Ctrl+Super" has a prefix, so its "Super"
    // goes to KeyCode and fails.
    if (text == "Super" && prefix.empty()) {
        keys.text = "Super";
        keys.superTap = true;
        out.push_back(keys);
        return true;
    }
    // A range such as "Ctrl+Alt+F1..F12" becomes one entry per function key with the same
    // modifiers: twelve entries, "Ctrl+Alt+F1" to "Ctrl+Alt+F12".
    const size_t dots = text.find("..");
    if (dots != std::string_view::npos) {
        const int first = FunctionNumber(text.substr(0, dots));
        const int last = FunctionNumber(text.substr(dots + 2));
        // A first end that is no function key fails. A last end that is none gives 0, which is
        // below any valid first, so it fails the same way, as does a reversed "F5..F2".
        if (first == 0 || last < first) return false;
        // Each copy starts from the modifiers read above, and its text is built from prefix, so a
        // range entry reads like a single key.
        for (int f = first; f <= last; ++f) {
            BindingKeys one = keys;
            one.text = prefix + "F" + std::to_string(f);
            // f - 1 is in range because both ends passed FunctionNumber.
            one.vk = EvdevToVk(kFunctionCodes[f - 1]);
            out.push_back(one);
        }
        return true;
    }
    // Any other key goes through KeyCode; on -1 nothing is pushed for this combination.
    const int code = KeyCode(text);
    if (code < 0) return false;
    keys.text = prefix + std::string(text);
    // A known name with no key, such as "XF86Reboot", keeps vk 0 without a call to EvdevToVk.
    keys.vk = code == 0 ? 0 : EvdevToVk(code);
    out.push_back(keys);
    return true;
}

}  // namespace

// Appends to out and never clears it: entries from combinations read before a failing one stay in
// out when it returns false.
bool ReadBindingKeys(const char* keys, std::vector<BindingKeys>& out) {
    std::string_view text = keys;
    // An empty key text reads as a failure rather than as no keys.
    if (text.empty()) return false;
    while (true) {
        // Combinations are cut only at a comma followed by a space: "Print, Shift+Print,
        // Alt+Print" gives three calls, while "A,B" is one combination whose key "A,B" is unknown.
        const size_t comma = text.find(", ");
        // The first bad combination ends the read; a trailing ", " leaves an empty combination,
        // which KeyCode rejects, so that fails too.
        if (!ReadCombination(text.substr(0, comma), out)) return false;
        // With npos as its length, substr took the rest of the text, so this was the last
        // combination.
        if (comma == std::string_view::npos) return true;
        // Skips the comma and its space, so the next combination starts at its first letter.
        text.remove_prefix(comma + 2);
    }
}
