// The narrow bridge through which every thread reaches the main window's page: evaluate a script there, run a
// function on the GTK thread, let update threads touch the page only until shutdown begins, and raise the
// window. Live between SetMasterBridge (after the main window exists) and ResetMasterBridge (after shutdown);
// outside that span every call does nothing.
//
// The two functions are published as immutable objects behind a lock (a shared_ptr swapped whole), not as
// plain std::function globals: worker, socket and update threads call them while the GTK thread sets and
// resets them, and a plain assignment raced by a caller is undefined behaviour.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace webview {
class Webview;
}

// A function that other threads may call while one thread replaces it. A caller sees either the empty or a
// complete function, never half of one; the call itself runs outside the lock.
template <class Signature>
class PublishedFunction {
public:
    using Function = std::function<Signature>;

    void Set(Function fn) {
        auto next = fn ? std::make_shared<const Function>(std::move(fn)) : nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        current_.swap(next);
        // The old function is released after the lock, in case its captures take locks of their own.
    }
    void Reset() { Set(Function()); }

    // A copy of the current function (empty when none is set), for callers that keep it.
    Function Get() const {
        auto fn = Snapshot();
        return fn ? *fn : Function();
    }
    explicit operator bool() const { return Snapshot() != nullptr; }

    // Calls the current function; does nothing and returns false while none is set.
    template <class... Args>
    bool operator()(Args&&... args) const {
        auto fn = Snapshot();
        if (!fn) return false;
        (*fn)(std::forward<Args>(args)...);
        return true;
    }

private:
    std::shared_ptr<const Function> Snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return current_;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const Function> current_;
};

// Evaluates a script in the main page (posted to the GTK thread; dropped while no document has begun loading).
extern PublishedFunction<void(const std::string&)> g_MasterEvalFn;
// Runs a function once on the GTK thread.
extern PublishedFunction<void(std::function<void()>)> g_MasterDispatchFn;
// Serialises page access by update threads against the start of shutdown.
extern std::mutex g_UpdateUiMutex;
// Set once, under g_UpdateUiMutex, when shutdown begins; update threads then leave the page alone.
extern std::atomic<bool> g_UpdateInstallCancel;

// Publishes the two functions for this window (start-up, right after the main window is created). The
// functions post through the window's dispatch and never touch it after ResetMasterBridge has returned, even
// when a thread still holds a copy of them.
void SetMasterBridge(webview::Webview& window);
// Empties both functions and cuts every copy off the window; called after shutdown, before the window goes.
void ResetMasterBridge();

// Tells a main-page copy (the main window's or a pop-out window's) that the shared status may have changed: it
// polls at once instead of at its next slow tick.
inline constexpr const char* kPageStatusChangedScript =
    "if (window.bwcPage && window.bwcPage.statusChanged) window.bwcPage.statusChanged();";

// Tells a main-page copy that the current profile's events changed where its status does not show it (a retime
// keeps the count): it fetches the rows in view again.
inline constexpr const char* kPageEventsChangedScript =
    "if (typeof refreshExpertList === 'function') refreshExpertList();";

// Hands fn to g_MasterDispatchFn; without a bridge fn is destroyed without running.
void RunOnMasterThread(std::function<void()> fn);
// Runs fn on the calling thread under g_UpdateUiMutex unless shutdown has begun or no bridge is live; true
// when it ran. fn must only post work, never wait for the GTK thread.
bool UpdateUi(const std::function<void()>& fn);
// Brings the main window to the front when it exists. GTK thread.
void BringMasterWindowToFront();
// Shuts the update threads out of the page (start of shutdown; a second call is harmless).
void CancelUpdateUi();
