// The --timeline role: one editor per user (an advisory lock on timeline.lock), its window with the page and
// the bindings, the close guard, and the watches that forward automation states to the page, answer the main
// window's question before it closes, and notice when the main process has gone.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/numtext.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_window.h"
#include "shell/bind_helpers.h"
#include "shell/page_loading.h"
#include "shell/window_bindings.h"
#include "themes/themes.h"
#include "timeline/automation_state.h"
#include "timeline/editor_bindings.h"
#include "timeline/editor_texts.h"
#include "timeline/transfer_files.h"
#include "webview/webview.h"

namespace {

constexpr const char* kEditorTitle = "Brindlewoxcast - Timeline Editor";
constexpr const char* kMissingPage = "<h2>Error loading the Timeline Editor (ui/timeline.html is missing)</h2>";
constexpr int kMinWidth = 640;
constexpr int kMinHeight = 420;
constexpr auto kAnnounceRetry = std::chrono::seconds(2);

struct UniqueFd {
    int fd = -1;
    ~UniqueFd() {
        if (fd >= 0) ::close(fd);
    }
};

void SaveTimelineWindowSize(void* window) {
    int w = 0, h = 0;
    bool maximized = false;
    OsGetWindowContentSize(window, w, h, maximized);
    if (w > 0 && h > 0) {
        WriteTimelineFileAtomic(TimelineDataFilePath("timeline-window.txt"),
                                FormatInt(w) + " " + FormatInt(h) + (maximized ? " max" : ""));
    }
}

// What the editor follows while it is open: the automation state the main process writes (a watch on its file),
// the main window's question before it closes (a watch on another) and the main process's life (a watch on its
// end), all on the GTK loop, so an open editor that nothing happens to never wakes. Shared with the watches, which
// outlive the window: once `open` is false they touch nothing.
struct EditorFollow {
    webview::Webview* window = nullptr;
    bool open = true;
    std::string remembered;

    void ForwardState() {
        if (!open) return;
        std::string text;
        if (!ReadTimelineFile(TimelineDataFilePath("timeline-state.txt"), text, kTimelineSmallBound) ||
            text == remembered) {
            return;
        }
        if (const std::optional<TimelineStateLine> state = ParseTimelineStateLine(text)) {
            remembered = text;
            g_TimelineAutomationBusy.store(state->busy);
            window->eval(TimelineAutomationScript(state->busy, state->seq));
        }
    }

    void AnswerMainClose() {
        if (!open) return;
        if (const std::string script = TlAnswerMainCloseQuestion(); !script.empty()) window->eval(script);
    }

    void MasterGone() {
        if (!open) return;
        open = false;
        if (g_TimelineDirty.exchange(false)) {
            window->eval("if (window.onTimelineMasterGone) window.onTimelineMasterGone(); "
                         "else window.tlCloseWindow('');");
        } else {
            window->terminate();
        }
    }
};

// The main process's watcher sleeps while it knows of no editor; one started by a panel process wakes it here.
// A send the main process did not take is tried again every 2 s while it lives; the thread ends once it is
// taken, or with the editor.
struct EditorAnnouncer {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    void Start(int mainPid) {
        thread = std::thread([this, mainPid] {
            SetCurrentThreadName("BWC timeline an");
            std::unique_lock<std::mutex> lock(mutex);
            while (!stopping) {
                lock.unlock();
                const bool taken = TlAnnounceEditor() || !OsProcessIsThisApp(mainPid);
                lock.lock();
                if (taken) return;
                wake.wait_for(lock, kAnnounceRetry, [this] { return stopping; });
            }
        });
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

int RunTimelineEditorWindow(int mainPid) {
    UniqueFd lock{::open(TimelineDataFilePath("timeline.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    if (lock.fd >= 0 && ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (const int running = OpenTimelineEditorPid(); running > 0) OsActivateProcess(running);
        return 0;
    }
    // Stale transfer files go before the pid is published: a state the main process writes for this editor
    // once it can see the pid must survive, or the editor would show idle while a playback runs.
    DeleteTimelineTransferFiles();
    const std::string pidPath = TimelineDataFilePath("timeline.pid");
    WriteTimelineFileAtomic(pidPath, FormatInt(::getpid()));
    ScanCustomThemes();

    webview::Options options;
    options.devtools = false;
    std::unique_ptr<webview::Webview> window = webview::Webview::create(options);
    if (!window) {
        std::string text;
        if (ReadTimelineFile(pidPath, text, kTimelinePidBound) && text == FormatInt(::getpid())) {
            ::unlink(pidPath.c_str());
        }
        return 0;
    }
    void* native = window->window();
    window->set_title(kEditorTitle);
    BindTitleBarColors(*window, native);
    AddUserScript(*window);
    BindLinuxPaste(*window);

    std::string sizeText;
    const TimelineWindowSize size =
        ParseTimelineWindowSize(ReadTimelineFile(TimelineDataFilePath("timeline-window.txt"), sizeText,
                                                 kTimelineSmallBound)
                                    ? sizeText
                                    : std::string());
    window->set_size(size.width, size.height);
    window->set_size(kMinWidth, kMinHeight, webview::Hint::min);
    OsSetUpTimelineWindow(native, size.width, size.height, size.maximized, kMinWidth, kMinHeight);

    webview::Webview* w = window.get();
    OsInstallCloseGuard(native, [w, native] {
        if (g_TimelineDirty.load()) {
            w->eval("if (window.onTimelineCloseRequested) window.onTimelineCloseRequested();");
            return false;
        }
        SaveTimelineWindowSize(native);
        return true;
    });

    SetTimelineCommandSender(TimelineEditorSender());
    SetTimelineCloseCheck(TimelineEditorCloseCheck(mainPid));
    // Where the desktop cannot say which window has the keyboard focus, the editor tells the main process when it
    // has it: the tools hold back keys that would type into the editor.
    OsWatchWindowFocus([send = TimelineEditorSender()](bool focused) {
        send("windowFocus", FormatInt(::getpid()) + (focused ? ",1" : ",0"));
    });
    OsWatchPointerInside([send = TimelineEditorSender()](bool inside) {
        send("windowPointer", FormatInt(::getpid()) + (inside ? ",1" : ",0"));
    });
    const auto plain = [](std::string (*fn)()) { return [fn](const std::string&) { return fn(); }; };
    w->bind("getSharedTheme", plain(TlGetSharedTheme));
    w->bind("getCustomThemes", plain(BindGetCustomThemes));
    w->bind("bwcMacAlert", [w](const std::string& args) {
        const std::string message = ParseJSString(args);
        w->dispatch([message] { OsShowAlert(message); });
        return std::string();
    });
    w->bind("tlGetStatus", plain(TlGetStatus));
    w->bind("tlRequestLoad", TlRequestLoad);
    w->bind("tlReadLoad", TlReadLoad);
    w->bind("tlSave", TlSave);
    w->bind("tlReadResult", TlReadResult);
    w->bind("tlAckAutomation", TlAckAutomation);
    w->bind("tlGetAutomation", plain(TlGetAutomation));
    w->bind("tlSetDirty", TlSetDirty);
    w->bind("tlAnswerMainClose", TlAnswerMainClose);
    w->bind("tlCloseWindow", [w, native](const std::string&) {
        g_TimelineDirty.store(false);
        SaveTimelineWindowSize(native);
        w->terminate();
        return std::string();
    });

    auto follow = std::make_shared<EditorFollow>();
    follow->window = w;
    OsWatchFile(TimelineDataFilePath("timeline-state.txt"), [follow] { follow->ForwardState(); });
    follow->ForwardState();
    OsWatchFile(TimelineDataFilePath("timeline-close.txt"), [follow] { follow->AnswerMainClose(); });
    // The handle is taken before the pid is checked: once the pid is seen to be this program's, the handle names
    // that very process, and its end is seen however soon it comes.
    const unsigned masterWatch = OsWatchProcessEnd(mainPid, [follow] { follow->MasterGone(); });
    if (masterWatch == 0 || !OsProcessIsThisApp(mainPid)) {
        OsUnwatchProcessEnd(masterWatch);
        w->dispatch([follow] { follow->MasterGone(); });  // from the loop, which run() is about to start
    }
    EditorAnnouncer announcer;
    announcer.Start(mainPid);

    const std::string uiDir = OsResourceDir() + "/ui";
    const std::string page = ReadFile(uiDir + "/timeline.html");
    w->set_html(page.empty() ? std::string(kMissingPage) : InlineVendorScripts(page, uiDir));
    w->run();

    follow->open = false;
    announcer.Stop();
    DeleteTimelineTransferFiles();
    std::string text;
    int64_t recorded = 0;
    if (ReadTimelineFile(pidPath, text, kTimelinePidBound) && ParseInt64Prefix(text, recorded) &&
        recorded == ::getpid()) {
        ::unlink(pidPath.c_str());
    }
    SetTimelineCommandSender(nullptr);
    SetTimelineCloseCheck(nullptr);
    window.reset();
    return 0;
}
