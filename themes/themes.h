// The theme store of one process and what the rest of the program uses of it: the current theme key, the one
// alert kept for the main page, the installed-theme table and its scan, installation with conflict naming,
// deletion, the one-theme skin cache behind the skin bindings, the change notices and colour parsing.
// Bindings run on the GTK thread; the main process's folder-watch scans run on a worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "themes/theme_file.h"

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

// The skin of at most one theme, as the base64 texts stored in its file.
struct SkinCache {
    std::string key;
    std::map<std::string, std::string> pieces;
    std::string font;
    bool valid = false;
    void Clear() {
        key.clear();
        pieces.clear();
        font.clear();
        valid = false;
    }
};

// Guards g_CustomThemes and g_SkinCache. Recursive: a skin binding holds it while FillSkinCache takes it again,
// so no scan can empty the cache between the fill and the lookup. Taken before g_ChildrenMutex (a deletion
// signals the panels while holding it), never after.
extern std::recursive_mutex g_ThemesMutex;
extern std::map<std::string, CustomThemeDef> g_CustomThemes;
extern SkinCache g_SkinCache;

// Rebuilds the table from the themes folder (read and validated without the lock) and empties the skin cache.
void ScanCustomThemes();
// Handed to OsWatchDirectory for the themes folder; runs on the directory-watch thread.
void ThemesFolderWatchCallback();
// The SIGUSR1 handler of a pop-out panel process (register it with OsOnThemesChangedSignal): rescans, then
// tells the window's page unless it has no page loaded yet.
std::function<void()> ChildThemesChangedCallback(std::function<bool()> pageLoaded,
                                                 std::function<void(const std::string&)> eval);
inline constexpr const char* kThemeFolderChangedScript =
    "if (window.onThemeFolderChanged) window.onThemeFolderChanged();";
// The looks the pages offer without a file; no installed theme may take their keys.
bool IsBuiltInThemeKey(const std::string& key);
// Makes the cache hold that theme's skin; false (cache empty) when it has no usable skin.
bool FillSkinCache(const std::string& key);

bool HasBwcThemeExtension(const std::string& path);
bool HasBwcMacroExtension(const std::string& path);

// Empty text and key filled on success, else a message for the user.
std::string InstallThemeFile(const std::string& path, std::string& key);
// InstallThemeFile; on success the key becomes current, is saved and the pop-out panels are told.
std::string ImportThemeFromPath(const std::string& path);

// Empty for an empty text, else the text as a JSON string.
std::string BindMessage(const std::string& text);

std::string BindGetCustomThemes();
std::string BindGetSkinPiece(const std::string& argument);
std::string BindGetSkinFont(const std::string& argument);
std::string BindDeleteTheme(const std::string& argument);
std::string BindGetPendingThemeAlert();
// setTheme of the main page and of the command socket: a well-formed key, taken as given, becomes the current
// theme and is saved to theme.txt (every window reads it back); anything else is ignored. Any thread.
void ApplyThemeKey(const std::string& key);
