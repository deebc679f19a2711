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
    dragPresses.clear();
}

// ---- os_dialogs

void OsShowAlert(const std::string& message) {
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    FakeWindow().alerts.push_back(message);
}

namespace {

// As the real choosers answer and drags run: later, from the main loop, never inside the call that started them.
void RunFromTheLoop(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void AnswerFromTheLoop(OsChosenFn done, std::string choice) {
    RunFromTheLoop([done = std::move(done), choice = std::move(choice)] { done(choice); });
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
// Like the real drag: it starts and returns at once, and from the main loop calls the move callback after each
// position, the change callback whenever its answer changes, and at a release over the target one more change
// to false; then the end callback with whether it ended snapped. With no path there is no held button: no drag.
bool OsStartChildWindowDrag(void*, int pressX, int pressY, OsDragMoveFn onMove, OsDragSnapFn onSnap,
                            OsDragEndFn onEnd) {
    std::vector<std::pair<int, int>> path;
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        path = FakeWindow().dragPath;
        ++FakeWindow().drags;
        FakeWindow().dragPresses.emplace_back(pressX, pressY);
    }
    if (path.empty()) return false;
    RunFromTheLoop(
        [path = std::move(path), onMove = std::move(onMove), onSnap = std::move(onSnap), onEnd = std::move(onEnd)] {
            bool over = false;
            for (const auto& [x, y] : path) {
                const bool now = onMove && onMove(x, y);
                if (now != over && onSnap) onSnap(now);
                over = now;
            }
            if (over && onSnap) onSnap(false);
            if (onEnd) onEnd(over);
        });
    return true;
}
// The pointer cannot be read here (OsPointerState above): no track starts.
bool OsStartPointerTrack(void*, OsTrackFn, std::function<void()>) {
    return false;
}
void OsWatchUserMoves(void*, std::function<void(int, int)>) {}
void OsSetUpTimelineWindow(void*, int, int, bool, int, int) {}
