// The recorded window calls. Every function of the replaced files is defined here, so the real ones are never
// linked into a test that uses this fake.
#include "fakes/fake_window_calls.h"

#include <glib.h>

#include <functional>
#include <utility>

FakeWindowCalls& FakeWindow() {
    static FakeWindowCalls calls;
    return calls;
}

void FakeWindowCalls::Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    clipboard.clear();
    primary.clear();
    openChoice.clear();
    saveChoice.clear();
    alerts.clear();
    openExtensions.clear();
    saveRequests.clear();
    clipboardReads.clear();
    titleBar.reset();
    titleBarCalls = 0;
    confined.reset();
    unconfineCalls = 0;
    dragPath.clear();
    drags = 0;
}

// ---- os_dialogs

void OsShowAlert(const std::string& message) {
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    FakeWindow().alerts.push_back(message);
}

namespace {

// As the real choosers answer: later, from the main loop, never inside the call that opened them.
void AnswerFromTheLoop(OsChosenFn done, std::string choice) {
    auto* answer = new std::function<void()>([done = std::move(done), choice = std::move(choice)] { done(choice); });
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        answer, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void OsChooseFileToOpen(const std::string& extension, OsChosenFn done) {
    std::string choice;
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        FakeWindow().openExtensions.push_back(extension);
        choice = FakeWindow().openChoice;
    }
    AnswerFromTheLoop(std::move(done), std::move(choice));
}

void OsChooseSaveFile(const std::string& suggestedName, const std::string& extension, OsChosenFn done) {
    std::string choice;
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        FakeWindow().saveRequests.emplace_back(suggestedName, extension);
        choice = FakeWindow().saveChoice;
    }
    AnswerFromTheLoop(std::move(done), std::move(choice));
}

// ---- os_clipboard

std::string OsReadClipboardText(bool primary) {
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    FakeWindow().clipboardReads.push_back(primary);
    return primary ? FakeWindow().primary : FakeWindow().clipboard;
}

// ---- os_decor

void OsPrepareWindowDecorations(bool) {}
void OsSetWindowCornersRounded(void*, bool) {}

void OsSetTitleBarColors(void*, const TitleBarColors& colors) {
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    FakeWindow().titleBar = colors;
    ++FakeWindow().titleBarCalls;
}

// ---- os_drag

bool OsConfinePointer(int x0, int y0, int x1, int y1) {
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    FakeWindow().confined = std::vector<int>{x0, y0, x1, y1};
    return true;
}

void OsUnconfinePointer() {
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    ++FakeWindow().unconfineCalls;
}

bool OsPointerState(int& x, int& y, bool& leftDown) {
    x = y = 0;
    leftDown = false;
    return false;
}
void OsSetUpChildWindow(void*, int, int, int, int, bool) {}
// Like the real drag: the move callback after each position, the change callback whenever its answer changes,
// and at a release over the target one more change to false and true.
bool OsRunChildWindowDrag(void*, OsDragMoveFn onMove, OsDragSnapFn onSnap) {
    std::vector<std::pair<int, int>> path;
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        path = FakeWindow().dragPath;
        ++FakeWindow().drags;
    }
    bool over = false;
    for (const auto& [x, y] : path) {
        const bool now = onMove && onMove(x, y);
        if (now != over && onSnap) onSnap(now);
        over = now;
    }
    if (!over) return false;
    if (onSnap) onSnap(false);
    return true;
}
bool OsTrackPointerUntilRelease(void*, OsTrackFn) { return false; }
void OsWatchUserMoves(void*, std::function<void(int, int)>) {}
void OsSetUpTimelineWindow(void*, int, int, bool, int, int) {}
