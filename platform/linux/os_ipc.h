// How the program's processes reach each other: the command socket of the main process (one-way commands from
// panels and the timeline editor) and the peer socket of every window process (one request, one response).
// Both live in the per-user data directory, serve only a peer of the same user running the same executable
// file, and carry at most 511 bytes per message. Both servers read every open connection side by side (each
// whole message within 1 s of its accept, each answer written within 1 s), a bounded number of them for each
// connecting process, so a process that floods a socket with connections displaces only its own; the command
// server runs the commands one at a time, in arrival order, on its handler thread; the peer server's few threads
// serve one request each.
// A server's threads wait without waking until there is work, and its stop waits for no peer. Senders may call
// from any thread; each exchange is bounded as a whole from its start. Failures are results, never exceptions.
//
// The transport knows no commands: the caller of OsStartIpcServer hands it the command handler, and the caller
// of OsStartPeerServer the request handler, so this layer links nothing above the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The longest message either socket carries, in bytes.
inline constexpr size_t kIpcMaxMessage = 511;

// ---- Command socket ----

// Called on the command server's handler thread ("BWC ipc handler"), one command at a time, with the text before
// the first '|' and everything after it.
using IpcCommandHandler = std::function<void(const std::string& command, const std::string& payload)>;

// True from a successful OsStartIpcServer until OsStopIpcServer: while false no panel could reach this process.
bool OsIpcAvailable();
// Starts the command server (threads "BWC ipc server" and "BWC ipc handler") with the handler; true at once (the
// new handler dropped) when it runs already; false when no socket path is usable or the socket cannot be set up.
bool OsStartIpcServer(IpcCommandHandler handler);
// Stops the server: waits for the command being handled, drops those not yet handled, removes the socket file.
// Nothing when it is stopped.
void OsStopIpcServer();
// Sends "<command>|<payload>" to the main process and waits until it was handled or about 1 s passed. True when
// the whole message was written to a server that passed the peer check (handled or being handled); false when
// it is over 511 bytes, no server answers, the server is a stranger or the write fell short.
bool SendIPCMessage(const std::string& command, const std::string& payload);

// ---- Peer sockets ----

// Called on the peer server thread with a request of 1 to 511 bytes; a response of 1 to 511 bytes is sent back,
// anything else sends nothing.
using PeerRequestHandler = std::function<std::string(const std::string& request)>;

// Starts this process's peer server ("BWC peer server"); true at once (the new handler dropped) when it runs.
// Up to four requests are handled at once, so a handler that waits holds up no other request.
bool OsStartPeerServer(PeerRequestHandler handler);
// Stops it (the handlers running are finished first; requests still being read and answers still being written
// are given up) and removes its socket file; nothing when it is stopped.
void OsStopPeerServer();
// For a process that SIGTERM ends at once (a panel window): from now on SIGTERM first removes this process's peer
// socket file, then ends the process as the signal's default action does. Call it once the peer server runs.
void OsRemovePeerSocketOnSigterm();
// Inside a peer request handler: the process id of the window whose request it handles, as the peer check read
// it from the connection; 0 on any other thread.
int32_t PeerRequesterPid();
// One exchange with the window process `pid`, all of it (connecting included) within `timeoutMs` of the call.
// True when the response stream ended normally; `reply` (when given) then holds the response, which may be
// empty. False for this process's own pid, a pid <= 0, a request over 511 bytes, a stranger, a response over
// 511 bytes, a read error or a time-out.
bool PeerRequest(int32_t pid, const std::string& request, std::string* reply, int timeoutMs);

// Ends the PeerRequestEach calls given it, on any thread, at once and for good: for a shutdown that must not
// wait for any window.
class PeerRequestAbort {
public:
    PeerRequestAbort();
    ~PeerRequestAbort();
    PeerRequestAbort(const PeerRequestAbort&) = delete;
    PeerRequestAbort& operator=(const PeerRequestAbort&) = delete;
    void Fire();
    int EventFd() const { return fd_; }  // for this layer: readable once fired

private:
    int fd_;
};

struct PeerAnswer {
    int32_t pid;
    std::string reply;
};
// The same request to every window of `pids` side by side, all within `timeoutMs` of the call: a slow window
// costs the others nothing, and one whose listening backlog is full is waited for within that time. The answers
// of those whose response stream ended normally, in the order they ended; returns early when `abort` fires.
std::vector<PeerAnswer> PeerRequestEach(const std::vector<int32_t>& pids, const std::string& request,
                                        int timeoutMs, const PeerRequestAbort* abort = nullptr);
// For a request whose answer commits the window that gives it: the same request to every window of `pids` side by
// side, each connected and written within `timeoutMs` of that asking (a full backlog waited for meanwhile); then
// `answered` runs on this thread for each answer as its stream ends normally, however late. A window that was not
// reached, whose stream failed, or whose answer `answered` does not take (returns false: an empty answer is also
// what a window gives whose server dropped the request unread) is asked again after a wait that doubles from 1 s
// up to 30 s, for as long as it is a process of this executable and something may listen on its socket (a socket
// file that nothing listens on, or that is gone, is done with). Returns when every window asked has answered in
// a way taken or ended, or at once when `abort` fires. A window that was sent the request is never left with an
// answer nobody reads, short of the abort.
void PeerRequestEachUntilAnswered(const std::vector<int32_t>& pids, const std::string& request, int timeoutMs,
                                  const PeerRequestAbort& abort,
                                  const std::function<bool(const PeerAnswer&)>& answered);
// The other live window processes of this user, in directory order. Socket files of pids that no longer exist
// are removed on the way.
std::vector<int32_t> ListPeers();

// ---- Socket paths (pure; exposed so tests and tools can check them) ----

// The 64-bit hash of a data directory path that names the /tmp fallback sockets; the same in every process.
uint64_t IpcDataDirHash(const std::string& dataDir);
// The command socket path for a data directory and user: "<dataDir>/ipc.sock", or the /tmp fallback when that
// is longer than 107 bytes; empty when the fallback is too long as well.
std::string IpcCommandSocketPath(const std::string& dataDir, uint32_t uid);
// The peer socket path of `pid`; empty when it would be longer than 107 bytes (such a pid has no peer socket).
std::string IpcPeerSocketPath(const std::string& dataDir, uint32_t uid, int32_t pid);
