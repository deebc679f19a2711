// The theme store of one process and what the rest of the program uses of it: the current theme key, the one
// alert kept for the main page, the installed-theme table and its scan, installation with conflict naming,
// deletion, the one-theme skin cache behind the skin bindings, the change notices and colour parsing.
// Bindings run on the GTK thread; the main process's folder-watch scans run on a worker thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

// The skin of at most one theme, as the base64 texts stored in its file. A scan keeps it while the file it was
// read from is unchanged (settled: last modified before the read began, so a later change shows in the stamp).
struct SkinCache {
    std::string key;
    std::map<std::string, std::string> pieces;
    std::string font;
    bool valid = false;
    std::string filePath;
    ThemeFileStamp stamp;
    bool settled = false;
    void Clear() {
        key.clear();
        pieces.clear();
        font.clear();
        valid = false;
        filePath.clear();
        stamp = ThemeFileStamp();
        settled = false;
    }
};

// Guards g_CustomThemes and g_SkinCache. Recursive: a skin binding holds it while FillSkinCache takes it again,
// so no scan can empty the cache between the fill and the lookup. Taken before g_ChildrenMutex (a deletion
// signals the panels while holding it), never after.
extern std::recursive_mutex g_ThemesMutex;
extern std::map<std::string, CustomThemeDef> g_CustomThemes;
extern SkinCache g_SkinCache;

// Rebuilds the table from the themes folder (read without the lock) and empties the skin cache unless the file
// of the cached skin is unchanged. Each file is validated once per change: a file whose device, inode, size and
// modification time are those of an earlier validation in this process keeps that result.
void ScanCustomThemes();
// Handed to OsWatchDirectory for the themes folder; runs on the directory-watch thread.
void ThemesFolderWatchCallback();

// Rescans the themes folder on a thread of its own ("BWC theme scan"), so the UI thread of a pop-out panel never
// reads or validates a theme file: requests during a scan give one more scan after it, however many arrive.
// After each scan `scanned` runs on that thread (a panel posts its page notice to its GTK thread from there).
class ThemeRescanner {
public:
    explicit ThemeRescanner(std::function<void()> scanned);
    ~ThemeRescanner();  // Stop()
    ThemeRescanner(const ThemeRescanner&) = delete;
    ThemeRescanner& operator=(const ThemeRescanner&) = delete;
    void Request();  // any thread; returns at once; ignored once stopped
    // Lets a scan under way finish (with its `scanned`), then joins; nothing runs after it returns.
    void Stop();

private:
    void Run();
    std::function<void()> scanned_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The SIGUSR1 handler of a pop-out panel process (register it with OsOnThemesChangedSignal): asks the
// rescanner for a scan. The rescanner's `scanned` should post PanelThemeNotice to the panel's GTK thread; stop
// the rescanner before the window goes.
std::function<void()> ChildThemesChangedCallback(std::shared_ptr<ThemeRescanner> rescanner);
// What a panel does on its GTK thread after a rescan: tells the window's page unless it has no page loaded yet.
std::function<void()> PanelThemeNotice(std::function<bool()> pageLoaded,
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
// Gives a complete temporary file of `dir` the first name, from `name` on, that no entry of the folder has:
// link() never replaces a file, so a name taken since the caller looked moves on to next(), which returns the
// following candidate or empty when there is none. The name used, or empty (the temporary stays for the caller).
std::string LinkWithoutReplacing(const std::string& temporary, const std::string& dir, std::string name,
                                 const std::function<std::string()>& next);
// Removes the temporaries that installations cut short by a kill left in the themes folder. Any window process
// may be installing a theme, so only for a caller that knows none runs (the main process's start-up).
void RemoveThemeInstallLeftovers();
// InstallThemeFile; on success the key becomes current, is saved and the pop-out panels are told. A key that
// cannot be saved to theme.txt does not become current, and the message says so (the theme stays installed).
std::string ImportThemeFromPath(const std::string& path);
inline constexpr const char* kThemeNotSavedMessage =
    "The theme was installed, but Brindlewoxcast could not save it as the current theme - the disk may be full. "
    "Free some space and choose it from the Theme list.";

// Empty for an empty text, else the text as a JSON string.
std::string BindMessage(const std::string& text);

std::string BindGetCustomThemes();
std::string BindGetSkinPiece(const std::string& argument);
std::string BindGetSkinFont(const std::string& argument);
std::string BindDeleteTheme(const std::string& argument);
std::string BindGetPendingThemeAlert();
// Saves key to theme.txt and makes it current as one step: two windows choosing at the same moment leave the
// same key in memory and in the file. A key that cannot be saved does not become current (false). changed, when
// given, tells whether the saved key differs from the one current before; error, the errno of a failed save. Any
// thread; takes no other lock.
bool StoreCurrentTheme(const std::string& key, bool* changed = nullptr, int* error = nullptr);
// A seam for the tests of that one step: when set, it runs on the choosing thread after the key was saved and
// before it is made current, so that a test can put another choice in between. The program never sets it.
extern std::atomic<void (*)(const std::string& key)> g_ThemeKeySavedHook;
// setTheme of the main page: a well-formed key, taken as given, becomes the current theme and is saved to
// theme.txt (every window reads it back); anything else is ignored. When the key changed the pop-out panels are
// told, so every window follows the shared theme. A key that cannot be saved stays the page's alone: the answer is
// the message for the person (the folder and the cause), empty otherwise. Any thread.
std::string ApplyThemeKey(const std::string& key);
// setTheme of a panel (asked over its peer connection, or sent on the command socket): the same, and the main page
// is told as well; the answer, the message for the panel's page when the key could not be saved.
std::string ApplyThemeKeyFromPanel(const std::string& key);
