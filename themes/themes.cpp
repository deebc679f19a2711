// The theme store: the installed-theme table rebuilt by scans, installation with conflict naming, deletion with
// the fallback to the built-in look, the skin cache and the bindings that read them, and the change notices.
// Installation and deletion hold g_ThemesMutex for their whole run; a scan only for the exchange of tables.
#include "themes/themes.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "engine/file_replace.h"
#include "engine/numtext.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/shared_files.h"
#include "webview/json.h"

GuardedText g_CurrentTheme{kBuiltInThemeKey};
GuardedText g_PendingThemeAlert{""};

namespace {

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[text.size() - suffix.size() + i]);
        if (std::tolower(a) != static_cast<unsigned char>(suffix[i])) return false;
    }
    return true;
}

}  // namespace

std::recursive_mutex g_ThemesMutex;
std::map<std::string, CustomThemeDef> g_CustomThemes;
SkinCache g_SkinCache;

namespace {

constexpr const char* kExtensionMessage = "Brindlewoxcast only imports .bwctheme theme files.";
constexpr const char* kKeyMessage =
    "That theme file's name uses characters Brindlewoxcast doesn't allow in a theme key - only letters, digits, "
    "spaces, and _ - . ( ) are permitted. Rename the file and try again.";
constexpr const char* kInvalidMessage =
    "That theme file failed validation and was not imported - it may be corrupted, too large, or contain a value "
    "outside what a theme file is allowed to carry.";
constexpr const char* kCopyMessage = "Could not copy that theme file into Brindlewoxcast's themes folder.";
constexpr size_t kExtensionLength = 9;  // ".bwctheme"

// The names in a folder, sorted byte-wise so that scans and conflict checks do not depend on directory order.
std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_type == DT_DIR) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The theme key of a file name, or empty when the name has no theme extension (in any letter case).
std::string KeyOfName(const std::string& name) {
    if (name.size() <= kExtensionLength || !HasBwcThemeExtension(name)) return std::string();
    return name.substr(0, name.size() - kExtensionLength);
}

// The folder's files of that key, whatever the letter case of their extension.
std::vector<std::string> FilesOfKey(const std::vector<std::string>& names, const std::string& key) {
    std::vector<std::string> found;
    for (const std::string& n : names)
        if (KeyOfName(n) == key) found.push_back(n);
    return found;
}

bool FileHasBytes(const std::string& path, const std::string& bytes) {
    std::string existing;
    return ReadRegularFileWithinCap(path, kThemeFileCap, existing, nullptr) && existing == bytes;
}

constexpr const char* kInstallPrefix = ".install-";

// Writes the text to a fresh file of the folder whose name does not end in the theme extension (so no scan
// lists it half-written); the path, or empty on failure.
std::string WriteTemporary(const std::string& dir, const std::string& text) {
    std::string tmpl = dir + "/" + kInstallPrefix + "XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return std::string();
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) return tmpl;
    ::unlink(tmpl.c_str());
    return std::string();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void RemoveThemeInstallLeftovers() { RemoveLeftoverFiles(GetThemesDirPath(), kInstallPrefix); }

bool IsBuiltInThemeKey(const std::string& key) { return key == kBuiltInThemeKey || key == "brindlewoxcast-light"; }

namespace {

// Counts installations and deletions (under g_ThemesMutex), so a scan can tell that the folder changed under it.
uint64_t g_StoreChanges = 0;

// What was found of each file of the folder, by path, with the stamp of the state it was read in. A theme of
// 12 MiB takes a quarter of a second to validate, and every scan, notice and skin request would otherwise do it
// again for every installed theme.
struct CheckedFile {
    ThemeFileStamp stamp;
    bool valid = false;
    CustomThemeDef def;
};
std::mutex g_CheckedMutex;  // guards g_Checked only, never held while a file is read
std::map<std::string, CheckedFile> g_Checked;

int64_t CoarseNowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// NOTE: file times come from the kernel's coarse clock, so two writes within one tick can leave the same time.
// A result is kept only for a file last modified before its read began: any later change then moves the time.
bool Settled(const ThemeFileStamp& stamp, int64_t readStartedNs) {
    return stamp.size >= 0 && stamp.modifiedNs < readStartedNs;
}

// Validates a file of the folder unless this state of it was validated before; stamp gets the state the result
// belongs to.
bool CheckThemeFile(const std::string& path, CustomThemeDef& def, ThemeFileStamp& stamp) {
    ThemeFileStamp now;
    if (!StampOfThemeFile(path, now)) return false;
    {
        std::lock_guard<std::mutex> lock(g_CheckedMutex);
        auto it = g_Checked.find(path);
        if (it != g_Checked.end() && it->second.stamp == now) {
            def = it->second.def;
            stamp = now;
            return it->second.valid;
        }
    }
    const int64_t started = CoarseNowNs();
    std::string bytes;
    ThemeFileStamp read;
    CustomThemeDef fresh;
    const bool valid = ReadRegularFileWithinCap(path, kThemeFileCap, bytes, nullptr, &read) &&
                       ValidateBwcThemeData(bytes, fresh);
    if (valid) fresh.filePath = path;
    if (Settled(read, started)) {
        std::lock_guard<std::mutex> lock(g_CheckedMutex);
        g_Checked[path] = CheckedFile{read, valid, fresh};
    }
    def = std::move(fresh);
    stamp = read;
    return valid;
}

// Whether this state of the file was validated as a theme with a skin.
bool KnownSkinnedTheme(const std::string& path, const ThemeFileStamp& stamp) {
    std::lock_guard<std::mutex> lock(g_CheckedMutex);
    auto it = g_Checked.find(path);
    return it != g_Checked.end() && it->second.stamp == stamp && it->second.valid && it->second.def.hasSkin;
}

struct FolderRead {
    std::map<std::string, CustomThemeDef> table;
    std::map<std::string, ThemeFileStamp> stamps;  // by key, of the files listed
};

FolderRead ReadThemesFolder() {
    const std::string dir = GetThemesDirPath();
    FolderRead read;
    std::set<std::string> seen;
    for (const std::string& name : FolderNames(dir)) {
        const std::string key = KeyOfName(name);
        if (!IsValidThemeKey(key)) continue;
        const std::string path = dir + "/" + name;
        seen.insert(path);
        CustomThemeDef def;
        ThemeFileStamp stamp;
        if (!CheckThemeFile(path, def, stamp)) continue;
        read.table[key] = std::move(def);
        read.stamps[key] = stamp;
    }
    // Files gone from the folder are forgotten.
    std::lock_guard<std::mutex> lock(g_CheckedMutex);
    for (auto it = g_Checked.begin(); it != g_Checked.end();) it = seen.count(it->first) ? std::next(it) : g_Checked.erase(it);
    return read;
}

}  // namespace

void ScanCustomThemes() {
    // The folder is read without the lock, so a long scan never blocks the bindings. A table read before an
    // installation or deletion of this process finished must not replace the newer one (a deleted theme would
    // come back, or a fresh one vanish and then be impossible to delete), so such a read is done again, and
    // after a few tries once more under the lock.
    FolderRead read;
    for (int attempt = 0;; ++attempt) {
        uint64_t before;
        {
            std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
            before = g_StoreChanges;
        }
        if (attempt < 4) read = ReadThemesFolder();
        std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
        if (attempt >= 4) {
            read = ReadThemesFolder();
        } else if (g_StoreChanges != before) {
            continue;
        }
        g_CustomThemes.swap(read.table);
        // The cached skin stays only while it is the very file the table lists for its key, unchanged.
        auto entry = g_CustomThemes.find(g_SkinCache.key);
        auto stamp = read.stamps.find(g_SkinCache.key);
        const bool keep = g_SkinCache.valid && g_SkinCache.settled && entry != g_CustomThemes.end() &&
                          stamp != read.stamps.end() && entry->second.filePath == g_SkinCache.filePath &&
                          stamp->second == g_SkinCache.stamp;
        if (!keep) g_SkinCache.Clear();
        break;
    }
    // The previous table goes here, after the lock.
}

void ThemesFolderWatchCallback() {
    // A theme copied in is often still being written at the first event, so one run rescans three times over
    // the 700 ms that follow it; events during the run start nothing more. Shutdown lets the current wait and
    // its rescan finish but starts no further wait and no page notice; the panels still hear of it.
    const int waits[] = {300, 200, 200};
    for (int ms : waits) {
        if (!g_AppRunning.load()) break;
        SleepMs(ms);
        ScanCustomThemes();
    }
    if (g_AppRunning.load()) g_MasterEvalFn(std::string(kThemeFolderChangedScript));
    NotifyChildWindowsThemesChanged();
}

ThemeRescanner::ThemeRescanner(std::function<void()> scanned)
    : scanned_(std::move(scanned)), thread_([this] { Run(); }) {}

ThemeRescanner::~ThemeRescanner() { Stop(); }

void ThemeRescanner::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ThemeRescanner::Request() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

void ThemeRescanner::Run() {
    ::pthread_setname_np(::pthread_self(), "BWC theme scan");
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        if (stopping_) return;
        requested_ = false;
        lock.unlock();
        ScanCustomThemes();
        if (scanned_) scanned_();
        lock.lock();
    }
}

std::function<void()> ChildThemesChangedCallback(std::shared_ptr<ThemeRescanner> rescanner) {
    return [rescanner = std::move(rescanner)] { rescanner->Request(); };
}

std::function<void()> PanelThemeNotice(std::function<bool()> pageLoaded,
                                       std::function<void(const std::string&)> eval) {
    return [pageLoaded = std::move(pageLoaded), eval = std::move(eval)] {
        if (pageLoaded && pageLoaded() && eval) eval(kThemeFolderChangedScript);
    };
}

bool HasBwcThemeExtension(const std::string& path) { return EndsWithIgnoringCase(path, ".bwctheme"); }
bool HasBwcMacroExtension(const std::string& path) { return EndsWithIgnoringCase(path, ".bwcmacro"); }

std::string ImportThemeFromPath(const std::string& path) {
    std::string key;
    std::string message = InstallThemeFile(path, key);
    if (!message.empty()) return message;
    const bool saved = StoreCurrentTheme(key);
    NotifyChildWindowsThemesChanged();
    return saved ? std::string() : std::string(kThemeNotSavedMessage);
}

std::string BindMessage(const std::string& text) { return text.empty() ? std::string() : JsonEscapeForBind(text); }

std::string InstallThemeFile(const std::string& path, std::string& keyOut) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    if (!HasBwcThemeExtension(path)) return kExtensionMessage;
    const size_t slash = path.find_last_of("/\\");
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string key = fileName.substr(0, fileName.size() - kExtensionLength);
    const std::string extension = fileName.substr(fileName.size() - kExtensionLength);
    if (!IsValidThemeKey(key)) return kKeyMessage;
    CustomThemeDef def;
    std::string text;
    if (!ParseAndValidateBwcTheme(path, def, nullptr, nullptr, nullptr, &text)) return kInvalidMessage;

    const std::string dir = GetThemesDirPath();
    const std::vector<std::string> names = FolderNames(dir);
    // A key is taken by a file of any extension case (the scan would list only one of two such files) and by
    // the page's built-in looks.
    auto taken = [&](const std::string& k) { return IsBuiltInThemeKey(k) || !FilesOfKey(names, k).empty(); };

    // The next numbered name from n on that no file has; a numbered key the scan would refuse is not used, so
    // the installed theme stays listed.
    auto nextNumbered = [&](int& n) {
        for (; n <= 999; ++n) {
            const std::string numbered = key + " (" + std::to_string(n) + ")";
            if (IsValidThemeKey(numbered) && !taken(numbered) &&
                !PlatformFileExists(dir + "/" + numbered + ".bwctheme")) {
                return numbered + ".bwctheme";
            }
        }
        return std::string();
    };

    std::string installedName;
    int n = 2;
    std::string target;
    if (!taken(key)) {
        target = key + extension;
    } else {
        for (const std::string& existing : FilesOfKey(names, key))
            if (FileHasBytes(dir + "/" + existing, text)) installedName = existing;
        if (installedName.empty()) target = nextNumbered(n);
    }
    if (installedName.empty()) {
        if (target.empty()) return kCopyMessage;
        // The copy lands whole under a name no scan reads, then is linked into place without replacing
        // anything: a name taken meanwhile moves on to the next number.
        const std::string temporary = WriteTemporary(dir, text);
        if (temporary.empty()) return kCopyMessage;
        installedName = LinkWithoutReplacing(temporary, dir, target, [&] { return nextNumbered(n); });
        ::unlink(temporary.c_str());
        if (installedName.empty()) return kCopyMessage;
    }

    const std::string installedKey = installedName.substr(0, installedName.size() - kExtensionLength);
    // The table points at the installed copy: the user's file may move or change after an import.
    def.filePath = dir + "/" + installedName;
    g_CustomThemes[installedKey] = std::move(def);
    ++g_StoreChanges;
    if (g_SkinCache.key == installedKey) g_SkinCache.Clear();
    keyOut = installedKey;
    return std::string();
}

std::string LinkWithoutReplacing(const std::string& temporary, const std::string& dir, std::string name,
                                 const std::function<std::string()>& next) {
    while (!name.empty()) {
        if (::link(temporary.c_str(), (dir + "/" + name).c_str()) == 0) return name;
        if (errno != EEXIST) return std::string();
        name = next();
    }
    return std::string();
}

std::string BindDeleteTheme(const std::string& argument) {
    const std::string key = ParseJSString(argument);
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    auto it = g_CustomThemes.find(key);
    if (it == g_CustomThemes.end()) return std::string();
    const std::string dir = GetThemesDirPath();
    // Every file of the key goes, whatever the case of its extension, or the next scan would list it again.
    for (const std::string& name : FilesOfKey(FolderNames(dir), key)) PlatformDeleteFile(dir + "/" + name);
    g_CustomThemes.erase(it);
    ++g_StoreChanges;
    if (g_SkinCache.key == key) g_SkinCache.Clear();
    if (g_CurrentTheme.Get() == key) StoreCurrentTheme(kBuiltInThemeKey);
    NotifyChildWindowsThemesChanged();
    return std::string();
}

std::string BindGetCustomThemes() {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    std::string out = "[";
    for (const auto& [key, t] : g_CustomThemes) {
        if (out.size() > 1) out += ',';
        out += "{\"key\":" + JsonEscapeForBind(key) + ",\"name\":" + JsonEscapeForBind(t.name) +
               ",\"bgMain\":" + JsonEscapeForBind(t.bgMain) + ",\"bgPanel\":" + JsonEscapeForBind(t.bgPanel) +
               ",\"bgHeader\":" + JsonEscapeForBind(t.bgHeader) + ",\"accent\":" + JsonEscapeForBind(t.accent) +
               ",\"accentHover\":" + JsonEscapeForBind(t.accentHover) + ",\"text\":" + JsonEscapeForBind(t.text) +
               ",\"font\":" + JsonEscapeForBind(t.font) + ",\"hasSkin\":" + (t.hasSkin ? "true" : "false") + "}";
    }
    return out + "]";
}

bool FillSkinCache(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    if (g_SkinCache.valid && g_SkinCache.key == key) return true;
    g_SkinCache.Clear();
    auto it = g_CustomThemes.find(key);
    if (it == g_CustomThemes.end() || !it->second.hasSkin) return false;
    const std::string path = it->second.filePath;
    const int64_t started = CoarseNowNs();
    std::string text;
    ThemeFileStamp stamp;
    if (!ReadRegularFileWithinCap(path, kThemeFileCap, text, nullptr, &stamp)) return false;
    // The file is read whole again for its pieces, but validated only when this state of it was not.
    if (!KnownSkinnedTheme(path, stamp)) {
        CustomThemeDef fresh;
        if (!ValidateBwcThemeData(text, fresh) || !fresh.hasSkin) return false;
    }
    const std::string skin = JsonParseField(text, "skin");
    if (skin.empty()) return false;
    static const std::vector<std::string> kSkinMembers{"template", "pieces", "font"};
    std::vector<std::string> members = webview::json_parse_fields(skin, kSkinMembers);
    if (members[0] != "1") return false;
    SkinCache filled;
    if (!members[1].empty()) {
        SkinPieceValues read = ReadSkinPieces(members[1]);
        for (size_t i = 0; i < read.names.size(); ++i)
            if (FindSkinPiece(read.names[i])) filled.pieces[read.names[i]] = std::move(read.values[i]);
    }
    filled.font = std::move(members[2]);
    filled.key = key;
    filled.valid = true;
    filled.filePath = path;
    filled.stamp = stamp;
    filled.settled = Settled(stamp, started);
    g_SkinCache = std::move(filled);
    return true;
}

std::string BindGetSkinPiece(const std::string& argument) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    const std::vector<std::string> parts = SplitString(ParseJSString(argument), '|');
    if (parts.size() != 2 || !FillSkinCache(parts[0])) return "\"\"";
    auto it = g_SkinCache.pieces.find(parts[1]);
    return it == g_SkinCache.pieces.end() ? "\"\"" : JsonEscapeForBind(it->second);
}

std::string BindGetSkinFont(const std::string& argument) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    if (!FillSkinCache(ParseJSString(argument))) return "\"\"";
    return JsonEscapeForBind(g_SkinCache.font);
}

std::string BindGetPendingThemeAlert() { return JsonEscapeForBind(g_PendingThemeAlert.Take()); }

namespace {

// Held across the comparison, the save and the set, so that the key last saved is the key last set. The main
// page chooses on the GTK thread and a panel on the command handler's thread: apart, the two steps could
// interleave and leave one key in memory and the other in theme.txt. Taken after g_ThemesMutex (a deletion
// falls back while holding it), never before; nothing else is taken under it.
std::mutex g_ThemeKeyMutex;

// True when the key was taken and differs from the current one; error, the errno of a save that failed.
bool TakeThemeKey(const std::string& key, int* error = nullptr) {
    if (!IsValidThemeKey(key)) return false;
    bool changed = false;
    return StoreCurrentTheme(key, &changed, error) && changed;
}

}  // namespace

std::atomic<void (*)(const std::string& key)> g_ThemeKeySavedHook{nullptr};

bool StoreCurrentTheme(const std::string& key, bool* changed, int* error) {
    std::lock_guard<std::mutex> lock(g_ThemeKeyMutex);
    // Saved first: a current key that theme.txt does not hold would differ in the panels and at the next start.
    if (const FileWriteResult saved = SaveThemeToFile(key); !saved) {
        if (error) *error = saved.error;
        return false;
    }
    if (auto hook = g_ThemeKeySavedHook.load()) hook(key);
    if (changed) *changed = g_CurrentTheme.Get() != key;
    g_CurrentTheme.Set(key);
    return true;
}

namespace {

std::string ThemeNotSavedMessage(int error) {
    if (error == 0) return std::string();
    std::string folder = GetThemeFilePath();
    folder.erase(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
    return "Couldn't switch to that theme: it could not be saved in " + folder + " (" + FileErrorCause(error) +
           "), so the theme you had stays. Make room there, and choose it again.";
}

}  // namespace

std::string ApplyThemeKey(const std::string& key) {
    int error = 0;
    if (TakeThemeKey(key, &error)) NotifyChildWindowsThemesChanged();
    return ThemeNotSavedMessage(error);
}

std::string ApplyThemeKeyFromPanel(const std::string& key) {
    int error = 0;
    if (TakeThemeKey(key, &error)) {
        g_MasterEvalFn(std::string(kThemeFolderChangedScript));
        NotifyChildWindowsThemesChanged();
    }
    return ThemeNotSavedMessage(error);
}
