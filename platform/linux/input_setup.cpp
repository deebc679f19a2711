// The one-time permission setup: a short script run as root through pkexec installs a udev rule that gives the
// person at the machine the keyboard, mouse and uinput nodes, and loads uinput now and at boot. Runs on the
// GTK thread (the child watch too); the state may be read from any thread.
#include <fcntl.h>
#include <glib.h>
#include <sys/wait.h>

#include <atomic>
#include <string>

#include "platform/linux/input_internal.h"
#include "platform/linux/linux_input.h"

namespace {

// Setup states, held in an atomic so any thread may read them through OsInputSetupState while the
// GTK thread changes them.
enum SetupState : int32_t { kIdle = 0, kRunning = 1, kDone = 2, kFailed = 3, kCancelled = 4 };

std::atomic<int32_t> g_SetupState{kIdle};

// SetupScript and OsInputSetupCommands both write this path and these rules, so the pkexec route
// and the commands shown for a manual setup produce the same file.
constexpr const char* kRulesPath = "/etc/udev/rules.d/70-brindlewoxcast.rules";

constexpr const char* kUdevRules =
    "# Brindlewoxcast: lets the person signed in at this computer use the keyboard and mouse\n"
    "# devices (hotkeys, macro recording) and the virtual input device (the clicks and key presses\n"
    "# the app sends). Delete this file to undo.\n"
    "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", OPTIONS+=\"static_node=uinput\"\n"
    "SUBSYSTEM==\"input\", KERNEL==\"event*\", ENV{ID_INPUT_KEYBOARD}==\"1\", TAG+=\"uaccess\"\n"
    "SUBSYSTEM==\"input\", KERNEL==\"event*\", ENV{ID_INPUT_KEY}==\"1\", TAG+=\"uaccess\"\n"
    "SUBSYSTEM==\"input\", KERNEL==\"event*\", ENV{ID_INPUT_MOUSE}==\"1\", TAG+=\"uaccess\"\n"
    "SUBSYSTEM==\"input\", KERNEL==\"event*\", ENV{ID_INPUT_TOUCHPAD}==\"1\", TAG+=\"uaccess\"\n";

// Under set -e the first failing step ends the script with a non-zero status, which OnSetupExited
// reports as failed; only modprobe and udevadm settle may fail without stopping it. The quoted
// heredoc delimiter keeps the shell from expanding anything inside the rules.
std::string SetupScript() {
    std::string s;
    s += "# Brindlewoxcast: one-time keyboard and mouse access\n";
    s += "set -e\n";
    s += std::string("cat > ") + kRulesPath + " <<'BWC_RULES'\n";
    s += kUdevRules;
    s += "BWC_RULES\n";
    s += "echo uinput > /etc/modules-load.d/brindlewoxcast.conf\n";
    s += "modprobe uinput || true\n";
    // The rules are reloaded before the change events are triggered, so the uinput and event nodes
    // that already exist get the uaccess tag now, without a replug or a reboot.
    s += "udevadm control --reload-rules\n";
    s += "udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput\n";
    s += "udevadm trigger --action=change --subsystem-match=input --sysname-match='event*'\n";
    s += "udevadm settle --timeout=5 || true\n";
    return s;
}

// Runs from the child watch once pkexec ends. A normal exit with 0 is done, 126 is counted as
// cancelled, and any other status, or an end by a signal, is failed.
void OnSetupExited(GPid pid, gint status, gpointer /*userData*/) {
    g_spawn_close_pid(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        g_SetupState.store(kDone);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 126) {
        g_SetupState.store(kCancelled);  // the user dismissed the authentication dialog
    } else {
        g_SetupState.store(kFailed);
    }
}

// The compare-exchange lets one caller through: when two calls both load kDone, the first swaps in
// kRunning and the second's exchange fails because the state is no longer kDone.
void RunInputSetup() {
    int32_t seen = g_SetupState.load();
    if (seen == kRunning) return;
    // Never two scripts at once; after done, failed or cancelled a new request runs it again.
    if (!g_SetupState.compare_exchange_strong(seen, kRunning)) return;
    std::string script = SetupScript();
    // The whole script goes to sh -c as a single argument, so pkexec asks once and runs every step
    // as root.
    gchar* argv[] = {const_cast<gchar*>("pkexec"), const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"),
                     script.data(), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the watch added below, which reads its exit
    // status.
    gboolean ok = g_spawn_async(nullptr, argv, nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                nullptr, &pid, &error);
    // Without a spawned child no watch will ever run, so the state is set to failed here rather
    // than left at running.
    if (!ok) {
        if (error) g_error_free(error);
        g_SetupState.store(kFailed);
        return;
    }
    g_child_watch_add(pid, OnSetupExited, nullptr);
}

}  // namespace

// Access counts as granted when the uinput node opens for writing.
bool OsAccessibilityTrusted() {
    InputFd fd(LinuxInputSysOpen(kUinputPath, O_WRONLY | O_CLOEXEC));
    return fd.valid();
}

void OsPromptAccessibility() { RunInputSetup(); }
void OsRequestListenEvent() { RunInputSetup(); }
void OsOpenPrivacyPane(const std::string& /*pane*/) {}

std::string OsInputSetupState() {
    switch (g_SetupState.load()) {
        case kRunning: return "running";
        case kDone: return "done";
        case kFailed: return "failed";
        case kCancelled: return "cancelled";
        default: return "idle";
    }
}

// Each step is run through sudo, and tee writes the rules file because a shell redirection would
// run without root.
std::string OsInputSetupCommands() {
    std::string s;
    s += std::string("sudo tee ") + kRulesPath + " > /dev/null <<'BWC_RULES'\n";
    s += kUdevRules;
    s += "BWC_RULES\n";
    s += "sudo sh -c 'echo uinput > /etc/modules-load.d/brindlewoxcast.conf'\n";
    s += "sudo modprobe uinput\n";
    s += "sudo udevadm control --reload-rules\n";
    s += "sudo udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput\n";
    s += "sudo udevadm trigger --action=change --subsystem-match=input --sysname-match='event*'\n";
    return s;
}
