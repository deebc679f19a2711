// The table through which the pointer and window operations of linux_pointer.h reach the chosen desktop back
// end. Every back end fills every entry; an operation a back end cannot do answers its failure value.
#pragma once

struct LinuxBackendOps {
    bool (*pointerPosition)(double& x, double& y);
    bool (*pointerState)(double& x, double& y, bool& leftDown);
    // The process that owns the window at the point: 0 when there is none or its process is unknown, -1 when the
    // back end cannot say which window lies there.
    int (*windowPidAt)(double x, double y);
    bool (*getFrame)(int& x, int& y, int& w, int& h);
    bool (*moveFrame)(int x, int y);
    bool (*resizeFrame)(int w, int h);
    bool (*setAbove)(bool above);
    bool (*setNoBorder)();
    bool (*setRounded)(bool rounded);
    bool (*isMaximized)(bool& maximized);
    void (*prepareWindow)(int w, int h, int x, int y);
};

// Back-end numbers, as LinuxPointerBackendName names them.
enum LinuxBackend : int {
    kBackendNone = 0,
    kBackendX11 = 1,
    kBackendGnome = 2,
    kBackendKWin = 3,
    kBackendHyprland = 4,
    kBackendPortal = 5,
    kBackendTest = 6,  // a table installed by a test
};

int LinuxPointerBackend();

struct LinuxRect {
    long x, y, w, h;
};
// The bounding box of the given monitor rectangles; false when there is none or it is empty.
bool LinuxBoundingBox(const LinuxRect* rects, int count, LinuxRect& box);

// Tests only: skips the selection and routes every operation to `ops` (which must outlive its use), under the
// name "test". Lets window and input tests script a desktop back end without a compositor.
void LinuxPointerUseTestBackend(const LinuxBackendOps* ops);
