// The arithmetic and text building behind the window operations, free of GTK so it can be checked without a
// display: centring, page placement, clamped resizes, the title-bar style and the save-name rule.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/linux/os_window_internal.h"

namespace {

// Used by CornerCss as the radius of the rounded decoration and of the title bar's two top
// corners.
constexpr int kCornerRadiusPx = 8;
// A kept top must leave at least this much height above the work area's bottom; less would leave a sliver.
constexpr int kMinKeptHeight = 120;
constexpr int kTitleBandPx = 64;

// Builds a CSS colour such as "rgb(12,34,56)" for TitleBarCss.
std::string Rgb(int r, int g, int b) {
    char text[40];
    std::snprintf(text, sizeof text, "rgb(%d,%d,%d)", r, g, b);
    return text;
}

// Compares bytes exactly, so case matters; an empty tail always matches.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Example: area 1000 and size 801 give a difference of 199, so the indent is 99; a difference of
// 1, 0 or less gives 0.
int CentreOffset(int area, int size) {
    int diff = area - size;
    return diff > 1 ? diff / 2 : 0;
}

// Without a web view the page fills the whole frame and both margins stay 0. Example: frame
// 1000x700 and allocation {110, 200, 800, 600} give rect {100, 100, 800, 600} with margins 10 and
// 100.
PagePlace PlacePageInFrame(bool haveWebView, const WindowRect& a, int frameWidth, int frameHeight) {
    PagePlace place;
    if (!haveWebView) {
        place.rect = {0, 0, frameWidth, frameHeight};
        return place;
    }
    place.rect = {CentreOffset(frameWidth, a.w), std::max(frameHeight - a.h, 0), a.w, a.h};
    place.marginX = std::max(a.x - place.rect.x, 0);
    place.marginY = std::max(a.y - place.rect.y, 0);
    return place;
}

bool PointInArea(const WindowRect& area, int x, int y) {
    // Widened so that an area reaching the edge of the int range cannot overflow.
    long long right = static_cast<long long>(area.x) + area.w;
    long long bottom = static_cast<long long>(area.y) + area.h;
    // Half-open: a point on the right or bottom edge lies outside.
    return area.x <= x && x < right && area.y <= y && y < bottom;
}

// Example: work area {0, 0, 1920, 1040}, windowY 900, size 800x600. With keepTop, 140 px remain
// below the top, which is at least 120, so h becomes 140 and no move is needed. Without keepTop
// the window moves to y 440.
X11ResizePlan PlanX11Resize(const WindowRect& wa, int windowY, int w, int h, bool keepTop) {
    X11ResizePlan plan;
    plan.w = std::min(w, wa.w);
    plan.h = std::min(h, wa.h);
    int bottom = wa.y + wa.h;
    if (keepTop && bottom < windowY + plan.h && bottom - windowY >= kMinKeptHeight) plan.h = bottom - windowY;
    if (bottom < windowY + plan.h) {
        plan.move = true;
        plan.y = std::max(bottom - plan.h, wa.y);
    }
    return plan;
}

// Example: work area bottom 1040 and frameY 950 leave 90 px, less than 120, so no top is kept
// (INT_MIN) and h is left unchanged.
int ShellKeptTop(const WindowRect& wa, int frameY, int& h) {
    int bottom = wa.y + wa.h;
    if (bottom - frameY < kMinKeptHeight) return INT_MIN;
    if (bottom < frameY + h) h = bottom - frameY;
    return frameY;
}

void ClampFrameToArea(const WindowRect& wa, const WindowRect& frame, int keptTop, int& x, int& y) {
    // The min is applied before the max, so a frame wider than the area starts at the area's left
    // edge. Example: area width 1920, frame x 1500 and width 600 give x 1320.
    x = std::max(std::min(frame.x, wa.x + wa.w - frame.w), wa.x);
    y = keptTop != INT_MIN ? keptTop : std::max(std::min(frame.y, wa.y + wa.h - frame.h), wa.y);
}

bool TitleBarPrefersDark(const TitleBarColors& c) {
    // The weights sum to 1000, so the weight runs from 0 to 255000. Example: grey 100,100,100
    // weighs 100000 and counts as dark.
    long weight = 299L * c.bgR + 587L * c.bgG + 114L * c.bgB;
    return weight < 128000;
}

std::string TitleButtonSelectors(bool image) {
    // The loops give 2 windows times 4 buttons times 4 states, which is 32 selectors. The empty
    // button entry matches any title button.
    static const char* const kWindows[] = {"window", "window.maximized"};
    static const char* const kButtons[] = {"", ".close", ".minimize", ".maximize"};
    static const char* const kStates[] = {"", ":hover", ":active", ":backdrop"};
    std::string out;
    for (const char* window : kWindows) {
        for (const char* button : kButtons) {
            for (const char* state : kStates) {
                if (!out.empty()) out += ", ";
                out += window;
                out += " .titlebar button.titlebutton";
                out += button;
                out += state;
                if (image) out += " image";
            }
        }
    }
    return out;
}

std::string TitleBarCss(const TitleBarColors& c) {
    const std::string bg = Rgb(c.bgR, c.bgG, c.bgB);
    const std::string fg = Rgb(c.fgR, c.fgG, c.fgB);
    std::string css;
    css += ".titlebar, .titlebar:backdrop { background: " + bg + "; background-image: none; color: " + fg +
           "; border: none; box-shadow: none; }";
    css += ".titlebar .title, .titlebar:backdrop .title { color: " + fg + "; }";
    css += ".titlebar button, .titlebar button:backdrop { color: " + fg +
           "; background-color: transparent; border: none; box-shadow: none; }";
    css += ".titlebar button:hover { background-color: alpha(" + fg + ", 0.15); }";
    // These last two rules name each window, button and state combination explicitly, for the
    // buttons and for their images.
    css += TitleButtonSelectors(false) + " { background-image: none; }";
    css += TitleButtonSelectors(true) + " { color: " + fg + "; -gtk-icon-shadow: none; }";
    return css;
}

// Rounding applies only to client-side decorated windows marked for corners that are not square,
// maximized, fullscreen or tiled. A square window forces every radius to 0.
std::string CornerCss() {
    const std::string r = std::to_string(kCornerRadiusPx) + "px";
    const std::string s = "window.bwc-corners.csd:not(.bwc-square):not(.maximized):not(.fullscreen):not(.tiled)";
    std::string css = "window.bwc-corners { background-color: transparent; }";
    css += s + " decoration { border-radius: " + r + "; }";
    css += s + " > .titlebar, " + s + " > .titlebar:backdrop { border-radius: " + r + " " + r;
    css += " 0 0; }window.bwc-square decoration, window.bwc-square.csd > .titlebar, window.bwc-square.csd > "
           ".titlebar headerbar, window.bwc-square headerbar.titlebar, window.bwc-square "
           "headerbar.titlebar:backdrop { border-radius: 0; }";
    return css;
}

std::string SuggestedSaveName(const std::string& name, const std::string& extension) {
    // An empty name stays empty, so the chooser is never preset with a bare extension.
    if (name.empty()) return name;
    return SaveNameWithExtension(name, extension);
}

std::string SaveNameWithExtension(const std::string& path, const std::string& extension) {
    const std::string tail = "." + extension;
    // Example: "report.PDF" with "pdf" becomes "report.PDF.pdf".
    return EndsWith(path, tail) ? path : path + tail;
}

bool InTitleBand(const WindowRect& a, double x, double y) {
    // Example: a page at y 64 gives a band covering y 0 up to, but not including, 64.
    return a.x <= x && x < a.x + a.w && a.y - kTitleBandPx <= y && y < a.y;
}

bool DecorationLayoutLacksButtons(const char* layout) {
    // Substring search: "menu:minimize,close" gives false, "menu:close" gives true.
    return !layout || (!std::strstr(layout, "minimize") && !std::strstr(layout, "maximize"));
}
