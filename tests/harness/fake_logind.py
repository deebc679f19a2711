#!/usr/bin/env python3
"""Fake systemd-logind on the (private) system bus: the manager's GetSessionByPID, one session with Active
and LockedHint and its Lock/Unlock signals, and the user's Display property. Driven by tests through the
control interface (see fakebus.py)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gi.repository import Gio, GLib  # noqa: E402

import fakebus  # noqa: E402

NAME = "org.freedesktop.login1"
SESSION_PATH = "/org/freedesktop/login1/session/c1"
SESSION_IFACE = "org.freedesktop.login1.Session"

XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>"""
SESSION_XML = """
<node>
  <interface name="org.freedesktop.login1.Session">
    <property name="Active" type="b" access="read"/>
    <property name="LockedHint" type="b" access="read"/>
    <signal name="Lock"/>
    <signal name="Unlock"/>
  </interface>
</node>"""
USER_XML = """
<node>
  <interface name="org.freedesktop.login1.User">
    <property name="Display" type="(so)" access="read"/>
  </interface>
</node>"""
CONTROL_XML = """
<node>
  <interface name="io.brindlewoxcast.Test">
    <method name="Reset"/>
    <method name="SetSession"><arg type="b" direction="in"/><arg type="b" direction="in"/></method>
    <method name="SetPidLookup"><arg type="b" direction="in"/></method>
    <method name="SetDisplay"><arg type="o" direction="in"/></method>
    <method name="Emit"><arg type="s" direction="in"/></method>
    <method name="EmitSpoofed"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="PropertyReads"><arg type="u" direction="out"/></method>
  </interface>
</node>"""

state = {}


def reset():
    state.update(active=True, locked=False, pid_lookup=True, display=SESSION_PATH, reads=0)


reset()
conn = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)


def get_session_by_pid(args, sender):
    if not state["pid_lookup"]:
        raise fakebus.DBusFailure("org.freedesktop.login1.NoSessionForPID", "PID does not belong to any session")
    return GLib.Variant("(o)", (SESSION_PATH,))


def prop(name):
    def read():
        state["reads"] += 1
        return GLib.Variant("b", state[name])
    return read


def set_session(args, sender):
    """Changes Active and LockedHint silently; a test then emits the signal it wants (Unlock, PropertiesChanged)."""
    state["active"], state["locked"] = args
    return None


def emit(args, sender):
    if args[0] == "PropertiesChanged":
        changed = {"Active": GLib.Variant("b", state["active"]), "LockedHint": GLib.Variant("b", state["locked"])}
        conn.emit_signal(None, SESSION_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                         GLib.Variant("(sa{sv}as)", (SESSION_IFACE, changed, [])))
    else:
        conn.emit_signal(None, SESSION_PATH, SESSION_IFACE, args[0], None)
    return None


def emit_spoofed(args, sender):
    fakebus.spoof(Gio.BusType.SYSTEM, SESSION_PATH, SESSION_IFACE, args[0], None, args[1])
    return None


def set_flag(key):
    def handler(args, sender):
        state[key] = args[0]
        return None
    return handler


fakebus.export(conn, "/org/freedesktop/login1", XML,
               {"org.freedesktop.login1.Manager.GetSessionByPID": get_session_by_pid})
fakebus.export(conn, SESSION_PATH, SESSION_XML, props={
    SESSION_IFACE + ".Active": prop("active"), SESSION_IFACE + ".LockedHint": prop("locked")})
fakebus.export(conn, "/org/freedesktop/login1/user/self", USER_XML, props={
    "org.freedesktop.login1.User.Display": lambda: GLib.Variant("(so)", ("c1", state["display"]))})
fakebus.export(conn, fakebus.CONTROL_PATH, CONTROL_XML, {
    "io.brindlewoxcast.Test.Reset": lambda args, sender: reset(),
    "io.brindlewoxcast.Test.SetSession": set_session,
    "io.brindlewoxcast.Test.SetPidLookup": set_flag("pid_lookup"),
    "io.brindlewoxcast.Test.SetDisplay": set_flag("display"),
    "io.brindlewoxcast.Test.Emit": emit,
    "io.brindlewoxcast.Test.EmitSpoofed": emit_spoofed,
    "io.brindlewoxcast.Test.PropertyReads": lambda args, sender: GLib.Variant("(u)", (state["reads"],)),
})
fakebus.run(conn, [NAME])
