// Macro exchange figures: the safety scan over 10^6 events (a recording-like mix, and the crafted worst case of
// 500 failing starts of a windowed scenario that each walk the whole list), and the import of a 46 MB
// recording-like macro file and of the largest file the reader accepts (parse, scan, commit, peak resident memory
// after each) with the export of the same profile. Each
// figure is the median of its runs, idle and with one busy thread per core, beside this machine's floor taken
// in the same run: one plain pass over the same events (or a plain read of the same file). The longest wait between
// two progress calls (where it lies, as the fractions at its ends) and the time a cancel half way through takes to
// return are told beside the longest gap of a loop that only reads the clock.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_load.h"
#include "engine/state.h"
#include "macros/macro_exchange.h"
#include "macros/macro_scan.h"
#include "support/chord_race.h"
#include "support/engine_reset.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double TimeMs(const std::function<void()>& fn, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        fn();
        t.push_back(Ms(Clock::now() - t0));
    }
    return Median(t);
}

UnifiedEvent Ev(int32_t type, double t, int vk, bool down) {
    UnifiedEvent e{};
    e.type = type;
    e.time = t;
    e.vk = vk;
    e.down = down;
    e.x = 640;
    e.y = 480;
    return e;
}

// Mostly pointer moves, some clicks, typing with a Shift now and then: what a recording looks like.
std::vector<UnifiedEvent> RecordingLike(size_t n) {
    std::vector<UnifiedEvent> ev;
    ev.reserve(n);
    for (size_t i = 0; ev.size() < n; ++i) {
        const double t = static_cast<double>(i) * 0.01;
        const size_t kind = i % 20;
        if (kind < 14) {
            ev.push_back(Ev(kEventMoveTo, t, 0, false));
        } else if (kind < 16) {
            ev.push_back(Ev(kEventButton, t, 0, kind == 14));
        } else {
            const int vk = 'A' + static_cast<int>(i % 26);
            if (i % 97 == 0) ev.push_back(Ev(kEventKey, t, 160, true));
            ev.push_back(Ev(kEventKey, t, vk, true));
            ev.push_back(Ev(kEventKey, t, vk, false));
            if (i % 97 == 0) ev.push_back(Ev(kEventKey, t, 160, false));
        }
    }
    ev.resize(n);
    return ev;
}

// Ctrl held over 500 presses each of C and L, then typing presses all at the same instant and one last press
// long after: copy-paste (60 s) and open-address (30 s) each have 500 starts that would walk to the end of the
// list and fail there on the window.
std::vector<UnifiedEvent> WorstCase(size_t n) {
    std::vector<UnifiedEvent> ev;
    ev.reserve(n);
    ev.push_back(Ev(kEventKey, 0, 17, true));
    for (int i = 0; i < 500; ++i) {
        ev.push_back(Ev(kEventKey, 0, 'C', true));
        ev.push_back(Ev(kEventKey, 0, 'L', true));
    }
    ev.push_back(Ev(kEventKey, 0, 17, false));
    while (ev.size() + 1 < n) ev.push_back(Ev(kEventKey, 0, 'Q', true));
    ev.push_back(Ev(kEventKey, 1000, 'Q', true));
    return ev;
}

// The floor: one pass that looks at every event.
size_t Floor(const std::vector<UnifiedEvent>& ev) {
    size_t downs = 0;
    for (const UnifiedEvent& e : ev) downs += (e.type == kEventKey && e.down) ? static_cast<size_t>(e.vk & 1) + 1 : 0;
    return downs;
}

void ScanFigures(const char* name, const std::vector<UnifiedEvent>& ev) {
    volatile size_t sink = 0;
    size_t found = 0;
    auto scan = [&] { found = ScanMacroEvents(ev).matches.size(); };
    auto floor = [&] { sink = sink + Floor(ev); };
    const double idle = TimeMs(scan, 5), idleFloor = TimeMs(floor, 5);
    double loaded = 0, loadedFloor = 0;
    {
        bench::BusyLoad load;
        loaded = TimeMs(scan, 5);
        loadedFloor = TimeMs(floor, 5);
    }
    std::printf("scan %-22s %zu events, %zu findings: idle %8.1f ms (floor %6.2f ms), loaded %8.1f ms (floor %6.2f ms)\n",
                name, ev.size(), found, idle, idleFloor, loaded, loadedFloor);
}

long PeakRssKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// In a fresh child, so the peak is the import's own. The import as the checking thread makes it (read, then scan),
// then the commit and the export; memory is the resident high-water mark over what the child started with, beside
// what the file's events themselves take.
// Runs `work` in a forked child, idle or with one busy thread per core, and waits for it.
void InFreshChild(bool underLoad, const std::function<void()>& work) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid != 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return;
    }
    {
        const auto load = bench::BusyLoadIf(underLoad);
        work();
        std::fflush(stdout);
    }
    ::_exit(0);
}

void ImportFigures(const char* label, const std::string& path, bool underLoad) {
    InFreshChild(underLoad, [&] {
        ResetEngineStateForTests();
        const long before = PeakRssKb();
        auto t0 = Clock::now();
        size_t bytes = 0;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            static char chunk[65536];
            for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes += got;
            std::fclose(f);
        }
        const double readFloor = Ms(Clock::now() - t0);
        MacroProfile p;
        MacroScanResult scan;
        size_t progressCalls = 0;
        double parse = 0;
        long afterParse = 0;
        t0 = Clock::now();
        const std::string message = ReadAndScanMacroFile(path, true, p, scan, [&](bool scanning, double) {
            if (scanning && afterParse == 0) {
                parse = Ms(Clock::now() - t0);
                afterParse = PeakRssKb();
            }
            ++progressCalls;
            return true;
        });
        const double scanMs = Ms(Clock::now() - t0) - parse;
        const long afterScan = PeakRssKb();
        const size_t events = p.events.size();
        t0 = Clock::now();
        CommitMacroImport(std::move(p));
        const double commit = Ms(Clock::now() - t0);
        MacroProfile copy;
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            copy = profiles.back();
        }
        t0 = Clock::now();
        WriteMacroFile(path + ".out", copy);
        const double exportMs = Ms(Clock::now() - t0);
        const double eventsMiB = static_cast<double>(events * sizeof(UnifiedEvent)) / (1 << 20);
        std::printf("import %s %s: %zu events (%.0f MiB as events)%s\n"
                    "    parse %8.1f ms, scan %8.1f ms (%zu findings, %zu progress calls), commit %5.2f ms, "
                    "export %8.1f ms; floor: plain read of the %zu bytes %6.1f ms\n"
                    "    peak memory added: after the parse %6.0f MiB (%.2fx the events), after the scan %6.0f MiB "
                    "(%.2fx)\n",
                    label, underLoad ? "loaded" : "idle  ", events, eventsMiB, message.empty() ? "" : " (FAILED)",
                    parse, scanMs, scan.matches.size(), progressCalls, commit, exportMs, bytes, readFloor,
                    (afterParse - before) / 1024.0, (afterParse - before) / 1024.0 / eventsMiB,
                    (afterScan - before) / 1024.0, (afterScan - before) / 1024.0 / eventsMiB);
    });
}

// The longest wait between two calls of a progress hook: how long a cancel or the program's end may wait for the
// checking thread to hear it.
// Where the longest gap lies is told by the fractions the hook was given at its two ends.
struct HookGaps {
    Clock::time_point last = Clock::now();
    double longestMs = 0;
    size_t calls = 0;
    double lastFraction = 0, longestFrom = 0, longestTo = 0;
    void Call(double fraction = 1) {
        const auto now = Clock::now();
        if (Ms(now - last) > longestMs) {
            longestMs = Ms(now - last);
            longestFrom = lastFraction;
            longestTo = fraction;
        }
        last = now;
        lastFraction = fraction;
        ++calls;
    }
};

// The floor beside it: the longest gap between two readings of the clock in a loop that does nothing else, over
// as long as the scan took (at most 5 s), on the same machine under the same load: what the scheduler alone costs.
double ClockGapFloorMs(double forMs) {
    HookGaps gaps;
    const auto end = Clock::now() + std::chrono::duration<double, std::milli>(std::min(forMs, 5000.0));
    while (gaps.last < end) gaps.Call();
    return gaps.longestMs;
}

// The scan of a key spammer chord of 256 targets racing the macro's taps: the longest gap between two progress
// calls, idle and with one busy thread per core, beside the floor.
void ChordHookGapFigures(size_t keyEvents) {
    const std::vector<UnifiedEvent> ev = chord_race::Events(keyEvents);
    const SpammerKeys chord = chord_race::Chord();
    for (const bool loaded : {false, true}) {
        const auto load = bench::BusyLoadIf(loaded);
        HookGaps gaps;
        const auto t0 = Clock::now();
        const MacroScanResult r = ScanMacroEvents(ev, chord, [&gaps](double f) {
            gaps.Call(f);
            return true;
        });
        const auto t1 = Clock::now();
        gaps.Call();  // the stretch after the last call counts too
        const double scanMs = Ms(t1 - t0);
        std::printf("progress gaps, chord of 256 racing %zu events, %s: longest %7.2f ms (%.4f to %.4f) over %zu "
                    "calls in a %8.1f ms scan (%zu findings); floor %6.2f ms\n",
                    ev.size(), loaded ? "loaded" : "idle  ", gaps.longestMs, gaps.longestFrom, gaps.longestTo,
                    gaps.calls, scanMs, r.matches.size(), ClockGapFloorMs(scanMs));
        std::fflush(stdout);
    }
}

// The import of a file as the checking thread makes it, read then scanned: the longest gap between two progress
// calls in each phase, idle or loaded, beside the floor. In a fresh child, as the import figures are.
void FileHookGapFigures(const char* label, const std::string& path, bool underLoad) {
    InFreshChild(underLoad, [&] {
        ResetEngineStateForTests();
        HookGaps reading, checking;
        MacroProfile p;
        MacroScanResult scan;
        const auto t0 = Clock::now();
        const std::string message = ReadAndScanMacroFile(path, true, p, scan, [&](bool scanning, double f) {
            if (scanning && checking.calls == 0) checking.last = reading.last;
            (scanning ? checking : reading).Call(f);
            return true;
        });
        checking.Call();
        const double totalMs = Ms(Clock::now() - t0);
        std::printf("progress gaps, %s, %s:%s reading longest %7.2f ms (%.4f to %.4f) over %zu calls, checking "
                    "longest %7.2f ms (%.4f to %.4f) over %zu calls, %8.1f ms in all; floor %6.2f ms\n",
                    label, underLoad ? "loaded" : "idle  ", message.empty() ? "" : " (FAILED)", reading.longestMs,
                    reading.longestFrom, reading.longestTo, reading.calls, checking.longestMs, checking.longestFrom,
                    checking.longestTo, checking.calls, totalMs, ClockGapFloorMs(totalMs));
    });
}

// A cancel of the import of a file half way through its read or its scan: how long from the hook's first false
// answer until the check has returned, its memory given back. In a fresh child, as the import figures are.
void CancelFigures(const char* label, const std::string& path, bool underLoad) {
    for (const bool inScan : {false, true}) {
        InFreshChild(underLoad, [&] {
            ResetEngineStateForTests();
            MacroProfile p;
            MacroScanResult scan;
            Clock::time_point told{};
            const std::string message = ReadAndScanMacroFile(path, true, p, scan, [&](bool scanning, double f) {
                if (told == Clock::time_point{} && scanning == inScan && f >= 0.5) told = Clock::now();
                return told == Clock::time_point{};
            });
            const double ms = Ms(Clock::now() - told);
            std::printf("cancel, %s, %s, half way through the %s:%s returned %7.2f ms after the cancel\n", label,
                        underLoad ? "loaded" : "idle  ", inScan ? "check" : "read ",
                        message == kMacroReadStopped ? "" : " (NOT STOPPED)", ms);
        });
    }
}

// The largest file the reader accepts: exactly kMaxMacroFileBytes of key presses, one a line, letters in turn.
void WriteLargestFile(const std::string& path) {
    std::string text = "Largest\n";
    text.reserve(static_cast<size_t>(kMaxMacroFileBytes));
    for (int i = 0;; ++i) {
        const std::string line = "3,0,0,0,0," + std::to_string(65 + i % 26) + ",1,0\n";
        if (text.size() + line.size() > static_cast<size_t>(kMaxMacroFileBytes)) break;
        text += line;
    }
    text.resize(static_cast<size_t>(kMaxMacroFileBytes), '\n');
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace

// A key spammer chord of 256 targets, 250 of them codes that press nothing, while the macro taps a key every
// 20 ms, some files with modifiers held throughout: the scan as the import makes it, beside the same events
// scanned with no spammer, and the floor.
std::vector<UnifiedEvent> TapsUnderAChord(int taps, const std::vector<int>& held) {
    std::vector<UnifiedEvent> ev;
    for (int vk : held) ev.push_back(Ev(kEventKey, 0, vk, true));
    ev.push_back(Ev(kEventTool, 0.01, 2, true));
    for (int i = 1; i <= taps; ++i) {
        ev.push_back(Ev(kEventKey, 0.02 * i, 120, true));
        ev.push_back(Ev(kEventKey, 0.02 * i, 120, false));
    }
    ev.push_back(Ev(kEventTool, 0.02 * taps + 0.01, 2, false));
    return ev;
}

// The scan of the events with the chord, beside the same events with no spammer and the floor.
void ChordFigures(const char* name, const std::vector<UnifiedEvent>& ev, const SpammerKeys& chord) {
    volatile size_t sink = 0;
    std::string found;
    auto scan = [&] {
        found.clear();
        for (const MacroScanMatch& m : ScanMacroEvents(ev, chord).matches) found += m.id + " ";
    };
    auto without = [&] { sink = sink + ScanMacroEvents(ev, SpammerKeys{}).matches.size(); };
    auto floor = [&] { sink = sink + Floor(ev); };
    const double idle = TimeMs(scan, 3), idleWithout = TimeMs(without, 3), idleFloor = TimeMs(floor, 3);
    double loaded = 0, loadedWithout = 0, loadedFloor = 0;
    {
        bench::BusyLoad load;
        loaded = TimeMs(scan, 3);
        loadedWithout = TimeMs(without, 3);
        loadedFloor = TimeMs(floor, 3);
    }
    std::printf("chord of 256 %-26s %zu events: idle %8.1f ms (no spammer %6.1f ms, floor %5.2f ms), loaded %8.1f ms "
                "(no spammer %6.1f ms, floor %5.2f ms); %s\n",
                name, ev.size(), idle, idleWithout, idleFloor, loaded, loadedWithout, loadedFloor, found.c_str());
}

void WideChordFigures(const char* name, int taps, const std::vector<int>& held) {
    SpammerKeys chord{{160, 162, 164, 91, 'A', 46}, true, 0.001, -1};
    for (int i = 0; i < 250; ++i) chord.targets.push_back(1000 + i);
    ChordFigures(name, TapsUnderAChord(taps, held), chord);
}

void WideChordFiguresAll() {
    WideChordFigures("25,002 events", 12500, {});
    WideChordFigures("50,002 events", 25000, {});
    WideChordFigures("25,003 events, Win held", 12500, {92});
    WideChordFigures("25,007 events, 5 modifiers held", 12500, {160, 161, 162, 163, 164});
    // A chord of A and 255 codes that press nothing, while the macro taps Q, which the chord does not press.
    ChordFigures("of A, Q tapped, 25,002 ev.", chord_race::Events(25000, 'Q'), chord_race::ChordOfA());
    ChordFigures("of A, Q tapped, 50,002 ev.", chord_race::Events(50000, 'Q'), chord_race::ChordOfA());
    ChordFigures("of A, Q tapped, 400,002 ev", chord_race::Events(400000, 'Q'), chord_race::ChordOfA());
}

// With the argument "gaps", only the longest gaps between progress calls: the chord files and the largest file;
// with "chords", only the scans of the chord files beside the same events without the spammer.
int main(int argc, char** argv) {
    const bool onlyGaps = argc > 1 && std::string(argv[1]) == "gaps";
    std::printf("machine: %u CPUs for this process\n", bench::AffinityCores());
    if (argc > 1 && std::string(argv[1]) == "chords") {
        WideChordFiguresAll();
        return 0;
    }
    ChordHookGapFigures(25000);
    ChordHookGapFigures(50000);
    if (onlyGaps) {
        const std::string dir =
            std::filesystem::temp_directory_path() / ("bwc-macro-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string largest = dir + "/largest.bwcmacro";
        WriteLargestFile(largest);
        for (const bool loaded : {false, true}) FileHookGapFigures("largest file", largest, loaded);
        for (const bool loaded : {false, true}) CancelFigures("largest file", largest, loaded);
        std::filesystem::remove_all(dir);
        return 0;
    }
    ScanFigures("recording-like", RecordingLike(1000000));
    ScanFigures("worst case", WorstCase(1000000));
    WideChordFiguresAll();

    const std::string dir = std::filesystem::temp_directory_path() / ("bwc-macro-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/big.bwcmacro";
    {
        // About 46 MB of recording-like lines.
        MacroProfile p{"Big", "", RecordingLike(1750000)};
        WriteMacroFile(path, p);
    }
    const std::string largest = dir + "/largest.bwcmacro";
    WriteLargestFile(largest);
    std::printf("macro files: recording-like %.1f MB, largest %.1f MB\n",
                static_cast<double>(std::filesystem::file_size(path)) / 1e6,
                static_cast<double>(std::filesystem::file_size(largest)) / 1e6);
    for (const bool loaded : {false, true}) {
        ImportFigures("recording-like file", path, loaded);
        ImportFigures("largest file", largest, loaded);
    }
    for (const bool loaded : {false, true}) FileHookGapFigures("largest file", largest, loaded);
    for (const bool loaded : {false, true}) CancelFigures("largest file", largest, loaded);
    std::filesystem::remove_all(dir);
    return 0;
}
