// The recorded window calls. Every function of the replaced files is defined here, so the real ones are never
// linked into a test that uses this fake.
#include "fakes/fake_window_calls.h"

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

std::string OsChooseFileToOpen(const std::string& extension) {
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    FakeWindow().openExtensions.push_back(extension);
    return FakeWindow().openChoice;
}

std::string OsChooseSaveFile(const std::string& suggestedName, const std::string& extension) {
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    FakeWindow().saveRequests.emplace_back(suggestedName, extension);
    return FakeWindow().saveChoice;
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
void OsWatchUserMoves(void*, std::function<void()>) {}
void OsSetUpTimelineWindow(void*, int, int, bool, int, int) {}
