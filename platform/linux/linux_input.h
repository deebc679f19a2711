// The input layer's API beyond engine/os_calls.h: the key table and key names, the virtual devices, input
// capture with its session gate, the one-time permission setup and the button-release watch. Injection calls
// are declared in engine/os_calls.h. Each function says on which thread it may run.
#pragma once

#include <string>

#include "engine/os_calls.h"

// Key table (any thread). VkToEvdev gives -1 and EvdevToVk 0 where there is no mapping.
int VkToEvdev(int vk);
int EvdevToVk(int code);
// The key a virtual key reaches the desktop as, named by the first code the table reads that key back as (42
// and 44 both give 44, Print; 16 gives 160): 0 for a code that sends nothing.
int DesktopVk(int vk);
// What a keypad key means with Num Lock off, the desktop's default (110 is Delete, 96 Insert, ...): 0 for the
// keys Num Lock does not change.
int NumLockOffVk(int vk);
// Whether the key types a character under the standard keymap (letters, digits, punctuation, space, the keypad's
// digits and operators, the key beside the left Shift).
bool VkTypesCharacter(int vk);
// The modifier a key is to the desktop, read from the evdev key it sends: 16, 160 and 161 are Shift, 91 and 92
// Win. Every code of one physical key answers alike.
enum KeyModifier : int { kKeyModNone = 0, kKeyModCtrl = 1, kKeyModAlt = 2, kKeyModShift = 3, kKeyModWin = 4 };
KeyModifier VkModifier(int vk);
// What people use the key for beside a hotkey of ours, from the key table: typing or editing text (Insert and
// Caps Lock too), a modifier, or the desktop's (Print Screen, volume and media keys, Sleep); Unused otherwise.
KeyUse VkTableUse(int vk);
// Display name of a virtual-key code, following the keyboard layout once OsKeysWatchLayout has run.
std::string OsKeyName(int vk);
// Fills the label cache from the keyboard layout and renames keys when the layout changes. GTK thread, once.
void OsKeysWatchLayout();

// Creates the virtual input and pointer devices (after the pointer back end); true when injection works.
bool OsInputInit();

// Input capture. Start and stop from the GTK, start-up or shutdown thread.
bool OsStartInputTap();
void OsStopInputTap();
bool OsInputTapRunning();
bool OsListenEventAllowed();
// The session-lock watch reports whether the desktop session can be used (GTK thread).
void LinuxInputSetSessionUsable(bool usable);
// Run when the session locks: forgets held keys and stops the tools that run only while a hotkey is held.
void OsInputTapOnSessionLocked();

// One-time permission setup through pkexec. GTK thread; the state may be read anywhere.
bool OsAccessibilityTrusted();
void OsPromptAccessibility();
void OsRequestListenEvent();
void OsOpenPrivacyPane(const std::string& pane);
std::string OsInputSetupState();  // "idle", "running", "done", "failed" or "cancelled"
std::string OsInputSetupCommands();

// Which windows of the program have the keyboard focus as their own processes see it (GTK is told by every
// display server): this process's, and those the pop-out panels and the timeline editor report. Kept from these
// reports, so that the tools' test before each key asks nobody; a change wakes the tools that wait for it. Any
// thread.
void OsNoteWindowFocus(int32_t pid, bool focused);
// The same for the pointer being over one of the program's windows (their crossing reports), for the own-window
// test where the desktop back end cannot say which window lies at a point. Any thread.
void OsNoteWindowPointer(int32_t pid, bool inside);

// Button-release watch: reads the left button from the evdev nodes where the display server cannot tell.
// Used by one thread at a time; nullptr stands for "no watch" (the button was not held at the start).
struct LinuxButtonWatch;
LinuxButtonWatch* LinuxButtonWatchStart();
bool LinuxButtonWatchReleased(LinuxButtonWatch* watch);
void LinuxButtonWatchStop(LinuxButtonWatch* watch);
