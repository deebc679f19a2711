// Window helpers shared by the window, decoration, drag and dialog files of this folder and by the panel and
// effects code: the display test, work areas, where the page sits in a frame, work deferred until a window is
// mapped, and the pure arithmetic behind them (kept apart so it can be tested without a display).
// GTK thread only.
#pragma once

#include <climits>
#include <functional>
#include <string>

#include "platform/linux/os_window.h"

struct WindowRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const WindowRect&) const = default;
};

// The page's rectangle inside a frame, and how far the web view's allocation lies beyond it.
struct PagePlace {
    WindowRect rect;
    int marginX = 0, marginY = 0;
    bool operator==(const PagePlace&) const = default;
};

// Keep-above last requested through the desktop back end (never set on X11); dialogs lift it while they run.
extern bool g_ShellAbove;

// True when the default display exists and is X11. Asked afresh at every use.
bool OnX11();
// The work area of the window's monitor; 0, 0, 1920, 1080 when no monitor is known.
WindowRect WorkAreaFor(void* window);
// The page's place in a frame of the given size: centred horizontally, bottom-aligned.
PagePlace PageInFrame(void* window, int frameWidth, int frameHeight);
// Runs fn once, 50 ms after the window is (or next gets) mapped; dropped when the window goes first.
void RunWhenMapped(void* window, std::function<void()> fn);
// Back-end path: once per window, prepares it through the back end after the map; nothing on X11.
void PrepareWindowWhenMapped(void* window, bool centre);
// The size in pixels of `text` in bold in the widget's own font (a window title as title bars draw it).
struct TextSize {
    int w = 0, h = 0;
};
TextSize BoldTextSize(void* widget, const char* text);
// Back-end path: after the map, asks the back end every 100 ms to move the frame until it is there (at most
// 19 requests).
void MoveFrameWhenMapped(void* window, int x, int y);

// Tests only: makes OnX11 answer false so the back-end path can be driven on an X11 test display.
void LinuxWindowUseShellPath(bool on);

// ---- pure arithmetic ----

// How far to indent something of `size` to centre it in `area`: half the difference, rounded down, and 0 when
// the difference is 1 or less (a larger thing starts at the area's start).
int CentreOffset(int area, int size);
PagePlace PlacePageInFrame(bool haveWebView, const WindowRect& allocation, int frameWidth, int frameHeight);
bool PointInArea(const WindowRect& area, int x, int y);

// X11 clamped resize: the size to ask for and, when the window would reach below the work area, the y to move
// it to.
struct X11ResizePlan {
    int w = 0, h = 0;
    bool move = false;
    int y = 0;
    bool operator==(const X11ResizePlan&) const = default;
};
X11ResizePlan PlanX11Resize(const WindowRect& workArea, int windowY, int w, int h, bool keepTop);
// Back-end clamped resize: the top to keep (INT_MIN for none) for a frame whose top is frameY; shortens h when
// the top is kept.
int ShellKeptTop(const WindowRect& workArea, int frameY, int& h);
// Where the back-end resize moves a frame so it lies in the work area (the kept top wins over the clamp).
void ClampFrameToArea(const WindowRect& workArea, const WindowRect& frame, int keptTop, int& x, int& y);

// Title bars: a dark background (weight below 128000) asks for GTK's dark theme variant.
bool TitleBarPrefersDark(const TitleBarColors& colors);
// The 32 title-button selectors, each followed by " image" when `image` is set, joined with ", ".
std::string TitleButtonSelectors(bool image);
std::string TitleBarCss(const TitleBarColors& colors);
std::string CornerCss();
// True when a "gtk-decoration-layout" value (null when unset) names neither minimize nor maximize, so the own
// header bar needs a layout of its own.
bool DecorationLayoutLacksButtons(const char* layout);

// Save chooser: the suggested name as preset in the chooser (with the extension, so the usual case never needs
// appending) and the chosen path with the extension appended when it does not end in it (case matters).
std::string SuggestedSaveName(const std::string& name, const std::string& extension);
std::string SaveNameWithExtension(const std::string& path, const std::string& extension);

// The 64 px band above the page where the title bar is; a press there starts a user move.
bool InTitleBand(const WindowRect& pageAllocation, double x, double y);
