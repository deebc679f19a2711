// Paths of the data files, the single-line files shared with other windows, and the events document.
#include "app/shared_files.h"

#include <bit>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>

#include "engine/numtext.h"
#include "engine/state.h"
#include "platform/linux/os_platform.h"

namespace {

// Names passed in begin with a slash, which joins them to the data folder.
std::string DataPath(const char* name) { return OsDataDir() + name; }

// Only the text before the first newline is returned; a file that cannot be opened gives empty,
// which each loader below replaces with its default.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string line;
    std::getline(in, line);
    return line;
}

// The text goes unescaped into the JSON desc string, so it is built only from fixed words and
// numbers; an unknown type adds nothing and leaves the description empty.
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
            // vk 2 marks the key spammer; a tool event with any other vk is described as the
            // autoclicker.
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
    // v == v is false only for NaN, and the bounds catch infinities; they also keep the fixed form
    // inside the buffer, since 1e300 needs 301 digits plus sign, point and six decimals. 1.5 gives
    // "1.500000".
    if (!(v == v) || v > 1e300 || v < -1e300) return "0.000000";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

// Hash-combine of the events signature, 64-bit with wrap-around.
void Combine(uint64_t& sig, uint64_t value) { sig ^= value + 0x9e3779b97f4a7c15ULL + (sig << 6) + (sig >> 2); }

uint64_t HashTime(double t) {
    // Both zeros give 0, so +0 and -0 leave the same signature; any other time is hashed by its
    // bytes.
    if (t == 0) return 0;
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&t), sizeof t));
}

// Refresh state of RefreshMacroEventsFileForPanels (GTK thread only).
bool g_EventsWritten = false;
// The signature of the last file written and when it was written; both count only while
// g_EventsWritten is true.
uint64_t g_EventsSignature = 0;
std::chrono::steady_clock::time_point g_EventsWrittenAt;

}  // namespace

std::string GetAppSettingsFilePath() { return DataPath("/appsettings.txt"); }
std::string GetTrackerStatusFilePath() { return DataPath("/status.txt"); }
std::string GetThemeFilePath() { return DataPath("/theme.txt"); }
std::string GetPanelSettingsFilePath() { return DataPath("/panelsettings.txt"); }
std::string GetMacroEventsFilePath() { return DataPath("/macroevents.txt"); }

// The folder is created on every call with owner-only access; a failure, including one because it
// already exists, is ignored and the path returned anyway.
std::string GetThemesDirPath() {
    std::string path = DataPath("/themes");
    ::mkdir(path.c_str(), 0700);
    return path;
}

void SaveTrackerStatusToFile(const std::string& text) { WriteFileAtomically(GetTrackerStatusFilePath(), text); }
void SaveThemeToFile(const std::string& text) { WriteFileAtomically(GetThemeFilePath(), text, true); }
void SaveMacroEventsToFile(const std::string& text) { WriteFileAtomically(GetMacroEventsFilePath(), text, true); }
void SavePanelSettingsToFile(const std::string& text) { WriteFileAtomically(GetPanelSettingsFilePath(), text, true); }

std::string LoadTrackerStatusFromFile() {
    std::string line = FirstLine(GetTrackerStatusFilePath());
    // A missing or empty status file reads as the idle status.
    return line.empty() ? kIdleStatusJson : line;
}

std::string LoadThemeFromFile() {
    std::string line = FirstLine(GetThemeFilePath());
    // A first line that fails IsValidThemeKey, including the empty line of a missing file, falls
    // back to the built-in theme.
    return IsValidThemeKey(line) ? line : kBuiltInThemeKey;
}

std::string LoadMacroEventsFromFile() {
    std::string line = FirstLine(GetMacroEventsFilePath());
    // An empty events file reads as an empty JSON array.
    return line.empty() ? "[]" : line;
}

std::string LoadPanelSettingsFromFile() {
    // Unlike the other loaders, the whole file is read, not just its first line; trailing newlines
    // and carriage returns are stripped, and nothing left becomes an empty JSON object.
    std::ifstream in(GetPanelSettingsFilePath(), std::ios::binary);
    std::string text;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) text.append(buf, static_cast<size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "{}" : text;
}

bool IsValidThemeKey(const std::string& key) {
    // Keys are 1 to 64 characters of ASCII letters, digits, space, underscore, hyphen, point and
    // parentheses: "Dark (v2)" passes, "a/b" fails.
    if (key.empty() || key.size() > 64) return false;
    return std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
               c == '_' || c == '-' || c == '.' || c == '(' || c == ')';
    });
}

void AppendMacroEventRow(std::string& out, size_t index, const UnifiedEvent& e) {
    // Index 3, time 1.5 and a key-down of vk 65 give {"id":3,"time":1.500000,"desc":"Keyboard VK:
    // 65 (DOWN)"}.
    out += "{\"id\":" + FormatUInt(index) + ",\"time\":" + FixedSix(e.time) + ",\"desc\":\"";
    AppendEventDescription(out, e);
    out += "\"}";
}

namespace {

// The last document built and what it was built from. With 10^6 events a document takes half a second to
// build and a hash of the events a few milliseconds, so an unchanged list is never described twice.
struct EventsDocCache {
    std::mutex mutex;  // taken inside profileMutex, never the other way round
    bool valid = false;
    uint64_t hash = 0;
    std::string doc;
};
EventsDocCache& DocCache() {
    static EventsDocCache* cache = new EventsDocCache;  // never destroyed: detached threads may still save
    return *cache;
}

// FNV-1a over every field of every event and the profile they belong to.
uint64_t EventsHash(int32_t profile, const std::vector<UnifiedEvent>& events) {
    // The profile index and the event count are mixed in before the events, so the same events
    // under another profile hash differently.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(&profile, sizeof profile);
    const uint64_t n = events.size();
    mix(&n, sizeof n);
    for (const UnifiedEvent& e : events) {
        // The time is mixed by its bit pattern, so here -0 and 0 differ, unlike in HashTime.
        const uint64_t time = std::bit_cast<uint64_t>(e.time);
        const int64_t fields[] = {e.type, static_cast<int64_t>(time), e.x, e.y, static_cast<int64_t>(e.flags), e.vk,
                                  e.down ? 1 : 0, e.wheel};
        mix(fields, sizeof fields);
    }
    return h;
}

}  // namespace

// The live list is hashed under profileMutex and compared with the cache before anything is
// copied, so a hit returns the cached document without a copy or a rebuild.
std::string BuildMacroEventsJson() {
    EventsDocCache& cache = DocCache();
    std::vector<UnifiedEvent> events;
    uint64_t hash = 0;
    size_t expected = 0;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        // An out-of-range current profile yields the empty array document, hashed as profile -1
        // with no events.
        if (currentProfileIdx >= 0 && static_cast<size_t>(currentProfileIdx) < profiles.size()) {
            const auto& list = profiles[static_cast<size_t>(currentProfileIdx)].events;
            hash = EventsHash(currentProfileIdx, list);
            std::lock_guard<std::mutex> cacheLock(cache.mutex);
            // cache.mutex is taken inside profileMutex here, in the order the cache's mutex
            // demands.
            if (cache.valid && cache.hash == hash) return cache.doc;
            expected = list.size();
        } else {
            hash = EventsHash(-1, {});
        }
    }
    // The list may change between the two lock spans, so the second span checks the index again
    // and may find no profile at all.
    if (expected > 0) {
        // A miss: the copy goes into memory written beforehand, so the lock is held for a plain copy only.
        PrepareEventsCopy(events, expected);
        int32_t idx = -1;
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            if (currentProfileIdx >= 0 && static_cast<size_t>(currentProfileIdx) < profiles.size()) {
                idx = currentProfileIdx;
                const auto& list = profiles[static_cast<size_t>(idx)].events;
                events.assign(list.begin(), list.end());
            }
        }
        hash = EventsHash(idx, events);  // of the copy, which is what the document is built from
    }
    std::string out = "[";
    // About 64 bytes per row are reserved so the string rarely grows while rows are appended.
    out.reserve(events.size() * 64 + 2);
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0) out += ',';
        AppendMacroEventRow(out, i, events[i]);
    }
    out += ']';
    // The document is built outside both locks, and only then is the cache replaced under
    // cache.mutex alone.
    std::lock_guard<std::mutex> cacheLock(cache.mutex);
    cache.valid = true;
    cache.hash = hash;
    cache.doc = out;
    return out;
}

void RefreshMacroEventsFileForPanels(bool anyPanelRunning) {
    if (!anyPanelRunning) {
        // Clearing the flag makes the first call after a panel starts again always write the file.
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
        // At most 64 events are sampled, spread from first to last: with n = 1000, k = 1 gives
        // 999/63 = 15 and k = 63 gives 999; with no events nothing is sampled.
        const uint64_t m = std::min<uint64_t>(n, 64);
        for (uint64_t k = 0; k < m; ++k) {
            // With a single sample the one event is taken, and the division by m - 1 = 0 is
            // avoided.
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
    // An unchanged signature skips the write.
    if (g_EventsWritten && sig == g_EventsSignature) return;
    // A changed list written to less than 2 seconds ago is held back; the signature stays old, so
    // a later call after the 2 seconds still writes it.
    if (g_EventsWritten && now - g_EventsWrittenAt < std::chrono::seconds(2)) return;
    // BuildMacroEventsJson may hand back its cached document, so an unchanged full list is not
    // described again.
    SaveMacroEventsToFile(BuildMacroEventsJson());
    g_EventsWritten = true;
    // Signature and time are recorded only after a write, so a held-back change is never taken as
    // written.
    g_EventsSignature = sig;
    g_EventsWrittenAt = now;
}
