// The calls by which the automation core reaches the outside world. The platform layer implements them (input
// injection and pointer position on the virtual devices, the own-window test); tests link fakes instead.
// The core never includes a platform header: this file is the whole boundary.
#pragma once

#include <cstdint>
#include <string>

// Injection on the virtual input devices. Coordinates and deltas are desktop pixels.
void OsKeyVk(int vk, bool down);
void OsMouseButton(int button, bool down, int clickCount);  // 0 left, 1 right, other values middle
void OsMouseFlags(uint64_t flags);                           // Windows mouse-event bits
void OsMoveMouseTo(int x, int y);
void OsMoveMouseBy(int dx, int dy);
void OsScroll(int delta);  // 1/120 notch units, positive away from the user
// The pointer position rounded to whole pixels; 0, 0 when it cannot be learned.
void OsCursorPosition(int& x, int& y);

// True when a window of this program (this process or another copy of its executable: pop-out panels, the
// timeline editor) lies under the desktop point. Keeps clicks on our own UI out of recordings (input-capture
// thread) and the tools' own clicks off our controls (engine threads).
bool OsIsOwnWindowAt(double x, double y);
// True when a window of this program has the keyboard focus, so that a key sent now would reach our own
// controls. Called on the engine threads.
bool OsIsOwnWindowFocused();

// What people use a key or mouse button for, beside being a hotkey of this program. A hotkey is taken from every
// program while this one runs, so choosing one of these is worth a word first. Implemented by the input layer,
// from its key table.
enum class KeyUse {
    Unused,    // nothing beside being a hotkey (a name apart from X11's None macro)
    Typing,    // types a character, or edits text (Enter, Tab, Backspace, Delete, the arrows, Home, End...)
    Modifier,  // Shift, Ctrl, Alt or Super alone
    Button,    // the left, right or middle mouse button
    Desktop,   // the desktop acts on it: screenshots, the sound's volume, the media player, sleep
};
KeyUse OsKeyUse(int vk);

// Tells an open timeline editor whether automation is busy; with waitForAck it may block up to 500 ms for the
// editor's acknowledgement. Implemented by the timeline component.
void NotifyTimelineAutomationState(bool waitForAck);

// Full path of session.dat in the per-user data directory. Implemented by the application shell.
std::string GetSessionStateFilePath();
