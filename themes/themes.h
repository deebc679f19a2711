// What the rest of the program uses of the themes: the current theme key, the one alert kept for the main page,
// the installed-theme scan and folder watch, theme file installation, colour parsing and the theme bindings.
// Until theme files can be validated and installed, no theme is installed: the list is empty, installation
// refuses every file and the skin bindings answer empty strings.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// A text that the GTK thread and the command-socket thread both read and replace.
class GuardedText {
public:
    explicit GuardedText(std::string initial) : text_(std::move(initial)) {}
    std::string Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    void Set(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.swap(text);
    }
    // The text, leaving it empty.
    std::string Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string out;
        out.swap(text_);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The key of the current theme; the built-in key "brindlewoxcast" until set.
extern GuardedText g_CurrentTheme;
// One alert text kept for the main page until it asks (getPendingThemeAlert).
extern GuardedText g_PendingThemeAlert;

void ScanCustomThemes();
// Handed to OsWatchDirectory for the themes folder; runs on the directory-watch thread.
void ThemesFolderWatchCallback();

bool HasBwcThemeExtension(const std::string& path);
bool HasBwcMacroExtension(const std::string& path);

// Empty text and key filled on success, else a message for the user.
std::string InstallThemeFile(const std::string& path, std::string& key);
// InstallThemeFile; on success the key becomes current, is saved and the pop-out panels are told.
std::string ImportThemeFromPath(const std::string& path);

// Empty for an empty text, else the text as a JSON string.
std::string BindMessage(const std::string& text);
// '#rgb', '#rrggbb' or 'rgb(r, g, b)' with parts below 256, white space around it allowed.
bool ParseThemeColor(const std::string& text, uint8_t& r, uint8_t& g, uint8_t& b);

std::string BindGetCustomThemes();
std::string BindGetSkinPiece(const std::string& argument);
std::string BindGetSkinFont(const std::string& argument);
std::string BindDeleteTheme(const std::string& argument);
std::string BindGetPendingThemeAlert();
// setTheme of the main page and of the command socket: a well-formed key, taken as given, becomes the current
// theme and is saved to theme.txt (every window reads it back); anything else is ignored. Any thread.
void ApplyThemeKey(const std::string& key);
