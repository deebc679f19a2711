// Paths of the data files, the single-line files shared with other windows, and the events document.
#include "shell/shared_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/numtext.h"
#include "engine/session_file.h"
#include "engine/settings_json.h"
#include "engine/state.h"
#include "platform/linux/os_platform.h"
#include "shell/app_settings.h"

namespace {

std::string DataPath(const char* name) { return OsDataDir() + name; }

std::string FirstLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string line;
    std::getline(in, line);
    return line;
}

void AppendEventDescription(std::string& out, const UnifiedEvent& e) {
    switch (e.type) {
        case kEventMoveTo:
            out += "Abs Move to X:" + FormatInt(e.x) + " Y:" + FormatInt(e.y);
            break;
        case kEventMoveBy:
            out += "Rel Move dX:" + FormatInt(e.x) + " dY:" + FormatInt(e.y);
            break;
        case kEventButton:
            out += "Mouse Click at X:" + FormatInt(e.x) + " Y:" + FormatInt(e.y);
            break;
        case kEventKey:
            out += "Keyboard VK: " + FormatInt(e.vk) + (e.down ? " (DOWN)" : " (UP)");
            break;
        case kEventScroll:
            out += "Mouse Scroll Delta: " + FormatInt(e.wheel);
            break;
        case kEventTool:
            out += e.vk == 2 ? "Key Spammer " : "Autoclicker ";
            out += e.down ? "ON" : "OFF";
            break;
        default:
            break;
    }
}

// Six digits after the point, like "%f", whatever the locale. Non-finite times (never stored by the program)
// are written as 0 so the document stays valid JSON.
std::string FixedSix(double v) {
    if (!(v == v) || v > 1e300 || v < -1e300) return "0.000000";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

// Hash-combine of the events signature, 64-bit with wrap-around.
void Combine(uint64_t& sig, uint64_t value) { sig ^= value + 0x9e3779b97f4a7c15ULL + (sig << 6) + (sig >> 2); }

uint64_t HashTime(double t) {
    if (t == 0) return 0;
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&t), sizeof t));
}

// Refresh state of RefreshMacroEventsFileForPanels (GTK thread only).
bool g_EventsWritten = false;
uint64_t g_EventsSignature = 0;
std::chrono::steady_clock::time_point g_EventsWrittenAt;

}  // namespace

std::string GetAppSettingsFilePath() { return DataPath("/appsettings.txt"); }
std::string GetTrackerStatusFilePath() { return DataPath("/status.txt"); }
std::string GetThemeFilePath() { return DataPath("/theme.txt"); }
std::string GetPanelSettingsFilePath() { return DataPath("/panelsettings.txt"); }
std::string GetMacroEventsFilePath() { return DataPath("/macroevents.txt"); }

std::string GetThemesDirPath() {
    std::string path = DataPath("/themes");
    ::mkdir(path.c_str(), 0700);
    return path;
}

void RemoveSharedFileLeftovers() {
    for (const std::string& path : {GetAppSettingsFilePath(), GetTrackerStatusFilePath(), GetThemeFilePath(),
                                    GetPanelSettingsFilePath(), GetMacroEventsFilePath()}) {
        RemoveLeftoverTemporaries(path);
    }
}

void SaveTrackerStatusToFile(const std::string& text) {
    const std::string path = GetTrackerStatusFilePath();
    const FileWriteResult written = ReplaceFileText(path, text, FileWriteOptions{});
    if (written || (written.error != ENOSPC && written.error != EDQUOT)) return;
    // A full disk has no block for a fresh copy, but the file's own blocks hold a status that differs by a few
    // bytes: it is overwritten in place where it fits, so the panel windows go on showing the live state (and the
    // notice that saving fails) instead of going silently stale. A panel that reads it mid-write finds a cut line,
    // which its page does not take, and reads it again at the change that follows.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<int64_t>(st.st_blocks) * 512 >= static_cast<int64_t>(text.size())) {
        if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
            [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(text.size()));
        }
    }
    ::close(fd);
}

std::string UnsavedWorkCause() {
    if (const int session = SessionSaveError(); session != 0) return FileErrorCause(session);
    if (const int settings = AppSettingsSaveError(); settings != 0) return FileErrorCause(settings);
    return std::string();
}
FileWriteResult SaveThemeToFile(const std::string& text) {
    FileWriteOptions options;
    options.durable = true;
    return ReplaceFileText(GetThemeFilePath(), text, options);
}
void SaveMacroEventsToFile(const std::string& text) { WriteFileAtomically(GetMacroEventsFilePath(), text, true); }
void SavePanelSettingsToFile(const std::string& text) { WriteFileAtomically(GetPanelSettingsFilePath(), text, true); }

void SharePanelSettings(bool force) {
    // Held across the write, so two callers never leave an older document in the file after a newer one.
    static std::mutex lock;
    static std::string lastWritten;
    std::lock_guard<std::mutex> hold(lock);
    const std::string settings = BuildSettingsJson();
    if (settings == lastWritten && !force) return;
    if (WriteFileAtomically(GetPanelSettingsFilePath(), settings, true)) {
        lastWritten = settings;
    } else {
        lastWritten.clear();
    }
}

std::string LoadTrackerStatusFromFile() {
    std::string line = FirstLine(GetTrackerStatusFilePath());
    return line.empty() ? kIdleStatusJson : line;
}

std::string LoadThemeFromFile() {
    std::string line = FirstLine(GetThemeFilePath());
    return IsValidThemeKey(line) ? line : kBuiltInThemeKey;
}

std::string LoadMacroEventsFromFile() {
    std::string line = FirstLine(GetMacroEventsFilePath());
    return line.empty() ? "[]" : line;
}

std::string LoadPanelSettingsFromFile() {
    std::ifstream in(GetPanelSettingsFilePath(), std::ios::binary);
    std::string text;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) text.append(buf, static_cast<size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "{}" : text;
}

bool IsValidThemeKey(const std::string& key) {
    if (key.empty() || key.size() > 64) return false;
    return std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
               c == '_' || c == '-' || c == '.' || c == '(' || c == ')';
    });
}

void AppendMacroEventRow(std::string& out, size_t index, const UnifiedEvent& e, uint32_t key) {
    out += "{\"id\":" + FormatUInt(index) + ",\"time\":" + FixedSix(e.time) + ",\"desc\":\"";
    AppendEventDescription(out, e);
    out += '"';
    if (key != 0) out += ",\"key\":" + FormatUInt(key);
    out += '}';
}

namespace {

// The last document built and the revision of the list it describes (EventList). With 10^6 events a document
// takes half a second to build, so an unchanged list is never described twice. One build runs at a time
// (buildMutex, taken before profileMutex).
struct EventsDocCache {
    std::mutex buildMutex;  // guards everything below
    bool valid = false;
    uint64_t revision = 0;  // 0: the list of no profile
    std::vector<UnifiedEvent> events;  // the copy the document was built from; its memory serves a later build
    std::shared_ptr<const std::string> doc;
    std::vector<UnifiedEvent> spare;  // the next build's copy of the events (PrepareEventsCopy)
};
EventsDocCache& DocCache() {
    static EventsDocCache* cache = new EventsDocCache;  // never destroyed: detached threads may still save
    return *cache;
}

std::shared_ptr<const std::string> BuildEventsDoc() {
    EventsDocCache& cache = DocCache();
    std::lock_guard<std::mutex> build(cache.buildMutex);
    PrepareEventsCopy(cache.spare, CurrentProfileEventCount());
    uint64_t revision = 0;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        static const std::vector<UnifiedEvent> kNone;
        const bool valid = currentProfileIdx >= 0 && static_cast<size_t>(currentProfileIdx) < profiles.size();
        const auto& list = valid ? profiles[static_cast<size_t>(currentProfileIdx)].events.vector() : kNone;
        revision = valid ? profiles[static_cast<size_t>(currentProfileIdx)].events.revision() : 0;
        if (cache.valid && cache.revision == revision) return cache.doc;
        cache.spare.assign(list.begin(), list.end());
    }
    const std::vector<UnifiedEvent>& events = cache.spare;
    std::string out = "[";
    out.reserve(events.size() * 64 + 2);
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0) out += ',';
        AppendMacroEventRow(out, i, events[i]);
    }
    out += ']';
    cache.valid = true;
    cache.revision = revision;
    cache.events.swap(cache.spare);  // the old copy, its pages written, serves the next build
    cache.doc = std::make_shared<const std::string>(std::move(out));
    return cache.doc;
}

// The one writer of macroevents.txt. Edits only mark the file stale, so the GTK thread never waits for a
// document of a million events and its flushed write; the writer then writes the current state, one write for
// every burst of marks. Writes are serialised by writeMutex and each takes its events when it starts, so the
// file never goes back to an older state than one it has held.
struct EventsFileWriter {
    std::mutex mutex;       // guards the fields below; held alone, never while building or writing
    std::mutex writeMutex;  // held across one build and write; taken before the build's locks
    std::condition_variable wake;
    std::condition_variable written;
    uint64_t requested = 0;  // marks made
    uint64_t done = 0;       // marks whose write has finished
    bool started = false;
    bool stopping = false;
    std::thread thread;
};
EventsFileWriter& Writer() {
    static EventsFileWriter* writer = new EventsFileWriter;  // never destroyed: a test process may end with it idle
    return *writer;
}

void WriteEventsFileNow() {
    std::lock_guard<std::mutex> lock(Writer().writeMutex);
    SaveMacroEventsToFile(*BuildEventsDoc());
}

void RunEventsFileWriter() {
    SetCurrentThreadName("BWC events file");
    EventsFileWriter& w = Writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.wake.wait(lock, [&w] { return w.done < w.requested || w.stopping; });
        if (w.done == w.requested) return;  // stopping with nothing left to write
        // A short settle first: the page asks for its rows and the status right after an edit, and they should
        // not wait behind the copy of the events that the build takes under profileMutex; marks made meanwhile
        // are served by the same write.
        w.wake.wait_for(lock, std::chrono::milliseconds(25), [&w] { return w.stopping; });
        const uint64_t target = w.requested;
        lock.unlock();
        WriteEventsFileNow();
        lock.lock();
        w.done = target;
        w.written.notify_all();
    }
}

}  // namespace

std::string BuildMacroEventsJson() { return *BuildEventsDoc(); }

void QueueMacroEventsFileWrite() {
    EventsFileWriter& w = Writer();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (!w.stopping) {
            ++w.requested;
            if (!w.started) {
                w.started = true;
                // A process that ends through exit() (a test, a role that returns from main) writes what is
                // pending and joins the writer before the static objects it reads are gone; the program's orderly
                // end stops it earlier. NOTE: exit() runs the handler before destroying only the statics built
                // before the handler was registered, so the data folder's path is built here first, whichever
                // thread would have asked for it first.
                (void)GetMacroEventsFilePath();
                std::atexit([] { StopMacroEventsFileWriter(); });
                w.thread = std::thread(RunEventsFileWriter);
            }
            w.wake.notify_one();
            return;
        }
    }
    // After the writer has ended (a panel command that came in during shutdown) the caller writes.
    WriteEventsFileNow();
}

void FlushMacroEventsFile() {
    EventsFileWriter& w = Writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    const uint64_t target = w.requested;
    w.written.wait(lock, [&w, target] { return w.done >= target; });
}

void StopMacroEventsFileWriter() {
    EventsFileWriter& w = Writer();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.stopping) return;
        w.stopping = true;
        if (!w.started) return;
        w.wake.notify_one();
    }
    w.thread.join();  // it writes what was still marked before it ends
}

void RefreshMacroEventsFileForPanels(bool anyPanelRunning) {
    if (!anyPanelRunning) {
        g_EventsWritten = false;
        return;
    }
    uint64_t sig = 0;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        const auto& events = profiles[static_cast<size_t>(currentProfileIdx)].events;
        const uint64_t n = events.size();
        Combine(sig, static_cast<uint64_t>(static_cast<int64_t>(currentProfileIdx)));
        Combine(sig, n);
        const uint64_t m = std::min<uint64_t>(n, 64);
        for (uint64_t k = 0; k < m; ++k) {
            const uint64_t idx = m == 1 ? 0 : k * (n - 1) / (m - 1);
            const UnifiedEvent& e = events[idx];
            Combine(sig, static_cast<uint64_t>(static_cast<int64_t>(e.type)));
            Combine(sig, HashTime(e.time));
            Combine(sig, static_cast<uint64_t>(e.x));
            Combine(sig, static_cast<uint64_t>(e.y));
            Combine(sig, static_cast<uint64_t>(static_cast<int64_t>(e.vk)));
            Combine(sig, e.down ? 1 : 0);
            Combine(sig, static_cast<uint64_t>(static_cast<int64_t>(e.wheel)));
        }
    }
    const auto now = std::chrono::steady_clock::now();
    if (g_EventsWritten && sig == g_EventsSignature) return;
    if (g_EventsWritten && now - g_EventsWrittenAt < std::chrono::seconds(2)) return;
    QueueMacroEventsFileWrite();
    g_EventsWritten = true;
    g_EventsSignature = sig;
    g_EventsWrittenAt = now;
}
