// Figures for theme files and the skin cache; prints, asserts nothing. Each figure is taken idle and again with
// one busy thread per core, beside this machine's floor from the same run (reading the file whole and decoding
// the same amount of base64). Runs in a throw-away data directory. The page figures need a display:
//   xvfb-run -a dbus-run-session -- build/bench/themes_bench
#include <gtk/gtk.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_load.h"
#include "shell/shared_files.h"
#include "themes/themes.h"
#include "webview/webview.h"

namespace {

// Bytes currently held by allocations made through this program's operator new, counted by usable
// size so that delete can subtract exactly what new added.
std::atomic<long> g_Live{0};
std::atomic<long> g_Peak{0};

}  // namespace

// A zero-byte request is passed to malloc as one byte, so each call gets its own non-null pointer.
// The count uses malloc_usable_size rather than n because delete only has the pointer. The loop
// raises g_Peak only while live is above it; a failed compare_exchange_weak reloads peak, so the
// loop stops once another thread has already stored a higher value.
void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const long live = g_Live.fetch_add(static_cast<long>(malloc_usable_size(p))) + static_cast<long>(malloc_usable_size(p));
    long peak = g_Peak.load();
    while (live > peak && !g_Peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_Live.fetch_sub(static_cast<long>(malloc_usable_size(p)));
    std::free(p);
}
// Sized delete forwards to the unsized form, so the live count is lowered in one place.
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Standard padded base64. Each full 3-byte group becomes 4 characters, and the tail adds 2 or 3
// characters plus padding. For example, 4 bytes give one group of 4 plus a one-byte tail of 2
// characters and "==", which is 8 characters, matching the reserve of (4+2)/3*4. Empty input
// yields an empty string.
std::string B64(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                           uint8_t(bytes[i + 2]);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    // A single leftover byte gives its top 6 bits, then its low 2 bits moved to the top of the
    // next 6-bit group.
    if (bytes.size() - i == 1) out += {a[uint8_t(bytes[i]) >> 2], a[(uint8_t(bytes[i]) & 3) << 4], '=', '='};
    if (bytes.size() - i == 2) {
        const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

// Builds the 8-byte PNG signature, an IHDR length of 13 and the chunk type, then width and height
// big-endian (1024 becomes 00 00 04 00). The result is filled or cut to exactly total bytes.
std::string PngOf(uint32_t w, uint32_t h, size_t total) {
    std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h})
        for (int sh = 24; sh >= 0; sh -= 8) s.push_back(char((v >> sh) & 0xFF));
    s.resize(total, '\x5a');
    return s;
}

// The non-skin theme fields; MaximalTheme puts them before or after the skin object.
const char* kHead =
    "\"name\":\"Maximal\",\"bgMain\":\"#101820\",\"bgPanel\":\"#182028\",\"bgHeader\":\"#202830\","
    "\"accent\":\"#3080ff\",\"accentHover\":\"#50a0ff\",\"text\":\"#f0f0f0\","
    "\"font\":\"'Segoe UI', Tahoma, Geneva, Verdana, sans-serif\",\"format\":2";

// A theme as close to the 12 MiB cap as the pieces allow: 24 pieces sharing what the 2 MiB font leaves.
std::string MaximalTheme(bool skinFirst) {
    // A 2 MiB font grows to 2796204 base64 characters. The budget keeps 4096 characters back for
    // keys, quotes and kHead, then splits the rest evenly across the pieces.
    const std::string font = B64("OTTO" + std::string(2097152 - 4, 'f'));
    const size_t budget = kThemeFileCap - font.size() - 4096;
    const size_t perPieceB64 = budget / kSkinPieces.size();
    // Converts each piece's share of characters to raw bytes, minus 3 for padding round-up. A
    // share of 400000 characters gives 299997 bytes, which encode to 399996 characters.
    const size_t perPiece = std::min<size_t>(perPieceB64 / 4 * 3 - 3, kSkinPieceCap);
    std::string pieces = "{";
    for (const auto& p : kSkinPieces) {
        if (pieces.size() > 1) pieces += ',';
        pieces += std::string("\"") + p.name + "\":\"" + B64(PngOf(p.width, p.height, perPiece)) + "\"";
    }
    pieces += "}";
    const std::string skin = "\"skin\":{\"template\":1,\"pieces\":" + pieces + ",\"font\":\"" + font + "\"}";
    return skinFirst ? "{" + skin + "," + kHead + "}" : "{" + std::string(kHead) + "," + skin + "}";
}

// Fills the file with ",\"window\":0" entries, 11 characters each, after one real window piece.
// Repetition stops within 2048 characters of the cap, which leaves room for kHead and the closing
// braces.
std::string RepeatedNameTheme() {
    std::string pieces = "{\"window\":\"" + B64(PngOf(1024, 768, kSkinPieceCap)) + "\"";
    while (pieces.size() < kThemeFileCap - 2048) pieces += ",\"window\":0";
    return "{" + std::string(kHead) + ",\"skin\":{\"template\":1,\"pieces\":" + pieces + "}}";
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Peak heap bytes that fn adds (counted by this program's operator new/delete; the file and every copy made of
// it are heap strings).
long PeakKiB(const std::function<void()>& fn) {
    const long before = g_Live.load();
    g_Peak = before;
    fn();
    return (g_Peak.load() - before) / 1024;
}

// Takes the element at index size/2, so for an even count it is the upper of the two middle values
// (index 2 of 4).
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double TimeMs(int runs, const std::function<void()>& fn) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        fn();
        ms.push_back(Ms(Clock::now() - t));
    }
    return Median(ms);
}

void FileFigures(const std::string& dir, bool load) {
    const std::string maximal = dir + "/Maximal.bwctheme", skinFirst = dir + "/SkinFirst.bwctheme",
                      repeated = dir + "/Repeated.bwctheme";
    // The result of BusyLoadIf is held in busy until the function returns, so it spans every
    // figure below.
    const auto busy = bench::BusyLoadIf(load);
    const char* tag = load ? "busy" : "idle";
    std::string bytes;
    // The floor reads the maximal file itself. b64 encodes three quarters of that many bytes, so
    // its length matches the file: a 12 MiB file gives 9 MiB of 'q', which encodes to 12 MiB.
    const double floorRead = TimeMs(5, [&] { ReadRegularFileWithinCap(maximal, kThemeFileCap, bytes, nullptr); });
    const std::string b64 = B64(std::string(bytes.size() / 4 * 3, 'q'));
    const double floorDecode = TimeMs(5, [&] { Base64Decode(b64); });
    std::printf("[%s] floor: read 12 MiB %.1f ms, decode 12 MiB of base64 %.1f ms\n", tag, floorRead, floorDecode);
    for (const auto& [what, path] : {std::pair<const char*, std::string>{"maximal skin", maximal},
                                     {"maximal skin, \"skin\" first", skinFirst},
                                     {"repeated piece name (mended)", repeated}}) {
        CustomThemeDef def;
        bool ok = false;
        // Times five runs, then makes one more run only to measure peak heap; def is reused each
        // time.
        const double ms = TimeMs(5, [&] { ok = ParseAndValidateBwcTheme(path, def); });
        const long peak = PeakKiB([&] { ParseAndValidateBwcTheme(path, def); });
        std::printf("[%s] validate %-32s %s %8.1f ms  peak +%ld KiB (file %.1f MiB)\n", tag, what,
                    ok ? "valid" : "REFUSED", ms, peak, std::filesystem::file_size(path) / 1048576.0);
    }
}

void ScanFigures(bool load) {
    const auto busy = bench::BusyLoadIf(load);
    // Under load it runs only once. The results live in g_CustomThemes, so the count is read while
    // g_ThemesMutex is held.
    const double ms = TimeMs(load ? 1 : 3, [] { ScanCustomThemes(); });
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    std::printf("[%s] scan of %zu maximal themes: %.0f ms\n", load ? "busy" : "idle", g_CustomThemes.size(), ms);
}

// Each iteration blocks on the default main context until an event arrives, so the 60-second
// deadline is checked only between events. It returns done() so a timeout shows as false.
bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return done();
}

void Report(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    // Nearest rank by truncated index q*(n-1). With n=599, p99 is at index 0.99*598 = 592.02, so
    // index 592.
    auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
    std::printf("%-58s n=%zu p50=%.1f us p99=%.1f us max=%.1f us\n", what, us.size(), at(0.5), at(0.99), us.back());
}

// Consecutive handler runs of a page that awaits one call after the other are one whole round trip each.
std::vector<double> PageLoop(webview::Webview& w, const char* binding, const std::string& body, size_t n,
                             std::vector<Clock::time_point>& stamps) {
    // Cleared so only this loop's handler entries are measured.
    stamps.clear();
    bool done = false;
    // The body runs as an async function; the callback sets done when its promise settles.
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(w.web_view()), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
    PumpUntil([&] { return done; });
    std::vector<double> us;
    // n handler runs give n-1 gaps between stamps, so 600 echo calls yield 599 values; i <= n caps
    // the count.
    for (size_t i = 1; i < stamps.size() && i <= n; ++i) us.push_back(Us(stamps[i] - stamps[i - 1]));
    (void)binding;
    return us;
}

void PageFigures(bool load) {
    auto w = webview::Webview::create();
    if (!w) {
        std::printf("page figures: no display, skipped\n");
        return;
    }
    std::vector<Clock::time_point> stamps;
    stamps.reserve(4096);
    // Each binding stamps the time on entry, before doing its work.
    w->bind("getSkinPiece", [&stamps](const std::string& args) {
        stamps.push_back(Clock::now());
        return BindGetSkinPiece(args);
    });
    w->bind("echo", [&stamps](const std::string& args) {
        stamps.push_back(Clock::now());
        return args;
    });
    bool loaded = false;
    // Calls are made only after the blank page reports WEBKIT_LOAD_FINISHED.
    g_signal_connect(w->web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    w->set_html("<!doctype html><html><body>bench</body></html>");
    PumpUntil([&] { return loaded; });
    const auto busy = bench::BusyLoadIf(load);
    const char* tag = load ? "[busy]" : "[idle]";
    {
        std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
        // Emptying the cache under the lock makes the following FillSkinCache a cold fill of theme
        // T00.
        g_SkinCache.Clear();
    }
    const auto t = Clock::now();
    FillSkinCache("T00");
    std::printf("%s first FillSkinCache of a maximal skin: %.1f ms\n", tag, Ms(Clock::now() - t));
    // Floor: the same round trip with a binding that only echoes a short text.
    Report((std::string(tag) + " floor: echo round trip").c_str(),
           PageLoop(*w, "echo", "for (let i = 0; i < 600; i++) await echo('x'); return 1;", 599, stamps));
    // 240 calls cycle through six piece names, so after the first fill each call is served from
    // the cache.
    Report((std::string(tag) + " getSkinPiece from the cache (~460 KiB each)").c_str(),
           PageLoop(*w, "getSkinPiece",
                    "const n = ['window','panel','button','field','radio','switch'];"
                    "for (let i = 0; i < 240; i++) await getSkinPiece('T00|' + n[i % n.length]); return 1;",
                    239, stamps));
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/bwc-themes-bench-XXXXXX";
    // mkdtemp creates a private directory. Pointing XDG_DATA_HOME and HOME at it makes
    // GetThemesDirPath and the scan use it instead of the user's data.
    const std::string home = ::mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    const std::string src = home + "/src";
    std::filesystem::create_directories(src);
    // Source files are kept outside the themes directory, so the scan sees only the fifty links.
    Write(src + "/Maximal.bwctheme", MaximalTheme(false));
    Write(src + "/SkinFirst.bwctheme", MaximalTheme(true));
    Write(src + "/Repeated.bwctheme", RepeatedNameTheme());
    // Fifty installed maximal themes (hard links: the scan reads each one whole all the same).
    const std::string themes = GetThemesDirPath();
    for (int i = 0; i < 50; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/T%02d.bwctheme", i);
        std::filesystem::create_hard_link(src + "/Maximal.bwctheme", themes + name);
    }
    // Without a display the file and scan figures still run, and only the page figures are
    // skipped.
    const bool display = gtk_init_check(nullptr, nullptr);
    // Each group of figures runs idle first, then under load.
    for (bool load : {false, true}) {
        FileFigures(src, load);
        ScanFigures(load);
        if (display) PageFigures(load);
    }
    std::filesystem::remove_all(home);
    return 0;
}
