/*
 * Starts the fake portal as a Python child whose standard output is piped back, and accepts it
 * only once it prints exactly "READY\n" within the scaled wait. If it does not, the child is
 * killed and reaped so that Ok() reports false. Control makes one synchronous call on the session
 * bus to the test control interface. Calls fetches the recorded portal calls through Control and
 * unpacks each one into a Call that owns its options dictionary. The destructor ends a started
 * child with SIGTERM and waits for it.
 */
#include "fakes/fake_portal_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "support/time_scale.h"

#ifndef BWC_FAKE_PORTAL_SCRIPT
#error "BWC_FAKE_PORTAL_SCRIPT must name tests/harness/fake_portal.py"
#endif

FakePortalService::FakePortalService() {
    int out[2];
    // On failure no child is started and pid_ stays -1, so Ok() is false.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_t pid = ::fork();
    // In the child, dup2 makes the pipe's write end its stdout and drops the close-on-exec flag on
    // that copy. If execl fails, _exit(127) closes the pipe, and the parent then reads end-of-file
    // instead of READY.
    if (pid == 0) {
        ::dup2(out[1], 1);
        // Debian's interpreter by absolute path: a python3 earlier on PATH may lack python3-gi.
        ::execl("/usr/bin/python3", "python3", BWC_FAKE_PORTAL_SCRIPT, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return;
    }
    pid_ = pid;
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    // Reads until a newline arrives, poll times out or fails, or the child closes the pipe.
    while (line.find('\n') == std::string::npos && ::poll(&fd, 1, ScaledMs(10000)) > 0) {
        char buf[64];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    // The write end stays with the child; closing ours is harmless as it prints nothing more.
    ::close(out[0]);
    // Only an exact match passes: a partial line, extra text after the newline, or an empty read
    // from a failed exec all count as failure.
    if (line != "READY\n") {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

FakePortalService::~FakePortalService() {
    // pid_ is -1 when startup failed, so there is no child to stop.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

GVariant* FakePortalService::Control(const char* method, GVariant* params) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        // The params are consumed even here: ref_sink takes a floating reference, and the unref
        // then frees it.
        if (params) g_variant_unref(g_variant_ref_sink(params));
        return nullptr;
    }
    // Errors and the 5000 ms timeout are not reported; any failure just gives a null reply.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/io/brindlewoxcast/Test",
                                                  "io.brindlewoxcast.Test", method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

FakePortalService::Call::~Call() {
    // Each Call owns one reference to options.
    if (options) g_variant_unref(options);
}

// Nulling the source's options keeps its destructor from releasing the reference this Call now
// holds.
FakePortalService::Call::Call(Call&& o) noexcept
    : method(std::move(o.method)), session(std::move(o.session)), parent(std::move(o.parent)),
      optionKeys(std::move(o.optionKeys)), options(std::exchange(o.options, nullptr)) {}

// TRUE adds type annotations, so a uint32 prints as "uint32 4" rather than "4".
std::string FakePortalService::Call::Option(const char* key) const {
    if (!options) return "";
    GVariant* value = g_variant_lookup_value(options, key, nullptr);
    if (!value) return "";
    gchar* text = g_variant_print(value, TRUE);
    std::string out = text;
    g_free(text);
    g_variant_unref(value);
    return out;
}

std::vector<FakePortalService::Call> FakePortalService::Calls() {
    std::vector<Call> calls;
    GVariant* reply = Control("Calls");
    if (!reply) return calls;
    GVariantIter* iter = nullptr;
    // The reply is one tuple holding an array of (method, session, parent, options) entries.
    g_variant_get(reply, "(a(sssa{sv}))", &iter);
    const char *method, *session, *parent;
    GVariant* options = nullptr;
    // The &s strings point into the reply and are copied into std::string before the reply is
    // released. @a{sv} hands over a new reference to options, which the Call then owns.
    while (g_variant_iter_next(iter, "(&s&s&s@a{sv})", &method, &session, &parent, &options)) {
        Call call;
        call.method = method, call.session = session, call.parent = parent;
        call.options = options;
        GVariantIter keys;
        g_variant_iter_init(&keys, options);
        const char* key;
        GVariant* value;
        // The key is borrowed and copied by push_back; the boxed value is a new reference and must
        // be released.
        while (g_variant_iter_next(&keys, "{&sv}", &key, &value)) {
            call.optionKeys.push_back(key);
            g_variant_unref(value);
        }
        calls.push_back(std::move(call));
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return calls;
}
