// Frame handling on the capture thread: every key and button of a captured device's frame goes to the tap
// callbacks, which may swallow it (hotkeys); the rest is re-emitted on the device's twin in one write, and the
// frame's motion and wheel are reported once. Runs only on the capture thread, which owns the device.
#include <limits>

#include "engine/recorder.h"
#include "engine/state.h"
#include "platform/linux/input_internal.h"
#include "platform/linux/linux_input.h"
#include "platform/linux/linux_pointer.h"

namespace {

int ButtonVk(int code) {
    switch (code) {
        case BTN_LEFT: return 1;
        case BTN_RIGHT: return 2;
        case BTN_MIDDLE: return 4;
        case BTN_SIDE: return 5;
        case BTN_EXTRA: return 6;
        case BTN_FORWARD: return 6;
        case BTN_BACK: return 5;
        default: return 0;
    }
}

int32_t ClampToInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

void HandleFrame(Device& device, const input_event& syn, bool mayForward) {
    // Reused for every frame: the capture thread is the only user.
    thread_local std::vector<input_event> buffer;
    bool forward = mayForward && device.grabbed && device.twinFd >= 0 && !g_GrabBroken.load();
    buffer.clear();
    // The watchdog times the whole frame, motion and wheel callbacks and the twin write included: any of them
    // can block the user's input while the device is grabbed.
    BeginWatchedFrame();

    int64_t dx = 0, dy = 0;
    // 64-bit sums: a frame of many large wheel values must not overflow.
    int64_t hiResSum = 0, notchSum = 0;
    bool moved = false, swallowed = false;
    bool positionAsked = false, positionKnown = false;
    double x = 0.0, y = 0.0;

    for (const input_event& ev : device.pending) {
        if (ev.type == EV_KEY) {
            bool down = ev.value != 0;
            // The twin holds this key: its release goes out whatever the taps answer, or the desktop would keep
            // it pressed (and auto-repeating). The taps still see it, so their trackers end the press too.
            const bool twinHolds = ev.value == 0 && device.forwardedDown.test(ev.code);
            bool tapSwallowed = false;
            int buttonVk = ButtonVk(ev.code);
            if (buttonVk != 0) {
                if (ev.value == 2) continue;
                if (!positionAsked) {
                    positionAsked = true;
                    positionKnown = LinuxPointerPosition(x, y);
                    if (!positionKnown) x = y = 0.0;
                }
                // A pick without a known position would take a wrong point: cancel it instead.
                if (!positionKnown) isPickingLocation.exchange(false);
                device.reportedDown.set(ev.code, down);
                tapSwallowed = TapMouseButton(buttonVk, down, x, y);
            } else {
                device.reportedDown.set(ev.code, down);
                int vk = EvdevToVk(ev.code);
                if (vk == 0) TapKeyWithoutCode(ev.value == 1);
                tapSwallowed = vk != 0 && TapKey(vk, down);
            }
            if (tapSwallowed && !twinHolds) {
                swallowed = true;
                continue;
            }
            // The twin makes its own autorepeat when the device has EV_REP.
            if (ev.value == 2) continue;
            if (forward) device.forwardedDown.set(ev.code, ev.value == 1);
            buffer.push_back(ev);
        } else if (ev.type == EV_LED) {
            // Lock lights on a real node are echoes of what the desktop set on the twin (ForwardTwinLeds);
            // passing them back could undo a newer change the desktop made meanwhile.
            continue;
        } else if (ev.type == EV_REL) {
            if (ev.code == REL_X) {
                dx += ev.value;
                moved = true;
            } else if (ev.code == REL_Y) {
                dy += ev.value;
                moved = true;
            } else if (ev.code == REL_WHEEL_HI_RES) {
                hiResSum += ev.value;
            } else if (ev.code == REL_WHEEL) {
                notchSum += ev.value;
            }
            buffer.push_back(ev);
        } else if (ev.type == EV_ABS) {
            if (ev.code == ABS_X || ev.code == ABS_Y) moved = true;
            buffer.push_back(ev);
        } else {
            buffer.push_back(ev);
        }
    }

    if (forward) {
        if (swallowed) {
            // The scan code of a swallowed key must not reach the desktop on its own.
            std::erase_if(buffer, [](const input_event& e) { return e.type == EV_MSC && e.code == MSC_SCAN; });
        }
        if (!buffer.empty()) {
            buffer.push_back(syn);
            WriteToTwin(device, buffer);
        }
    }

    if (moved) {
        if (isRecording.load() && !bUseRelativeMouse.load()) {
            x = y = 0.0;
            positionKnown = LinuxPointerPosition(x, y);
            if (!positionKnown) x = y = 0.0;
        } else if (!positionAsked) {
            positionKnown = false;
        }
        TapMouseMove(positionKnown, x, y, dx, dy);
    }
    TapScroll(ClampToInt32(device.hasHiResWheel ? hiResSum : notchSum * 120));
    g_BusySinceNs.store(0);
}
