// Control calls to the fake desktop services of the harness.
#include "harness/fake_desktop.h"

GVariant* FakeControlCallOn(GBusType bus, const char* service, const char* method, GVariant* params) {
    // g_bus_get_sync hands back a reference on the shared bus connection, which the unref after
    // the call gives back.
    GDBusConnection* conn = g_bus_get_sync(bus, nullptr, nullptr);
    if (!conn) {
        // A failed connection must still consume params; sinking then unreffing frees a floating
        // value exactly as the call would have.
        if (params) g_variant_unref(g_variant_ref_sink(params));
        return nullptr;
    }
    // Every fake answers on the same object path and interface; the 5000 ms time-out is not
    // scaled, and any error is dropped and shows only as a null reply.
    GVariant* reply = g_dbus_connection_call_sync(conn, service, "/io/brindlewoxcast/Test", "io.brindlewoxcast.Test",
                                                  method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
    g_object_unref(conn);
    return reply;
}

namespace {

// Turns a reply into success and releases it, so callers that need no answer do not leak it.
bool Done(GVariant* reply) {
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

bool FakeLogind(const char* method, GVariant* params) {
    return Done(FakeControlCallOn(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", method, params));
}

unsigned FakeLogindPropertyReads() {
    GVariant* reply = FakeControlCallOn(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "PropertyReads", nullptr);
    if (!reply) return 0;
    guint32 n = 0;
    // The fake's reply is read as a one-element tuple holding a 32-bit count.
    g_variant_get(reply, "(u)", &n);
    g_variant_unref(reply);
    return n;
}

bool FakeScreensaver(const char* method, GVariant* params) {
    return Done(FakeControlCallOn(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", method, params));
}

std::string UniqueBusName(GBusType bus) {
    GDBusConnection* conn = g_bus_get_sync(bus, nullptr, nullptr);
    // No connection yields the empty string, as does a connection without a unique name.
    if (!conn) return {};
    const char* name = g_dbus_connection_get_unique_name(conn);
    std::string result = name ? name : "";
    g_object_unref(conn);
    return result;
}
