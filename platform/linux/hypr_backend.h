// Hyprland back end: requests over the compositor's IPC socket, one request per connection. Reached only
// through the back-end dispatch of linux_pointer.cpp; any thread may query, window commands come from the GTK
// thread. The socket path and the command dialect are decided once per process.
#pragma once

#include <string>
#include <string_view>

// True when the compositor's request socket is known; then sends the floating window rule once when the
// compositor speaks the Lua dialect. Called once, by the selection.
bool HyprSelect();
bool HyprPointer(double& x, double& y);
int HyprWindowPidAt(double x, double y);
bool HyprGetFrame(int& x, int& y, int& w, int& h);
bool HyprMoveFrame(int x, int y);
bool HyprResizeFrame(int w, int h);
bool HyprSetAbove(bool above);
bool HyprSetNoBorder();
bool HyprSetRounded(bool rounded);
bool HyprIsMaximized(bool& maximized);
void HyprPrepareWindow(int w, int h, int x, int y);

// ---- the pieces below are what the operations are made of; tests and benchmarks call them directly ----

// The program's own client as the client list describes it. `address` is "address:0x…", the window selector
// of every command.
struct HyprWindow {
    std::string address;
    int x = 0, y = 0, width = 0, height = 0;
    int fullscreen = 0;
    bool floating = false;
    bool pinned = false;
};

// The request socket named by HYPRLAND_INSTANCE_SIGNATURE (runtime directory first, then /tmp/hypr), or empty.
// Reads the environment at every call.
std::string HyprSocketPath();
// One request/reply exchange on the socket at `path`; empty on any failure: no connection, a peer of another
// user, a short write, or a reply that stalls for 500 ms. A reply is cut once it passes 1,048,575 bytes.
std::string HyprRequestAt(const std::string& path, std::string_view request);
// Whether a "j/version" reply names a version that speaks the Lua dialect (0.56 and later).
bool HyprLuaFromVersion(std::string_view reply);
// The first mapped, visible client of process `pid` with a well-formed address, position and size.
bool HyprFindOwnWindow(std::string_view clients, int pid, HyprWindow& window);
// The pid of the client under the point with the smallest focus-history value; 0 when none.
int HyprPidAtIn(std::string_view clients, double x, double y);
// The Lua window rule that floats the program's windows, as sent with "eval ".
std::string HyprWindowRule();

// Tests only: use this socket and dialect instead of the ones the process would decide on. Call before any
// request, from a single thread.
void HyprUseLinkForTests(const std::string& path, bool lua);
