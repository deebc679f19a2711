// The window half of the platform API: placement, frames and visibility, decorations with rounded corners and
// title-bar colours, panel windows, drags and pointer confinement, dialogs and the clipboard. Windows are GTK
// windows passed untyped; every call runs on the GTK thread. On X11 the calls act through GTK, GDK and Xlib;
// on any other display they hand the work to the desktop back end (linux_pointer.h) once the window is mapped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- Placement, frames and visibility ----

bool OsGetWindowFrame(void* window, int& x, int& y, int& w, int& h);
bool OsGetPageFrame(void* window, int& x, int& y, int& w, int& h);
void OsMoveWindowFrame(void* window, int x, int y);
void OsResizeWindowClamped(void* window, int w, int h, bool keepTop);
void OsSetAlwaysOnTop(void* window, bool on);
void OsGetWindowPlacement(void* window, int& x, int& y, int& w, int& h, bool& maximized);
void OsRestoreWindowPlacement(void* window, int x, int y, int w, int h, bool maximized);
void OsGetWindowContentSize(void* window, int& w, int& h, bool& maximized);
void OsMiniaturize(void* window);
void OsBringToFront(void* window);
// Shows the window without taking the focus; content that was drawing off-screen (OsDrawWhileHidden) moves back
// into it first, so the window shows what was drawn there.
void OsShowWindowInactive(void* window);
// A hidden window's content (its web view) moves into an off-screen window of the same size and draws there:
// a web view draws nothing while its window is unmapped, so a window mapped later would show empty until the
// page had drawn. Nothing for a shown window or one that draws off-screen already. GTK thread.
void OsDrawWhileHidden(void* window);
// Whether the window would show drawn content if shown now: true unless its content draws off-screen and has so
// far drawn nothing but one flat colour (the web view's background before the page's first paint). GTK thread.
bool OsHiddenContentDrawn(void* window);
// Calls `loaded` on the GTK thread each time the page of the window's web view (its one child) has loaded; nothing
// for a window holding no web view. GTK thread.
void OsWatchPageLoaded(void* window, std::function<void()> loaded);
void OsHideWindow(void* window);
bool OsWindowVisible(void* window);
int OsWindowNumberAt(double x, double y);
// Calls back on the GTK thread whenever the window may have moved, been resized, shown, hidden or minimised (its
// configure, map, unmap and state events). One watch per window: a later call replaces the callback.
void OsWatchFrameChanges(void* window, std::function<void()> callback);
// Calls `changed` on the GTK thread whenever this process gains or loses the keyboard focus: whether any of its
// shown top-level windows (dialogs and choosers too) is the active one, as the display server told GTK. Once per
// process; a later call replaces the callback.
void OsWatchWindowFocus(std::function<void(bool focused)> changed);
// Calls `changed` on the GTK thread whenever the pointer comes over or leaves this process's windows (pop-up
// menus, tooltips and dialogs too), as the display server's crossing reports told GTK. Once per process; a later
// call replaces the callback.
void OsWatchPointerInside(std::function<void(bool inside)> changed);
// The work areas of all monitors in screen pixels (x, y, width, height each); empty when none is known.
struct OsScreenArea {
    int x = 0, y = 0, w = 0, h = 0;
};
std::vector<OsScreenArea> OsMonitorWorkAreas();

// ---- Decorations, rounded corners and title-bar colours ----

struct TitleBarColors {
    uint8_t bgR = 0, bgG = 0, bgB = 0;
    uint8_t fgR = 0, fgG = 0, fgB = 0;
};

// Once per process, before any window exists: panel processes pass true, every other role false.
void OsPrepareWindowDecorations(bool noOwnTitleBars);
void OsSetWindowCornersRounded(void* window, bool rounded);
// Applies to every window of the process; `window` is not used.
void OsSetTitleBarColors(void* window, const TitleBarColors& colors);

// ---- Panel windows, drags and pointer confinement ----

// The move callback gets the pointer position and answers whether the window is snapped there.
using OsDragMoveFn = std::function<bool(int x, int y)>;
using OsDragSnapFn = std::function<void(bool snapped)>;
using OsTrackFn = std::function<void(int x, int y)>;
using OsDragEndFn = std::function<void(bool snapped)>;

// x or y of INT_MIN leaves the position to the window manager.
void OsSetUpChildWindow(void* window, int x, int y, int w, int h, bool hidden);
// Starts moving the window with the pointer and returns at once: the drag runs from the main loop until the left
// button is released, then `onEnd` tells whether it ended snapped. False when no drag started (the button is not
// held, no pointer, a drag already running); `onEnd` is then never called. Never runs a loop of its own, so a page
// call may start it. (pressX, pressY) is the screen point the button went down on, or INT_MIN when it is not known:
// the window is held at that point, not at the pointer's place when the call is handled, which on a busy desktop
// comes after the first moves.
bool OsStartChildWindowDrag(void* window, int pressX, int pressY, OsDragMoveFn onMove, OsDragSnapFn onSnap,
                            OsDragEndFn onEnd);
bool OsPointerState(int& x, int& y, bool& leftDown);
// Reports the pointer's position now (the button held) and each new one from the main loop until the left button
// is released, then calls `onEnd`; returns at once. False (and no call) when the pointer cannot be read or a track
// is already running.
bool OsStartPointerTrack(void* window, OsTrackFn onMove, std::function<void()> onEnd);
// Calls back once a user move of the window begins, by a title bar of its own or the desktop's, with how far the
// frame had already gone from where it stood when the callback runs (0, 0 for a press on its own title bar).
void OsWatchUserMoves(void* window, std::function<void(int dx, int dy)> callback);
// Keeps the pointer inside the inclusive rectangle while the left button is held (X11 only).
bool OsConfinePointer(int x0, int y0, int x1, int y1);
void OsUnconfinePointer();
void OsSetUpTimelineWindow(void* window, int w, int h, bool maximized, int minW, int minH);

// ---- Dialogs and clipboard ----

// Shows the message and returns at once; an alert raised while one shows waits for it to be closed.
void OsShowAlert(const std::string& message);
// An error the person answers with OK, closed by itself `seconds` after it is on the screen (or twice that after
// it was made, when the desktop never shows it) so that an end (a logout) never hangs on it, and at once by a
// termination signal. Usable before any window exists (it starts GTK then); false when there is no display to
// show it on. The one dialog that waits for its answer: only for outside the main loop.
bool OsShowErrorDialog(const std::string& message, int seconds);
// A chooser's answer, on the GTK thread from the main loop: the chosen path, or empty when the person cancelled
// (or declined to replace a file).
using OsChosenFn = std::function<void(const std::string& path)>;
// Each returns at once; the chooser opens from the main loop, never inside the caller (a page call's WebKit
// signal), and `done` runs when the person answers. `extension` comes without the dot.
void OsChooseFileToOpen(const std::string& extension, OsChosenFn done);
// The path given to `done` ends in ".<extension>"; a file of that name that the chooser did not ask about is asked
// about first.
void OsChooseSaveFile(const std::string& suggestedName, const std::string& extension, OsChosenFn done);
std::string OsReadClipboardText(bool primary);
