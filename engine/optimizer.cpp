// Thins out the absolute moves of the current profile in one pass under profileMutex (called by the page
// binding on the GTK thread and by the panel command on the command-socket thread). Every other event, the
// first and last events, the moves next to other events and the moves more than 10 px from the last kept
// point stay.
#include "engine/optimizer.h"

#include <cstdint>
#include <mutex>

#include "engine/recorder.h"
#include "engine/state.h"

namespace {

// |a - b| without overflow: the difference of two int64 values always fits in uint64.
uint64_t AbsDiff(int64_t a, int64_t b) {
    return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                  : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

// dx² + dy² > 100, exact for every int64 coordinate (imported macros may hold any value): beyond 10 on one
// axis the answer is known without squaring, and within it the squares are small.
bool FartherThanTenPixels(const UnifiedEvent& a, const UnifiedEvent& b) {
    const uint64_t dx = AbsDiff(a.x, b.x);
    const uint64_t dy = AbsDiff(a.y, b.y);
    if (dx > 10 || dy > 10) return true;
    return dx * dx + dy * dy > 100;
}

}  // namespace

bool OptimizeMacro() {
    std::lock_guard<std::mutex> lock(profileMutex);
    if (isRecording.load() || g_RecordingOpen) return false;
    if (profiles.empty()) return true;
    auto& events = profiles[currentProfileIdx].events.Edit();
    const size_t n = events.size();
    if (n == 0) return true;
    // In place, without a second list: the events kept so far are events[0, w), and w never passes i, so the
    // next event is still the original one. A new list of a million events took a quarter of a second of
    // page faults under the lock, which the page's next call waited for.
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        const UnifiedEvent e = events[i];
        const bool keep = e.type != kEventMoveTo || i == 0 || i + 1 == n || events[i + 1].type != kEventMoveTo ||
                          w == 0 || events[w - 1].type != kEventMoveTo || FartherThanTenPixels(e, events[w - 1]);
        if (keep) events[w++] = e;
    }
    events.resize(w);
    return true;
}
