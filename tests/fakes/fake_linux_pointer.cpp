/*
 * Implements the pointer back-end calls from process-wide values behind one mutex, which tests
 * script through the fake_pointer setters and clear with Reset. Position lookups and init calls
 * are counted so tests can check how often the input layer asked.
 */
#include "fakes/fake_linux_pointer.h"

#include <mutex>

#include "platform/linux/linux_pointer.h"

namespace fake_pointer {
namespace {
std::mutex g_mu;
bool g_known = false;
double g_x = 0, g_y = 0;
bool g_boxKnown = false;
int g_bx = 0, g_by = 0, g_bw = 0, g_bh = 0;
int g_pid = 0;
int g_queries = 0;
int g_inits = 0;
}  // namespace

void Reset() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_known = g_boxKnown = false;
    g_x = g_y = 0;
    g_bx = g_by = g_bw = g_bh = 0;
    g_pid = 0;
    g_queries = g_inits = 0;
}

void SetPosition(bool known, double x, double y) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_known = known;
    g_x = x;
    g_y = y;
}

void SetLayoutBox(bool known, int x, int y, int w, int h) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_boxKnown = known;
    g_bx = x;
    g_by = y;
    g_bw = w;
    g_bh = h;
}

void SetWindowPid(int pid) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_pid = pid;
}


int PositionQueries() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_queries;
}

int InitCalls() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_inits;
}

}  // namespace fake_pointer

using namespace fake_pointer;

void LinuxPointerInit() {
    std::lock_guard<std::mutex> lock(g_mu);
    ++g_inits;
}

bool LinuxLayoutBox(int& x, int& y, int& w, int& h) {
    std::lock_guard<std::mutex> lock(g_mu);
    // An unknown box leaves the out-parameters untouched.
    if (!g_boxKnown) return false;
    x = g_bx;
    y = g_by;
    w = g_bw;
    h = g_bh;
    return true;
}

bool LinuxPointerPosition(double& x, double& y) {
    std::lock_guard<std::mutex> lock(g_mu);
    // Counted even when the position is unknown.
    ++g_queries;
    if (!g_known) return false;
    x = g_x;
    y = g_y;
    return true;
}

// The same pid comes back for every point.
int LinuxWindowPidAt(double /*x*/, double /*y*/) {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_pid;
}

