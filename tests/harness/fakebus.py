"""Small pieces shared by the fake desktop services of the test harness (Python, GObject introspection).

A fake owns its well-known name on its bus, exports the objects the program calls, and adds a control object
at /io/brindlewoxcast/Test (interface io.brindlewoxcast.Test) through which a test sets its answers and makes
it emit signals. It prints READY on standard output once its names are owned."""
import sys

from gi.repository import Gio, GLib

CONTROL_PATH = "/io/brindlewoxcast/Test"
CONTROL_IFACE = "io.brindlewoxcast.Test"


def export(conn, path, xml, methods=None, props=None):
    """Registers every interface of `xml` at `path`. `methods` maps "Iface.Member" to a function taking the
    parameter tuple and the sender and returning a GLib.Variant (or None for an empty reply, or raising
    DBusFailure); `props` maps "Iface.Property" to a function returning a GLib.Variant."""
    methods = methods or {}
    props = props or {}
    node = Gio.DBusNodeInfo.new_for_xml(xml)

    def on_call(connection, sender, object_path, iface, member, params, invocation):
        fn = methods.get(iface + "." + member)
        if fn is None:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", member)
            return
        try:
            result = fn(params.unpack(), sender)
        except DBusFailure as failure:
            invocation.return_dbus_error(failure.name, failure.message)
            return
        invocation.return_value(result)

    def on_get(connection, sender, object_path, iface, prop):
        return props[iface + "." + prop]()

    ids = []
    for info in node.interfaces:
        ids.append(conn.register_object(path, info, on_call, on_get, None))
    return ids


class DBusFailure(Exception):
    def __init__(self, name, message):
        super().__init__(message)
        self.name = name
        self.message = message


def own_names(conn, names, on_ready):
    """Requests every name; calls on_ready once all are owned, quits the loop if one cannot be had."""
    pending = set(names)

    def acquired(_conn, name):
        pending.discard(name)
        if not pending:
            on_ready()

    def lost(_conn, name):
        print("could not own " + name, file=sys.stderr)
        loop.quit()

    for name in names:
        Gio.bus_own_name_on_connection(conn, name, Gio.BusNameOwnerFlags.NONE, acquired, lost)


def spoof(bus_type, path, iface, member, params, destination):
    """Emits a signal from a fresh connection that owns no service name: what a hostile client could send."""
    address = Gio.dbus_address_get_for_bus_sync(bus_type, None)
    other = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    other.emit_signal(destination or None, path, iface, member, params)
    other.flush_sync(None)
    other.close_sync(None)


loop = GLib.MainLoop()


def run(conn, names):
    def ready():
        print("READY", flush=True)

    own_names(conn, names, ready)
    loop.run()
