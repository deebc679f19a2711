#!/usr/bin/env python3
"""Fake screen savers on the (private) session bus: owns org.freedesktop.ScreenSaver and
org.gnome.ScreenSaver and emits their ActiveChanged signal when a test asks through the control interface
(see fakebus.py), or emits it from a connection that owns neither name (a spoofing client)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gi.repository import Gio, GLib  # noqa: E402

import fakebus  # noqa: E402

NAMES = ["org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"]
CONTROL_XML = """
<node>
  <interface name="io.brindlewoxcast.Test">
    <method name="EmitActive"><arg type="s" direction="in"/><arg type="b" direction="in"/></method>
    <method name="EmitSpoofed">
      <arg type="s" direction="in"/><arg type="b" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>"""

conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def path_of(iface):
    return "/" + iface.replace(".", "/")


def emit_active(args, sender):
    iface, active = args
    conn.emit_signal(None, path_of(iface), iface, "ActiveChanged", GLib.Variant("(b)", (active,)))
    return None


def emit_spoofed(args, sender):
    iface, active, destination = args
    fakebus.spoof(Gio.BusType.SESSION, path_of(iface), iface, "ActiveChanged", GLib.Variant("(b)", (active,)),
                  destination)
    return None


fakebus.export(conn, fakebus.CONTROL_PATH, CONTROL_XML, {
    "io.brindlewoxcast.Test.EmitActive": emit_active,
    "io.brindlewoxcast.Test.EmitSpoofed": emit_spoofed,
})
fakebus.run(conn, NAMES)
