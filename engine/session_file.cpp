// session.dat: writer, reader, the default-profile guarantee and the autosave thread.
//
// The autosave first compares a small key of the session (settings, names, revisions of the events) with the one
// it last wrote and stops there when nothing changed. Otherwise the save builds the whole text from a copy of the
// profiles (profileMutex is held only for the copy), skips the write when the text equals the last one written,
// and replaces the file atomically through a temporary file in
// the same folder, so a crash or a full disk never leaves a truncated session behind. One save lock is held for
// the whole save, so the autosave thread and shutdown can never write an older text over a newer one.
#include "engine/session_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>

#include "engine/file_replace.h"
#include "engine/numtext.h"
#include "engine/os_calls.h"
#include "engine/recorder.h"
#include "engine/settings_lines.h"
#include "engine/state.h"
#include "engine/text_helpers.h"

namespace {

// Order: g_SaveMutex, then profileMutex (try-lock for the autosave), then lastLock. Nothing takes them the
// other way round.
std::mutex g_SaveMutex;
std::mutex lastLock;
size_t lastHash = 0;
int64_t lastSize = -1;
// Set when a session file that could not be loaded could not be moved aside either: no save may then write
// defaults over the user's profiles. Guarded by g_SaveMutex.
bool g_KeepUnloadedFile = false;

// The errno of the save that failed last, 0 once one succeeds (or finds the file current). The page hears of every
// change of it, so a failing save is shown while it lasts and the notice goes with the first save that works.
std::atomic<int> g_SaveError{0};

// What the person is told of a session file that could not be loaded at the start; empty when it loaded.
std::mutex g_UnloadedNoticeMutex;
std::string g_UnloadedNotice;

void RecordSaveOutcome(int error) {
    if (g_SaveError.exchange(error) != error) AnnounceStatusChange();
}

// A larger file is not read: it is far beyond any real session, and reading it could exhaust memory.
constexpr int64_t kMaxSessionBytes = int64_t{1} << 30;

// A name or settings text must stay on its own line whatever a page or a macro file put into it.
void AppendLineText(std::string& out, const std::string& text) {
    for (char c : text) out += (c == '\n') ? ' ' : c;
}

void AppendEvent(std::string& out, const UnifiedEvent& e) {
    // Shortest exact form: six digits would lose 10 ms of a long recording at every restart.
    AppendEventFields(out, e, FormatShortest);
    out += '\n';
}

// What the text says apart from the events themselves: the settings line, the current index and each profile's
// name, settings line and the revision of its events (EventList). Every change of the session changes one of
// them, so an unchanged key means an unchanged text, known without copying a single event: with a profile of a
// million events, building the text only to find it unchanged cost a tenth of a core while the program sat idle.
struct SessionKey {
    std::string settings;
    int32_t current = 0;
    std::vector<std::string> names;
    std::vector<std::string> lines;
    std::vector<uint64_t> revisions;

    bool operator==(const SessionKey& o) const {
        return current == o.current && revisions == o.revisions && settings == o.settings && names == o.names &&
               lines == o.lines;
    }
};

// The caller holds profileMutex.
void ReadSessionKeyLocked(SessionKey& key) {
    key.current = currentProfileIdx;
    key.names.clear();
    key.lines.clear();
    key.revisions.clear();
    for (const auto& p : profiles) {
        key.names.push_back(p.name);
        key.lines.push_back(p.settings);
        key.revisions.push_back(p.events.revision());
    }
}

// The key of the text last written (or found equal to the file), guarded by g_SaveMutex; none before the first.
SessionKey g_SavedKey;
bool g_HaveSavedKey = false;

// The save's copy of the events, kept between saves (guarded by g_SaveMutex): its buffers are sized and touched
// before profileMutex is taken, so the copy under the lock is a plain memory copy without allocation or page
// faults. A recording into a profile of a million events otherwise blocked the capture thread's appends for tens
// of milliseconds every five seconds.
std::vector<std::vector<UnifiedEvent>> g_SaveCopy;

bool LockProfiles(std::unique_lock<std::mutex>& lock, bool waitForLock) {
    if (waitForLock) {
        lock.lock();
        return true;
    }
    return lock.try_lock();
}

// Makes room in g_SaveCopy for lists of the given sizes, with some headroom for a recording that goes on.
void PrepareSaveCopy(const std::vector<size_t>& sizes) {
    g_SaveCopy.resize(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) PrepareEventsCopy(g_SaveCopy[i], sizes[i]);
}

// Builds and writes the file when its key changed since the last write (always, with `always`: the text is then
// compared instead). With waitForLock false a busy profileMutex skips the save.
void SaveSessionLocked(bool waitForLock, bool always) {
    if (g_KeepUnloadedFile) return;
    SessionKey key;
    key.settings = SerializeSettings();

    std::vector<size_t> sizes;
    bool unchanged = false;
    {
        std::unique_lock<std::mutex> lock(profileMutex, std::defer_lock);
        if (!LockProfiles(lock, waitForLock)) return;
        ReadSessionKeyLocked(key);
        unchanged = !always && g_HaveSavedKey && key == g_SavedKey;
        if (!unchanged) {
            sizes.reserve(profiles.size());
            for (const auto& p : profiles) sizes.push_back(p.events.size());
        }
    }
    if (unchanged) {
        RecordSaveOutcome(0);  // what the file holds, also after a change that was undone while saves failed
        return;
    }
    PrepareSaveCopy(sizes);
    std::vector<std::vector<UnifiedEvent>>& copy = g_SaveCopy;
    {
        std::unique_lock<std::mutex> lock(profileMutex, std::defer_lock);
        if (!LockProfiles(lock, waitForLock)) return;
        // The key is read again with the events it describes. Profiles added or grown past the headroom meanwhile
        // are copied with allocation, as before.
        ReadSessionKeyLocked(key);
        copy.resize(profiles.size());
        for (size_t i = 0; i < profiles.size(); ++i) {
            copy[i].assign(profiles[i].events.begin(), profiles[i].events.end());
        }
    }

    size_t eventCount = 0;
    for (const auto& events : copy) eventCount += events.size();
    std::string text = "SETTINGS:" + key.settings + "\n";
    text.reserve(text.size() + eventCount * 32 + copy.size() * 64);
    text += "CURRENT:" + FormatInt(key.current) + "\n";
    for (size_t i = 0; i < copy.size(); ++i) {
        text += "PROFILE:";
        AppendLineText(text, key.names[i]);
        text += '\n';
        if (!key.lines[i].empty()) {
            text += "PROFILESETTINGS:";
            AppendLineText(text, key.lines[i]);
            text += '\n';
        }
        for (const auto& e : copy[i]) AppendEvent(text, e);
    }

    const size_t hash = std::hash<std::string>{}(text);
    const int64_t size = static_cast<int64_t>(text.size());
    bool same = false;
    {
        std::lock_guard<std::mutex> lock(lastLock);
        same = hash == lastHash && size == lastSize;
    }
    if (!same) {
        FileWriteOptions options;
        options.durable = true;
        const FileWriteResult written = ReplaceFileText(GetSessionStateFilePath(), text, options);
        if (!written) {
            RecordSaveOutcome(written.error);  // the next save tries again
            return;
        }
        std::lock_guard<std::mutex> lock(lastLock);
        lastHash = hash;
        lastSize = size;
    }
    g_SavedKey = std::move(key);
    g_HaveSavedKey = true;
    RecordSaveOutcome(0);
}

void SaveSession(bool waitForLock, bool always) {
    std::lock_guard<std::mutex> saveLock(g_SaveMutex);
    try {
        SaveSessionLocked(waitForLock, always);
    } catch (const std::bad_alloc&) {
        // A failed save, like a full disk: the previous file stays and the next save tries again.
        RecordSaveOutcome(ENOMEM);
    }
}

bool StartsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

int64_t ClampToInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return v;
}

// One event line: the first eight comma-separated pieces, each of which must read.
bool ParseEventLine(std::string_view line, UnifiedEvent& e) {
    std::string_view pieces[8];
    size_t start = 0;
    for (int i = 0; i < 8; ++i) {
        if (start > line.size()) return false;
        size_t end = line.find(',', start);
        if (end == std::string_view::npos) end = line.size();
        pieces[i] = line.substr(start, end - start);
        start = end + 1;
    }
    e = UnifiedEvent{};
    int32_t down = 0;
    if (!ParseInt32Prefix(pieces[0], e.type) || !ParseDoublePrefix(pieces[1], e.time) ||
        !ParseInt64Prefix(pieces[2], e.x) || !ParseInt64Prefix(pieces[3], e.y) ||
        !ParseUInt64Prefix(pieces[4], e.flags) || !ParseInt32Prefix(pieces[5], e.vk) ||
        !ParseInt32Prefix(pieces[6], down) || !ParseInt32Prefix(pieces[7], e.wheel)) {
        return false;
    }
    // Coordinates are injected as 32-bit values; a file cannot make them wrap.
    e.x = ClampToInt32(e.x);
    e.y = ClampToInt32(e.y);
    e.down = down != 0;
    return true;
}

enum class ReadResult { kRead, kMissing, kUnreadable };

// `error` gets why a file that is there could not be read (EFBIG past the bound); it stays 0 for a file read.
ReadResult ReadWholeFile(const std::string& path, std::string& out, int& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return errno == ENOENT ? ReadResult::kMissing : ReadResult::kUnreadable;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) error = errno;
    if (ok && st.st_size > kMaxSessionBytes) {
        ok = false;
        error = EFBIG;
    }
    try {
        if (ok && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
        char buf[1 << 16];
        while (ok) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                error = errno;
            } else if (n == 0) {
                break;
            } else if (static_cast<int64_t>(out.size()) + n > kMaxSessionBytes) {
                ok = false;  // grew while being read
                error = EFBIG;
            } else {
                out.append(buf, static_cast<size_t>(n));
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        error = ENOMEM;
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok ? ReadResult::kRead : ReadResult::kUnreadable;
}

// Why the session file could not be loaded, as a person reads it; `error` 0 for a file read whole that holds no
// profile.
std::string UnloadableCause(int error) {
    switch (error) {
        case 0:
            return "it is not a file of saved profiles this version can read";
        case EACCES:
        case EPERM:
            return "you don't have permission to read it (a run as another user, such as with sudo, may have left it "
                   "that user's)";
        case EISDIR:
            return "a folder has its name";
        case EFBIG:
            return "it is far larger than any file of saved profiles";
        case ENOMEM:
            return "the computer is out of memory";
        default:
            return std::string("the system reported \"") + std::strerror(error) + "\"";
    }
}

// Moves path to the free name aside and never over an existing file: a copy kept earlier (within the same
// second, or by another start) holds profiles too. File systems without a no-replace rename (network ones) get a
// hard link and an unlink, which fail on a taken name as well; a folder cannot be linked, but a rename replaces
// no folder that holds anything. EEXIST tells that the name is taken.
bool RenameWithoutReplacing(const std::string& path, const std::string& aside) {
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        if (::rename(path.c_str(), aside.c_str()) == 0) return true;
        if (errno == ENOTEMPTY || errno == ENOTDIR) errno = EEXIST;
        return false;
    }
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), 0) != 0) return false;
    if (::unlink(path.c_str()) == 0) return true;
    const int unlinkError = errno;
    ::unlink(aside.c_str());  // the file stays where it was, as one name
    errno = unlinkError;
    return false;
}

// A session file that exists but cannot be loaded keeps the user's profiles for a later look: it is renamed
// aside before any save writes defaults, and the user is told once. The name carries the second; a second copy
// in the same second takes the next free number after it.
void SetUnloadableFileAside(const std::string& path, int error) {
    constexpr int kMaxNumberedCopies = 100;
    std::lock_guard<std::mutex> saveLock(g_SaveMutex);
    const std::string stem = path + ".unreadable-" + FormatInt(static_cast<int64_t>(std::time(nullptr)));
    std::string aside = stem;
    bool moved = RenameWithoutReplacing(path, aside);
    for (int n = 2; !moved && errno == EEXIST && n <= kMaxNumberedCopies; ++n) {
        aside = stem + "-" + FormatInt(n);
        moved = RenameWithoutReplacing(path, aside);
    }
    const std::string head = "Your saved profiles could not be loaded from " + path + ": " + UnloadableCause(error) + ". ";
    std::lock_guard<std::mutex> noticeLock(g_UnloadedNoticeMutex);
    if (moved) {
        std::fprintf(stderr, "BWC: %s could not be loaded; it was kept as %s and the defaults are used\n",
                     path.c_str(), aside.c_str());
        g_UnloadedNotice = head + "Nothing in it was changed: it was kept as " + aside +
                           ", and Brindlewoxcast started with the defaults.";
    } else {
        g_KeepUnloadedFile = true;
        std::fprintf(stderr, "BWC: %s could not be loaded and cannot be moved aside; it will not be saved over\n",
                     path.c_str());
        g_UnloadedNotice = head +
                           "Nothing in it was changed, and it will not be saved over, so nothing you change now is "
                           "saved. Make it readable, then start Brindlewoxcast again.";
    }
}

// Where the line after the name line of the profile at `index` begins in the file's text; npos without one.
size_t AfterProfileLine(const std::string& text, int32_t index) {
    int32_t seen = -1;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;
        if (end - pos > 7 && text.compare(pos, 8, "PROFILE:") == 0 && ++seen == index) return end + 1;
        pos = end + 1;
    }
    return std::string::npos;
}

// Builds the profiles from the file's text; false when it holds none.
bool ParseSession(const std::string& text, std::vector<MacroProfile>& loaded, int32_t& restoredIdx);

}  // namespace

void SaveSessionState() { SaveSession(false, false); }

bool SaveSessionStateAtExit() {
    if (isRecording.exchange(false)) FinishRecording();
    SaveSession(true, true);
    return g_SaveError.load() == 0;
}

std::string UnloadedSessionNotice() {
    std::lock_guard<std::mutex> lock(g_UnloadedNoticeMutex);
    return g_UnloadedNotice;
}

int SessionSaveError() {
    return g_SaveError.load();
}

bool LoadSessionState() {
    const std::string path = GetSessionStateFilePath();
    RemoveLeftoverTemporaries(path);
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_UnloadedNoticeMutex);
        g_UnloadedNotice.clear();
    }
    int error = 0;
    const ReadResult read = ReadWholeFile(path, text, error);
    if (read == ReadResult::kMissing) return false;
    std::vector<MacroProfile> loaded;
    int32_t restoredIdx = 0;
    bool parsed = false;
    if (read == ReadResult::kRead) {
        try {
            parsed = ParseSession(text, loaded, restoredIdx);
        } catch (const std::bad_alloc&) {
            parsed = false;
        }
    }
    if (!parsed) {
        // An empty file holds nothing to keep.
        if (read == ReadResult::kUnreadable || !text.empty()) SetUnloadableFileAside(path, error);
        return false;
    }

    const std::string liveProfileSettings = SerializeProfileSettings();
    std::lock_guard<std::mutex> lock(profileMutex);
    profiles = std::move(loaded);
    currentProfileIdx =
        (restoredIdx >= 0 && static_cast<size_t>(restoredIdx) < profiles.size()) ? restoredIdx : 0;
    auto& cur = profiles[static_cast<size_t>(currentProfileIdx)];
    if (cur.settings.empty()) {
        cur.settings = liveProfileSettings;
        // The save writes the line the load filled in, after the profile's name line; the file stands for it.
        const size_t at = AfterProfileLine(text, currentProfileIdx);
        if (at != std::string::npos) text.insert(at, "PROFILESETTINGS:" + liveProfileSettings + "\n");
    }
    {
        // The file as loaded is what the first save compares with: a run that changes nothing writes nothing, so a
        // full disk refuses it nothing of the person's.
        std::lock_guard<std::mutex> hashLock(lastLock);
        lastHash = std::hash<std::string>{}(text);
        lastSize = static_cast<int64_t>(text.size());
    }
    AnnounceEventsChange();
    return true;
}

namespace {

bool ParseSession(const std::string& text, std::vector<MacroProfile>& loaded, int32_t& restoredIdx) {
    std::string_view rest(text);
    auto nextLine = [&rest](std::string_view& line) {
        if (rest.empty()) return false;
        size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            line = rest;
            rest = {};
        } else {
            line = rest.substr(0, end);
            rest.remove_prefix(end + 1);
        }
        return true;
    };

    std::string_view line;
    if (!nextLine(line) || line.size() <= 8 || !StartsWith(line, "SETTINGS:")) return false;
    DeserializeSettings(std::string(line.substr(9)));

    restoredIdx = 0;
    if (nextLine(line) && line.size() > 7 && StartsWith(line, "CURRENT:")) {
        if (!ParseInt32Prefix(line.substr(8), restoredIdx)) restoredIdx = 0;
    }

    MacroProfile* open = nullptr;
    while (nextLine(line)) {
        if (line.empty()) continue;
        if (line.size() > 7 && StartsWith(line, "PROFILE:")) {
            // A name no page or import can make (an older version kept a macro file's whole name line) is cut, so
            // it is not carried into every status document from now on.
            loaded.push_back(MacroProfile{CutToValidCharacters(line.substr(8), kMaxStoredProfileNameChars), "", {}});
            open = &loaded.back();
        } else if (line.size() > 15 && StartsWith(line, "PROFILESETTINGS:")) {
            if (open) open->settings = std::string(line.substr(16));
        } else if (open) {
            UnifiedEvent e;
            if (ParseEventLine(line, e)) open->events.push_back(e);
        }
    }
    return !loaded.empty();
}

}  // namespace

void EnsureDefaultProfileExists() {
    std::lock_guard<std::mutex> lock(profileMutex);
    if (std::any_of(profiles.begin(), profiles.end(), [](const MacroProfile& p) { return p.isDefault; })) return;
    // session.dat marks no profile: the default is the first of its name. It is made first, never deleted or
    // moved, and every other profile is added after it, so a later profile of the same name (which a person may
    // add) never comes before it.
    for (auto& p : profiles) {
        if (p.name == kDefaultProfileName) {
            p.isDefault = true;
            return;
        }
    }
    const bool hadProfiles = !profiles.empty();
    profiles.insert(profiles.begin(), MacroProfile{kDefaultProfileName, "", {}});
    profiles.front().isDefault = true;
    if (hadProfiles) ++currentProfileIdx;
    AnnounceEventsChange();
}

namespace {

// The autosave's wake for shutdown; guarded by g_AutosaveMutex, which is taken alone.
std::mutex g_AutosaveMutex;
std::condition_variable g_AutosaveCv;

}  // namespace

void SessionAutosaveThread() {
    constexpr auto kPeriod = std::chrono::seconds(5);
    std::unique_lock<std::mutex> lock(g_AutosaveMutex);
    while (g_AppRunning.load()) {
        // A wait that ends early for anything but shutdown (a spurious wake-up) goes on to the same deadline.
        const auto due = std::chrono::steady_clock::now() + kPeriod;
        if (g_AutosaveCv.wait_until(lock, due, [] { return !g_AppRunning.load(); })) break;
        lock.unlock();
        SaveSessionState();
        lock.lock();
    }
}

void WakeSessionAutosave() {
    { std::lock_guard<std::mutex> lock(g_AutosaveMutex); }
    g_AutosaveCv.notify_all();
}
