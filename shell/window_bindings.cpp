// Title-bar colour and paste bindings shared by the main window, the timeline editor and the panel windows.
#include "shell/window_bindings.h"

#include <string>

#include "engine/text_helpers.h"
#include "platform/linux/os_window.h"
#include "shell/bind_helpers.h"
#include "shell/theme_color.h"
#include "webview/webview.h"

void BindTitleBarColors(webview::Webview& window, void* nativeWindow) {
    TitleBarColors defaults;
    defaults.bgR = 13;
    defaults.bgG = 14;
    defaults.bgB = 21;
    defaults.fgR = defaults.fgG = defaults.fgB = 255;
    OsSetTitleBarColors(nativeWindow, defaults);
    window.bind("setTitleBarColors", [nativeWindow](const std::string& args) {
        const std::string text = ParseJSString(args);
        const size_t bar = text.find('|');
        if (bar == std::string::npos) return std::string();
        TitleBarColors colors;
        if (ParseThemeColor(text.substr(0, bar), colors.bgR, colors.bgG, colors.bgB) &&
            ParseThemeColor(text.substr(bar + 1), colors.fgR, colors.fgG, colors.fgB)) {
            OsSetTitleBarColors(nativeWindow, colors);
        }
        return std::string();
    });
}

void BindLinuxPaste(webview::Webview& window) {
    window.bind("bwcLinuxPaste", [](const std::string& args) {
        // Clipboard text is outside text: it reaches the page only as a JSON string.
        return JsonEscapeForBind(OsReadClipboardText(ParseJSString(args) == "primary"));
    });
}
