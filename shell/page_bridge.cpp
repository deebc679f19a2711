// The page bridge of the main window. The published functions post through the window's own dispatch; a shared
// target record lets ResetMasterBridge cut every outstanding copy off the window before it is destroyed.
#include "shell/page_bridge.h"

#include <atomic>

#include "engine/state.h"
#include "platform/linux/os_window.h"
#include "shell/app_globals.h"
#include "shell/shared_files.h"
#include "webview/webview.h"

PublishedFunction<void(const std::string&)> g_MasterEvalFn;
PublishedFunction<void(std::function<void()>)> g_MasterDispatchFn;
std::mutex g_UpdateUiMutex;
std::atomic<bool> g_UpdateInstallCancel{false};

namespace {

// The window the published functions post to. `window` is read and cleared under `mutex`, and a post happens
// while holding it, so once ResetMasterBridge has cleared it no thread can still be inside the window's dispatch.
// NOTE: lock order: this lock is innermost; nothing else is taken while it is held but the window's own
// dispatch queue lock.
struct BridgeTarget {
    std::mutex mutex;
    webview::Webview* window = nullptr;

    // Posts fn to the GTK thread; false when the bridge was taken down (fn is then dropped).
    bool Post(std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!window) return false;
        window->dispatch(std::move(fn));
        return true;
    }
    // GTK thread only: the window while the bridge is live.
    webview::Webview* Live() {
        std::lock_guard<std::mutex> lock(mutex);
        return window;
    }
};

std::mutex g_TargetMutex;  // guards g_Target itself (set and reset on the GTK thread, read by no one else)
std::shared_ptr<BridgeTarget> g_Target;

// One nudge in flight at a time: a burst of changes costs the page one early poll.
std::atomic<bool> g_NudgePending{false};

// A command from another window or a hotkey may have changed a setting: the panel windows get it now, without
// waiting for the main page's poll, which may be far off while the page is idle.
void NudgeStatusPoll() {
    if (g_NudgePending.exchange(true)) return;
    g_MasterDispatchFn([] {
        g_NudgePending.store(false);
        SharePanelSettings();
        g_MasterEvalFn(kPageStatusChangedScript);
    });
}

}  // namespace

void SetMasterBridge(webview::Webview& window) {
    auto target = std::make_shared<BridgeTarget>();
    target->window = &window;
    {
        std::lock_guard<std::mutex> lock(g_TargetMutex);
        g_Target = target;
    }
    g_MasterEvalFn.Set([target](const std::string& script) {
        target->Post([target, script] {
            webview::Webview* w = target->Live();
            // A script that arrives before any document has begun loading has no page to act on.
            if (w && !w->uri().empty()) w->eval(script);
        });
    });
    g_MasterDispatchFn.Set([target](std::function<void()> fn) {
        target->Post([target, fn = std::move(fn)] {
            if (target->Live()) fn();
        });
    });
    g_NudgePending.store(false);
    g_StatusChangedHook.store(NudgeStatusPoll);
}

void ResetMasterBridge() {
    g_StatusChangedHook.store(nullptr);
    g_MasterEvalFn.Reset();
    g_MasterDispatchFn.Reset();
    std::shared_ptr<BridgeTarget> target;
    {
        std::lock_guard<std::mutex> lock(g_TargetMutex);
        target.swap(g_Target);
    }
    if (target) {
        std::lock_guard<std::mutex> lock(target->mutex);
        target->window = nullptr;
    }
}

void RunOnMasterThread(std::function<void()> fn) {
    // Without a bridge fn goes out of scope here without running.
    g_MasterDispatchFn(std::move(fn));
}

bool UpdateUi(const std::function<void()>& fn) {
    std::lock_guard<std::mutex> lock(g_UpdateUiMutex);
    if (g_UpdateInstallCancel.load() || !g_MasterEvalFn) return false;
    fn();
    return true;
}

void CancelUpdateUi() {
    std::lock_guard<std::mutex> lock(g_UpdateUiMutex);
    g_UpdateInstallCancel.store(true);
}

void BringMasterWindowToFront() {
    if (g_MasterWindow) OsBringToFront(g_MasterWindow);
}
