// Hyprland back end: the pointer position, the window under a point and control of the program's own window
// through the compositor's request socket. Each request opens its own connection, so queries from the input
// thread and commands from the GTK thread need no lock. The compositor's JSON is scanned for key markers, not
// parsed: only the few fields read here matter, and a marker cannot occur inside an escaped string.
#include "platform/linux/hypr_backend.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/numtext.h"

#ifndef BWC_HYPR_EDITION_WORDS
#error "BWC_HYPR_EDITION_WORDS must list the product's edition words, joined by '|'"
#endif

namespace {

constexpr size_t kMaxPathLength = 107;  // sun_path holds 108 bytes with the terminating zero
constexpr size_t kReplyCap = 1048575;
constexpr size_t kChunk = 4096;
// A compositor that stops answering must not hold the input thread (pointer queries on button events).
constexpr long kSocketTimeoutUs = 500 * 1000;
constexpr int kNoFocus = 1 << 30;
constexpr std::string_view kAddressStart = "\"address\": \"";

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool g_TestLink = false;
std::string g_TestPath;
bool g_TestLua = false;

const std::string& KeptPath() {
    if (g_TestLink) return g_TestPath;
    static const std::string path = HyprSocketPath();
    return path;
}

std::string Request(std::string_view request) { return HyprRequestAt(KeptPath(), request); }

bool Lua() {
    if (g_TestLink) return g_TestLua;
    static const bool lua = HyprLuaFromVersion(Request("j/version"));
    return lua;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// ---- markers in the compositor's JSON ----

// The offset just past the marker of `key` (`"key": `, plus "[" for pairs) at or after `from` and before `end`,
// or npos.
size_t FindMarker(std::string_view text, std::string_view key, bool pair, size_t from = 0,
                  size_t end = std::string_view::npos) {
    std::string marker;
    marker.reserve(key.size() + 5);
    marker.append("\"").append(key).append("\": ");
    if (pair) marker.push_back('[');
    end = std::min(end, text.size());
    if (from >= end) return std::string_view::npos;
    size_t at = text.substr(0, end).find(marker, from);
    return at == std::string_view::npos ? at : at + marker.size();
}

bool ReadInt(std::string_view text, size_t pos, int& out) {
    if (pos == std::string_view::npos || pos > text.size()) return false;
    int32_t value = 0;
    if (!ParseInt32Prefix(text.substr(pos), value)) return false;
    out = value;
    return true;
}

// Two integers separated by ", " (the closing bracket is not checked).
bool ReadPair(std::string_view text, size_t pos, int& a, int& b) {
    if (pos == std::string_view::npos || pos > text.size()) return false;
    int32_t first = 0, second = 0;
    size_t used = 0;
    if (!ParseInt32Prefix(text.substr(pos), first, &used)) return false;
    pos += used;
    if (text.substr(pos, 2) != ", ") return false;
    if (!ParseInt32Prefix(text.substr(pos + 2), second)) return false;
    a = first, b = second;
    return true;
}

bool ReadTrue(std::string_view text, size_t pos) {
    return pos != std::string_view::npos && pos <= text.size() && text.substr(pos, 4) == "true";
}

// Digits only: the version tag has no sign or spaces.
bool ReadDigits(std::string_view text, size_t& pos, int& out) {
    size_t start = pos;
    long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        if (value > INT_MAX) return false;
        ++pos;
    }
    out = static_cast<int>(value);
    return pos > start;
}

bool IsAddress(std::string_view a) {
    if (a.size() < 3 || a.substr(0, 2) != "0x") return false;
    for (char c : a.substr(2))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// ---- command texts ----

struct LuaArg {
    std::string_view name;
    std::string value;  // already written: quoted text, bare number or word, or a table
};

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string LuaFields(std::initializer_list<LuaArg> args) {
    std::string out;
    for (const LuaArg& arg : args) {
        if (!out.empty()) out += ", ";
        out.append(arg.name).append(" = ").append(arg.value);
    }
    return out;
}

std::string LuaCall(std::string_view function, std::initializer_list<LuaArg> args) {
    return std::string(function) + "({ " + LuaFields(args) + " })";
}

// Sends "dispatch " and the command of the dialect in use; only the exact reply "ok" is success.
bool Dispatch(const std::string& plain, const std::string& lua) {
    return Request("dispatch " + (Lua() ? lua : plain)) == "ok";
}

bool OwnWindow(HyprWindow& window) { return HyprFindOwnWindow(Request("j/clients"), static_cast<int>(::getpid()), window); }

bool Float(HyprWindow& window) {
    if (window.floating) return true;
    window.floating = Dispatch("setfloating " + window.address,
                               LuaCall("hl.dsp.window.float",
                                       {{"action", Quoted("enable")}, {"window", Quoted(window.address)}}));
    return window.floating;
}

bool SetProp(const HyprWindow& window, std::string_view plainName, std::string_view luaName, std::string_view value) {
    return Dispatch("setprop " + window.address + " " + std::string(plainName) + " " + std::string(value),
                    LuaCall("hl.dsp.window.set_prop", {{"prop", Quoted(luaName)},
                                                       {"value", Quoted(value)},
                                                       {"window", Quoted(window.address)}}));
}

}  // namespace

// ---- the pieces ----

std::string HyprSocketPath() {
    const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
    if (!signature || !*signature || std::strchr(signature, '/')) return {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string first = std::string(runtime ? runtime : "") + "/hypr/" + signature + "/.socket.sock";
    if (FileExists(first)) return first;
    std::string second = std::string("/tmp/hypr/") + signature + "/.socket.sock";
    return FileExists(second) ? second : std::string();
}

std::string HyprRequestAt(const std::string& path, std::string_view request) {
    if (path.empty() || path.size() > kMaxPathLength) return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return {};
    // The send time-out also bounds connect() on a Unix socket whose listener's backlog is full.
    timeval limit{0, kSocketTimeoutUs};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        return {};
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    // The fallback folder /tmp/hypr is writable by everyone: a socket there may belong to someone else, who
    // would then learn our window commands and feed us positions.
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::getuid()) return {};
    // MSG_NOSIGNAL: a compositor that closes early must not end the program with SIGPIPE.
    ssize_t sent = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (sent < 0 || static_cast<size_t>(sent) != request.size()) return {};
    std::string reply;
    char chunk[kChunk];
    while (reply.size() <= kReplyCap) {
        ssize_t got = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (got > 0) {
            reply.append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) break;
        if (errno == EINTR) continue;
        // A reply that stalled is incomplete: half a client list or a cut-off number is no answer.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
        break;
    }
    return reply;
}

bool HyprLuaFromVersion(std::string_view reply) {
    for (size_t pos = FindMarker(reply, "tag", false); pos != std::string_view::npos;
         pos = FindMarker(reply, "tag", false, pos)) {
        if (reply.substr(pos, 2) != "\"v") continue;
        pos += 2;
        int major = 0, minor = 0;
        if (!ReadDigits(reply, pos, major) || pos >= reply.size() || reply[pos] != '.') return false;
        ++pos;
        if (!ReadDigits(reply, pos, minor)) return false;
        return major > 0 || minor > 55;
    }
    return false;
}

bool HyprFindOwnWindow(std::string_view clients, int pid, HyprWindow& window) {
    size_t start = clients.find(kAddressStart);
    while (start != std::string_view::npos) {
        size_t next = clients.find(kAddressStart, start + kAddressStart.size());
        std::string_view client = clients.substr(start, next == std::string_view::npos ? next : next - start);
        start = next;

        int clientPid = 0;
        if (!ReadInt(client, FindMarker(client, "pid", false), clientPid) || clientPid != pid) continue;
        if (!ReadTrue(client, FindMarker(client, "mapped", false))) continue;
        if (ReadTrue(client, FindMarker(client, "hidden", false))) continue;
        std::string_view rest = client.substr(kAddressStart.size());
        size_t quote = rest.find('"');
        if (quote == std::string_view::npos || !IsAddress(rest.substr(0, quote))) continue;
        HyprWindow found;
        if (!ReadPair(client, FindMarker(client, "at", true), found.x, found.y) ||
            !ReadPair(client, FindMarker(client, "size", true), found.width, found.height)) {
            continue;
        }
        found.address = "address:" + std::string(rest.substr(0, quote));
        found.floating = ReadTrue(client, FindMarker(client, "floating", false));
        found.pinned = ReadTrue(client, FindMarker(client, "pinned", false));
        if (!ReadInt(client, FindMarker(client, "fullscreen", false), found.fullscreen)) found.fullscreen = 0;
        window = found;
        return true;
    }
    return false;
}

int HyprPidAtIn(std::string_view clients, double px, double py) {
    int best = kNoFocus;
    int result = 0;
    for (size_t at = FindMarker(clients, "at", true); at != std::string_view::npos;) {
        size_t markerStart = at - std::string_view("\"at\": [").size();
        // The client's own record ends where the next one starts: a client that lacks a field must not borrow
        // the next client's.
        size_t end = clients.find(kAddressStart, at);
        int x = 0, y = 0, w = 0, h = 0, pid = 0, focus = kNoFocus;
        if (!ReadPair(clients, at, x, y)) x = y = 0;
        if (!ReadPair(clients, FindMarker(clients, "size", true, at, end), w, h)) w = h = 0;
        if (!ReadInt(clients, FindMarker(clients, "pid", false, at, end), pid)) pid = 0;
        if (!ReadInt(clients, FindMarker(clients, "focusHistoryID", false, at, end), focus)) focus = kNoFocus;
        double left = x, top = y, right = static_cast<double>(x) + w, bottom = static_cast<double>(y) + h;
        if (left <= px && top <= py && px < right && py < bottom && focus < best) {
            best = focus;
            result = pid;
        }
        at = FindMarker(clients, "at", true, markerStart + 6);
    }
    return result;
}

std::string HyprWindowRule() {
    return LuaCall("hl.window_rule",
                   {{"name", Quoted("brindlewoxcast")},
                    {"match", "{ " + LuaFields({{"class", Quoted("^brindlewoxcast-(" BWC_HYPR_EDITION_WORDS ")$")}}) +
                                  " }"},
                    {"float", "true"}});
}

void HyprUseLinkForTests(const std::string& path, bool lua) {
    g_TestPath = path;
    g_TestLua = lua;
    g_TestLink = true;
}

// ---- the operations of the dispatch ----

bool HyprSelect() {
    if (HyprSocketPath().empty()) return false;
    if (Lua()) Request("eval " + HyprWindowRule());
    return true;
}

bool HyprPointer(double& x, double& y) {
    std::string reply = Request("cursorpos");
    int32_t px = 0, py = 0;
    size_t used = 0;
    if (!ParseInt32Prefix(reply, px, &used) || used >= reply.size() || reply[used] != ',') return false;
    if (!ParseInt32Prefix(std::string_view(reply).substr(used + 1), py)) return false;
    x = px;
    y = py;
    return true;
}

int HyprWindowPidAt(double x, double y) { return HyprPidAtIn(Request("j/clients"), x, y); }

bool HyprGetFrame(int& x, int& y, int& w, int& h) {
    HyprWindow window;
    if (!OwnWindow(window)) return false;
    x = window.x, y = window.y, w = window.width, h = window.height;
    return true;
}

bool HyprIsMaximized(bool& maximized) {
    HyprWindow window;
    if (!OwnWindow(window)) return false;
    maximized = window.fullscreen == 1;
    return true;
}

bool HyprMoveFrame(int x, int y) {
    HyprWindow window;
    if (!OwnWindow(window) || !Float(window)) return false;
    return Dispatch("movewindowpixel exact " + FormatInt(x) + " " + FormatInt(y) + "," + window.address,
                    LuaCall("hl.dsp.window.move",
                            {{"x", FormatInt(x)}, {"y", FormatInt(y)}, {"window", Quoted(window.address)}}));
}

bool HyprResizeFrame(int w, int h) {
    HyprWindow window;
    // A tiled window's size belongs to the layout; resizing it would fight the compositor.
    if (!OwnWindow(window) || !window.floating) return false;
    return Dispatch("resizewindowpixel exact " + FormatInt(w) + " " + FormatInt(h) + "," + window.address,
                    LuaCall("hl.dsp.window.resize",
                            {{"x", FormatInt(w)}, {"y", FormatInt(h)}, {"window", Quoted(window.address)}}));
}

bool HyprSetAbove(bool above) {
    HyprWindow window;
    if (!OwnWindow(window) || !Float(window)) return false;
    if (window.pinned == above) return true;
    // NOTE: the plain "pin" toggles, which is why the current state is compared first.
    return Dispatch("pin " + window.address,
                    LuaCall("hl.dsp.window.pin", {{"action", Quoted(above ? "enable" : "disable")},
                                                  {"window", Quoted(window.address)}}));
}

bool HyprSetNoBorder() {
    HyprWindow window;
    if (!OwnWindow(window)) return false;
    if (Lua()) return SetProp(window, "border_size", "border_size", "0");
    // Older compositors name the property without the underscore.
    if (SetProp(window, "bordersize", "border_size", "0")) return true;
    return SetProp(window, "border_size", "border_size", "0");
}

bool HyprSetRounded(bool rounded) {
    HyprWindow window;
    if (!OwnWindow(window)) return false;
    return SetProp(window, "rounding", "rounding", rounded ? "unset" : "0");
}

void HyprPrepareWindow(int w, int h, int x, int y) {
    HyprWindow window;
    if (!OwnWindow(window)) return;
    bool wasFloating = window.floating;
    if (!Float(window)) return;
    if (!wasFloating && w > 0 && h > 0) HyprResizeFrame(w, h);
    if (x != INT_MIN && y != INT_MIN) HyprMoveFrame(x, y);
}
