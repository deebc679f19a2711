// The input-tap callbacks and the recorder. The taps run only on the input-capture thread and decide, in a fixed
// order, whether a key or button is caught for a reassignment, picks the auto clicker's point, is a hotkey
// (all three swallowed) or is recorded. The recorder appends to the current profile under profileMutex and,
// when a recording ends, re-bases the new events' times; the engines report their own injected input to it.
// Every recording keeps the list it started from, so that Undo can take the recording back.
#include "engine/recorder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "engine/hotkeys.h"
#include "engine/os_calls.h"
#include "engine/settings_lines.h"

uint64_t g_RecordFirstNewIdx = 0;
uint64_t g_ContinueUndoProfile = 0;
std::vector<UnifiedEvent> g_ContinueUndoBefore;
uint64_t g_ContinueUndoAfterRevision = 0;
bool g_RecordingOpen = false;

namespace {

// Tap trackers: touched only by the capture thread, except g_ResetTrackers.
struct PressTracker {
    bool held[256];       // tells an autorepeat from a new press
    bool swallowed[256];  // the press was swallowed; its repeats and release are swallowed too
    // The press was caught for a reassignment: swallowed like a hotkey's, but its release is not a hotkey
    // release (it must not stop a tool in hold mode).
    bool captured[256];
};
PressTracker g_Keys;
PressTracker g_Buttons;
bool droppedPress[8];
double lastCursorX = 0;
double lastCursorY = 0;
std::atomic<bool> g_ResetTrackers{false};

void ResetTrackersIfAsked() {
    if (!g_ResetTrackers.exchange(false)) return;
    g_Keys = PressTracker{};
    g_Buttons = PressTracker{};
}

// Nearest whole pixel, halves away from zero, kept inside the 32-bit range the injection calls take (a
// position from a confused back end must not wrap or be undefined).
int64_t RoundPixel(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (r >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(r);
}

// The hotkey step shared by the key and button taps; true swallows. A new press may be a hotkey; a repeated
// press of a key whose press was swallowed is swallowed again (buttons do not repeat, so a second press of a
// held button is passed on); the release of a swallowed press is swallowed.
bool HotkeyGate(PressTracker& t, size_t i, bool down, bool swallowRepeats) {
    if (down) {
        if (t.held[i]) return swallowRepeats && t.swallowed[i];
        t.held[i] = true;
        if (g_HotkeysEnabled.load() && HandleHotkeyDown(i)) {
            t.swallowed[i] = true;
            return true;
        }
        return false;
    }
    t.held[i] = false;
    if (!t.swallowed[i]) return false;
    t.swallowed[i] = false;
    if (t.captured[i]) {
        t.captured[i] = false;
    } else {
        OnHotkeyReleased(i);
    }
    return true;
}

UnifiedEvent NewEvent(int32_t type, double time) {
    UnifiedEvent e{};
    e.type = type;
    e.time = time;
    return e;
}

void RecordKey(int32_t code, bool down, double time) {
    if (!isRecording.load() || !bRecordKeyboard.load()) return;
    UnifiedEvent e = NewEvent(kEventKey, time);
    e.vk = code;
    e.down = down;
    RecordEvent(e);
}

void RecordButton(uint64_t flags, int64_t x, int64_t y, double time) {
    UnifiedEvent e = NewEvent(kEventButton, time);
    e.x = x;
    e.y = y;
    e.flags = flags;
    RecordEvent(e);
}

// Windows mouse-event bits of a captured button; 0 when this change is not recorded (a side-button release).
uint64_t ButtonFlags(int32_t button, bool down) {
    switch (button) {
        case 1: return down ? kMouseLeftDown : kMouseLeftUp;
        case 2: return down ? kMouseRightDown : kMouseRightUp;
        case 4: return down ? kMouseMiddleDown : kMouseMiddleUp;
        default: return down ? kMouseSideDown : 0;
    }
}

bool IsPressFlag(uint64_t flags) {
    return flags == kMouseLeftDown || flags == kMouseRightDown || flags == kMouseMiddleDown ||
           flags == kMouseSideDown;
}

// Moves the times of the events from index b on, so that a continued recording follows the old events by a
// tenth of a second without turning the last old press and the first new press into a double click.
void RebaseContinued(std::vector<UnifiedEvent>& events, size_t b, double doubleClickSeconds) {
    const size_t n = events.size();
    double lastOld = events[0].time;
    for (size_t i = 1; i < b; ++i) lastOld = std::max(lastOld, events[i].time);
    double firstNew = events[b].time;
    for (size_t i = b + 1; i < n; ++i) firstNew = std::min(firstNew, events[i].time);
    double shift = firstNew - (lastOld + 0.1);

    const double minGap = doubleClickSeconds + 0.05;
    if (minGap > 0) {
        const UnifiedEvent* lastOldPress = nullptr;
        for (size_t i = 0; i < b; ++i) {
            const UnifiedEvent& e = events[i];
            if (e.type == kEventButton && IsPressFlag(e.flags) && (!lastOldPress || e.time >= lastOldPress->time)) {
                lastOldPress = &e;
            }
        }
        const UnifiedEvent* firstNewPress = nullptr;
        for (size_t i = b; i < n; ++i) {
            const UnifiedEvent& e = events[i];
            if (e.type == kEventButton && IsPressFlag(e.flags) && (!firstNewPress || e.time < firstNewPress->time)) {
                firstNewPress = &e;
            }
        }
        if (lastOldPress && firstNewPress && lastOldPress->flags == firstNewPress->flags) {
            const double gap = (firstNewPress->time - shift) - lastOldPress->time;
            if (gap < minGap) shift -= minGap - gap;
        }
    }
    for (size_t i = b; i < n; ++i) events[i].time -= shift;
}

}  // namespace

double PlatformDoubleClickSeconds() { return g_DoubleClickSeconds.load(); }

void TapRequestReset() { g_ResetTrackers.store(true); }

void RecordEvent(const UnifiedEvent& event) {
    std::lock_guard<std::mutex> lock(profileMutex);
    // Tested under the lock: the signal processor clears isRecording before FinishRecording takes the lock,
    // so an event still in flight after the stop is dropped instead of landing after the re-basing.
    if (!isRecording.load()) return;
    profiles[currentProfileIdx].events.push_back(event);
}

void RecordToolClick(uint64_t flags, int64_t x, int64_t y) {
    if (!isRecording.load() || !bRecordMouseClicks.load() || flags == 0) return;
    RecordButton(flags, x, y, RecordElapsedSeconds());
}

void RecordToolKey(int32_t code, bool down) {
    if (code <= 0) return;
    RecordKey(code, down, RecordElapsedSeconds());
}

bool TapKey(int32_t code, bool down) {
    const double time = RecordElapsedSeconds();
    ResetTrackersIfAsked();
    const size_t i = static_cast<uint32_t>(code) & 0xFFu;
    if (down) {
        if (currentReassign.load() != 0) {
            capturedReassignKey.store(code);
            WakeSignalProcessor();
            // Held and swallowed from here on: its autorepeats must not fire the hotkey it is about to become.
            // A key already held (this is its autorepeat) keeps the trackers of its own press: were it adopted,
            // its release would no longer end what that press started (a hold-mode tool), and the input layer
            // forwards the release of a key the desktop holds anyway.
            if (!g_Keys.held[i]) g_Keys.held[i] = g_Keys.swallowed[i] = g_Keys.captured[i] = true;
            return true;
        }
    }
    if (HotkeyGate(g_Keys, i, down, true)) return true;
    RecordKey(code, down, time);
    return false;
}

void TapKeyWithoutCode(bool down) {
    if (down && currentReassign.load() != 0) g_ReassignKeyWithoutCode.store(true);
}

bool TapMouseButton(int32_t button, bool down, double x, double y) {
    const double time = RecordElapsedSeconds();
    ResetTrackersIfAsked();
    const size_t i = static_cast<uint32_t>(button) & 0xFFu;

    if (down && isPickingLocation.load()) {
        if (button == 1) {
            autoClickFixedX.store(static_cast<int32_t>(RoundPixel(x)));
            autoClickFixedY.store(static_cast<int32_t>(RoundPixel(y)));
            autoClickLocationMode.store(1);
            isPickingLocation.store(false);
            SnapshotActiveProfileSettings();
            return true;
        }
        if (button == 2 || button == 4) {
            isPickingLocation.store(false);
            return true;
        }
    }

    const int32_t reassign = currentReassign.load();
    if (down && reassign != 0 && reassign != 5 && !(button == 1 && reassign == 6)) {
        capturedReassignKey.store(button);
        WakeSignalProcessor();
        return true;
    }

    if (HotkeyGate(g_Buttons, i, down, false)) return true;

    if (!isRecording.load() || button < 1 || button > 7) return false;
    bool own = false;
    if (down) {
        own = OsIsOwnWindowAt(x, y);
        droppedPress[button] = own;
    } else if (droppedPress[button]) {
        droppedPress[button] = false;
        return false;
    }
    const uint64_t flags = ButtonFlags(button, down);
    if (isRecording.load() && !own && bRecordMouseClicks.load() && flags != 0) {
        RecordButton(flags, RoundPixel(x), RoundPixel(y), time);
    }
    return false;
}

void TapMouseMove(bool havePosition, double x, double y, int64_t dx, int64_t dy) {
    if (isRecording.load() && bRecordMouseMovement.load()) {
        if (bUseRelativeMouse.load()) {
            if (dx != 0 || dy != 0) {
                UnifiedEvent e = NewEvent(kEventMoveBy, RecordElapsedSeconds());
                e.x = dx;
                e.y = dy;
                RecordEvent(e);
            }
        } else if (havePosition) {
            if (RoundPixel(x) != RoundPixel(lastCursorX) || RoundPixel(y) != RoundPixel(lastCursorY)) {
                UnifiedEvent e = NewEvent(kEventMoveTo, RecordElapsedSeconds());
                e.x = RoundPixel(x);
                e.y = RoundPixel(y);
                RecordEvent(e);
            }
        }
    }
    if (havePosition) {
        lastCursorX = x;
        lastCursorY = y;
    }
}

void TapScroll(int32_t delta) {
    if (!isRecording.load() || !bRecordMouseScroll.load() || delta == 0) return;
    UnifiedEvent e = NewEvent(kEventScroll, RecordElapsedSeconds());
    e.wheel = delta;
    RecordEvent(e);
}

void BeginRecordingLocked(bool appendToCurrent) {
    // Every recording keeps the list it started from, a fresh one (which replaces the list) as much as a
    // continued one (which adds to it): one stray press of the record hotkey must not cost the macro.
    auto& events = profiles[currentProfileIdx].events;
    // By the profile's id, not its place: a profile deleted before it moves it up the list, and its undo with it.
    g_ContinueUndoProfile = profiles[currentProfileIdx].id;
    g_ContinueUndoAfterRevision = 0;
    if (appendToCurrent) {
        g_ContinueUndoBefore = events.vector();
        g_RecordFirstNewIdx = events.size();
    } else {
        // Moved, not copied: the lock is held, and the list may hold a million events.
        std::vector<UnifiedEvent> replaced;
        replaced.swap(events.Edit());
        g_ContinueUndoBefore = std::move(replaced);
        g_RecordFirstNewIdx = 0;
    }
    MarkRecordStartTime();
    g_RecordingOpen = true;
    isRecording.store(true);
}

void FinishRecording() {
    std::lock_guard<std::mutex> lock(profileMutex);
    const double d = PlatformDoubleClickSeconds();
    const EventList& list = profiles[currentProfileIdx].events;
    const size_t n = list.size();
    // The list may have been cleared or replaced during the recording; an index at or past its end means the
    // recording added nothing that can be told apart, and nothing is moved.
    const uint64_t b = g_RecordFirstNewIdx;
    if (b < n) {
        std::vector<UnifiedEvent>& events = profiles[currentProfileIdx].events.Edit();
        if (b == 0) {
            double shift = events[0].time;
            for (const auto& e : events) shift = std::min(shift, e.time);
            for (auto& e : events) e.time -= shift;
        } else {
            RebaseContinued(events, static_cast<size_t>(b), d);
        }
    }
    // The list as the recording left it, named by its revision: any later change of it gives it a new one.
    if (g_ContinueUndoProfile != 0) g_ContinueUndoAfterRevision = list.revision();
    g_RecordFirstNewIdx = 0;
    g_RecordingOpen = false;
    // Announced even when nothing was re-based: a listener may pass over the changes a running recording makes.
    AnnounceEventsChange();
}

bool CanUndoContinueLocked() {
    // By the revision, not by the events: another profile whose list happens to hold the same events (two empty
    // ones, after a stray recording) never takes this recording's undo.
    return g_ContinueUndoProfile != 0 && profiles[currentProfileIdx].id == g_ContinueUndoProfile &&
           g_ContinueUndoAfterRevision != 0 && !isRecording.load() &&
           !isPlaying.load() && profiles[currentProfileIdx].events.revision() == g_ContinueUndoAfterRevision;
}

void UndoLastRecordingLocked() {
    if (!CanUndoContinueLocked()) return;
    profiles[currentProfileIdx].events = std::move(g_ContinueUndoBefore);
    g_ContinueUndoProfile = 0;
    g_ContinueUndoBefore.clear();
    g_ContinueUndoAfterRevision = 0;
}
