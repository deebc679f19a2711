// The main window's close while a timeline editor is open: the editor, which alone knows whether it holds unsaved
// edits, is asked first (timeline-close.txt with a fresh nonce, answered by the command "timelineClose"). An
// editor without unsaved edits lets the window close at once; one with unsaved edits asks the person itself
// (keep editing, discard, save) and tells the outcome later, while the window stays open. The close guard runs on
// the GTK thread and waits for the first answer only up to kFirstAnswerWait: an editor that does not answer (hung,
// or ending) stops our waiting, not our close. Answers arrive on the command-socket thread; the state between
// them is guarded by g_Close.mutex, which is held for copies and short edits only.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/text_helpers.h"
#include "platform/linux/os_platform.h"
#include "shell/page_bridge.h"
#include "timeline/automation_state.h"
#include "timeline/transfer_files.h"

namespace {

constexpr auto kFirstAnswerWait = std::chrono::seconds(3);

struct MainCloseQuestion {
    std::mutex mutex;
    std::condition_variable answered;
    enum class Phase { kNone, kWaiting, kAsking } phase = Phase::kNone;
    std::string nonce;   // of the question asked; a stale answer names another one
    int editor = 0;      // the editor asked
    std::string answer;  // its first answer, while waiting for it
    std::function<void()> closeNow;
};
MainCloseQuestion g_Close;

std::string NewNonce() {
    std::random_device random;
    std::string nonce;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        nonce += part;
    }
    return nonce;
}

}  // namespace

bool TimelineLetsMainWindowClose(std::function<void()> closeNow) {
    const int editor = OpenTimelineEditorPid();
    if (editor == 0) return true;
    std::unique_lock<std::mutex> lock(g_Close.mutex);
    if (g_Close.phase == MainCloseQuestion::Phase::kAsking && g_Close.editor == editor) {
        // The editor asks the person already: its question comes to the front again.
        lock.unlock();
        OsActivateProcess(editor);
        return false;
    }
    const std::string nonce = NewNonce();
    g_Close.phase = MainCloseQuestion::Phase::kWaiting;
    g_Close.nonce = nonce;
    g_Close.editor = editor;
    g_Close.answer.clear();
    g_Close.closeNow = std::move(closeNow);
    lock.unlock();
    WriteTimelineFileAtomic(TimelineDataFilePath("timeline-close.txt"), nonce);
    lock.lock();
    g_Close.answered.wait_for(lock, kFirstAnswerWait, [] { return !g_Close.answer.empty(); });
    if (g_Close.nonce == nonce && g_Close.answer == "ask") {
        g_Close.phase = MainCloseQuestion::Phase::kAsking;
        lock.unlock();
        OsActivateProcess(editor);
        return false;
    }
    // No unsaved edits, or no answer in time: the window closes. An editor that answers late still has its edits
    // and says that the program has ended.
    g_Close.phase = MainCloseQuestion::Phase::kNone;
    g_Close.nonce.clear();
    return true;
}

std::string AnswerTimelineClosing(const std::vector<std::string>& fields) {
    if (fields.size() != 2 || !IsTimelineNonce(fields[1])) return std::string();
    std::lock_guard<std::mutex> lock(g_Close.mutex);
    const bool asking = g_Close.phase == MainCloseQuestion::Phase::kWaiting && fields[1] == g_Close.nonce;
    return asking ? "1" : std::string();
}

void OsHandleTimelineCloseAnswer(const std::string& payload) {
    const std::vector<std::string> parts = SplitString(payload, '|');
    if (parts.size() != 2 || !IsTimelineNonce(parts[0])) return;
    const std::string& word = parts[1];
    if (word != "close" && word != "ask" && word != "keep") return;
    std::function<void()> closeNow;
    {
        std::lock_guard<std::mutex> lock(g_Close.mutex);
        if (parts[0] != g_Close.nonce) return;
        if (g_Close.phase == MainCloseQuestion::Phase::kWaiting) {
            g_Close.answer = word;
        } else if (g_Close.phase == MainCloseQuestion::Phase::kAsking && word != "ask") {
            // The person answered in the editor: the question is over, and the window closes on "close".
            g_Close.phase = MainCloseQuestion::Phase::kNone;
            g_Close.nonce.clear();
            if (word == "close") closeNow = std::move(g_Close.closeNow);
        }
    }
    g_Close.answered.notify_all();
    if (closeNow) RunOnMasterThread(std::move(closeNow));
}
