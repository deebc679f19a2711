// The window layer's drags and pointer tracks run from the main loop: these start one as a page call does and
// run the loop until it ends, for the window tests.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <utility>

#include "platform/linux/os_window.h"
#include "window_test_support.h"

namespace wintest {

// A window drag started as a page call starts it (pressed at (pressX, pressY), INT_MIN: not known), then the main
// loop run until its end: false when no drag started, else whether it ended snapped. The start itself reports
// nothing: the drag runs from the loop.
inline bool DragToEnd(GtkWindow* window, OsDragMoveFn onMove, OsDragSnapFn onSnap, int pressX = INT_MIN,
                      int pressY = INT_MIN) {
    int calls = 0;
    std::optional<bool> ended;
    const bool started = OsStartChildWindowDrag(
        window, pressX, pressY,
        [&calls, onMove = std::move(onMove)](int x, int y) {
            ++calls;
            return onMove(x, y);
        },
        [&calls, onSnap = std::move(onSnap)](bool s) {
            ++calls;
            onSnap(s);
        },
        [&](bool snapped) { ended = snapped; });
    if (!started) return false;
    if (calls != 0 || ended) {
        ADD_FAILURE() << "the drag ran inside the call that started it";
        return false;
    }
    if (!PumpUntil([&] { return ended.has_value(); })) ADD_FAILURE() << "the drag never ended";
    return ended.value_or(false);
}

// A pointer track run until its end: false when none started.
inline bool TrackToEnd(OsTrackFn onMove) {
    bool ended = false;
    if (!OsStartPointerTrack(nullptr, std::move(onMove), [&] { ended = true; })) return false;
    if (!PumpUntil([&] { return ended; })) ADD_FAILURE() << "the track never ended";
    return ended;
}

}  // namespace wintest
