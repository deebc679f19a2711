// The two registration helpers every web window of the program shares: the title-bar colour binding and the
// paste binding. GTK thread.
#pragma once

namespace webview {
class Webview;
}

// Sets the default title-bar colours (#0d0e15 on white text), then binds setTitleBarColors for nativeWindow.
void BindTitleBarColors(webview::Webview& window, void* nativeWindow);
// Binds bwcLinuxPaste: the clipboard's (or, for "primary", the primary selection's) text as a JSON string.
void BindLinuxPaste(webview::Webview& window);
