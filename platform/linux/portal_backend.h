// Screen-cast portal back end: the pointer position from the cursor metadata of a PipeWire stream per
// monitor. Reached only through the back-end dispatch of linux_pointer.cpp. PortalStart runs on the GTK
// thread; the conversation runs on the "BWC portal" thread, the streams on PipeWire's loop thread, and
// PortalPointer may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Starts the portal conversation on its own thread when the portal offers cursor metadata; true then.
bool PortalStart();
bool PortalPointer(double& x, double& y);

// ---- the pieces below are what the back end is made of; tests and benchmarks call them directly ----

typedef struct _GDBusConnection GDBusConnection;
struct spa_pod;
struct spa_pod_builder;
struct spa_buffer;

// The unique bus name without its ':' and with every '.' made '_', as request object paths use it.
std::string PortalSenderText(std::string_view uniqueName);
// "/org/freedesktop/portal/desktop/request/" + sender text + "/" + token.
std::string PortalRequestPath(std::string_view senderText, std::string_view token);

// How long each step waits for the portal's Response signal (the user may take minutes to consent to Start).
struct PortalWaits {
    int createMs = 30000;
    int selectMs = 30000;
    int startMs = 600000;
};

struct PortalStreamInfo {
    uint32_t node = 0;
    int x = 0, y = 0, w = 0, h = 0;  // desktop coordinates as the portal reports them
};

struct PortalSession {
    std::string handle;
    std::vector<PortalStreamInfo> streams;
    int pipewireFd = -1;  // owned by the caller once the conversation succeeded
};

// The whole conversation on the calling thread: CreateSession, SelectSources (offering the restore token read
// from `tokenPath`), Start (keeping a new restore token there), OpenPipeWireRemote. Waits by iterating a main
// context of its own, made the thread default for the time of the call. False at the first failure.
bool PortalConverse(GDBusConnection* bus, const std::string& tokenPath, const PortalWaits& waits, PortalSession& out);

// One stream's geometry from the portal and the size of its negotiated video (0 until negotiated).
struct PortalStreamGeometry {
    int x = 0, y = 0, w = 0, h = 0;
    int videoW = 0, videoH = 0;
};

// The one format offered when a stream connects (raw video, four 32-bit RGB layouts, any size and rate).
const spa_pod* PortalEnumFormat(spa_pod_builder* builder);
// The answer to a negotiated format: cursor metadata and buffers in shared memory (params[0], params[1]).
void PortalStreamParams(spa_pod_builder* builder, const spa_pod* params[2]);
// Takes the negotiated video size from a raw-video format; anything else leaves the geometry as it was.
void PortalApplyFormat(PortalStreamGeometry& geometry, const spa_pod* format);
// The desktop position of the cursor a buffer's metadata reports; false when it reports none.
bool PortalCursorPosition(const spa_buffer* buffer, const PortalStreamGeometry& geometry, double& x, double& y);
// What the stream's process callback does with a buffer: a reported position becomes PortalPointer's answer.
bool PortalTakeBuffer(const spa_buffer* buffer, const PortalStreamGeometry& geometry);

// Tests only: shorter waits for the conversation PortalStart begins. Call before PortalStart.
void PortalSetWaitsForTests(const PortalWaits& waits);
